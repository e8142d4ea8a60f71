"""Block writes, mask writes, read/write, raw requests, diagnostic functions and the function
check of the built program against Debian's pymodbus on Modbus TCP, RTU over TCP and RTU on a
pseudo-terminal. Each write is read back through the program and its neighbours are checked
unchanged; each test starts its own peer, so the writes of one do not meet another.

The peer (tests/peers/pymodbus_server.py): unit 1 holds holding register i = 1000 + i and
coil i = (i % 3 == 0) for i below 100; its vendor function 0x41 answers its two data bytes
three times over."""

import unittest

from brisel_e2e import PymodbusPeer, Server

TIMEOUT_MS = 2000


def comparison(answer):
    return [(row["address"], row["before"], row["after"], row["changed"], row["differs"])
            for row in answer["comparison"]]


class BlockWritesAgainstPymodbusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()
        assert cls.server.post("/api/write-mode", {"enabled": True}).status == 200

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def post(self, path, body, status=200):
        answer = self.server.post(path, dict(body, **self.connection, unit_id=1), timeout=60)
        self.assertEqual(answer.status, status, answer.body)
        return answer.json()

    def holding(self, address, count):
        return self.post("/api/read", {"function": 3, "address": address, "count": count})["values"]

    def coils(self, address, count):
        return self.post("/api/read", {"function": 1, "address": address, "count": count})["values"]

    def writes(self):
        # FC16: words in decimal and hex; registers 19 and 23 around the block stay.
        answer = self.post("/api/write-block", {"function": 16, "address": 20, "values": [1, "0x0102", 1022],
                                                "confirmed": True})
        self.assertEqual((answer["function"], answer["registers"], answer["readback"], answer["verified"]),
                         ("FC16", [1, 258, 1022], [1, 258, 1022], True))
        self.assertEqual(comparison(answer), [(20, 1020, 1, True, False), (21, 1021, 258, True, False),
                                              (22, 1022, 1022, False, False)])
        self.assertEqual(self.holding(19, 5), [1019, 1, 258, 1022, 1023])
        # FC16 with typed values: two float32 in CDAB order, four registers.
        answer = self.post("/api/write-block", {"function": 16, "address": 30, "values": ["230.5", -1],
                                                "data_type": "float32", "order": "CDAB", "confirmed": True})
        self.assertEqual(answer["registers"], [0x8000, 0x4366, 0x0000, 0xBF80])
        self.assertEqual(self.holding(29, 6), [1029, 0x8000, 0x4366, 0x0000, 0xBF80, 1034])
        # FC15: coils 40–42 (42 was on); 39 (on) and 43 (off) stay.
        answer = self.post("/api/write-block", {"function": 15, "address": 40, "values": [False, True, 1],
                                                "confirmed": True})
        self.assertEqual((answer["function"], answer["readback"], answer["verified"]),
                         ("FC15", [False, True, True], True))
        self.assertEqual(comparison(answer), [(40, False, False, False, False), (41, False, True, True, False),
                                              (42, True, True, False, False)])
        self.assertEqual(self.coils(39, 5), [True, False, True, True, False])
        # FC22: the result is computed from a fresh read and read back.
        preview = self.post("/api/mask-write", {"address": 4, "and_mask": "0x00F2", "or_mask": "0x0025",
                                                "preview": True})
        self.assertEqual((preview["before"], preview["result"]), (1004, 0x00E5))
        self.assertEqual(self.holding(4, 1), [1004])
        answer = self.post("/api/mask-write", {"address": 4, "and_mask": "0x00F2", "or_mask": "0x0025",
                                               "confirmed": True})
        self.assertEqual((answer["function"], answer["before"], answer["result"], answer["readback"],
                          answer["verified"]), ("FC22", 1004, 0x00E5, [0x00E5], True))
        self.assertEqual(self.holding(3, 3), [1003, 0x00E5, 1005])
        # FC23: writes 51–52, then reads 50–53 in the same request.
        answer = self.post("/api/read-write", {"write_address": 51, "values": [11, 12], "read_address": 50,
                                               "read_count": 4, "confirmed": True})
        self.assertEqual((answer["function"], answer["read_values"], answer["readback"], answer["verified"]),
                         ("FC23", [1050, 11, 12, 1053], [11, 12], True))
        self.assertEqual(self.holding(49, 5), [1049, 1050, 11, 12, 1053])
        # A block beyond the device's table is refused by it, and nothing changes.
        answer = self.post("/api/write-block", {"function": 16, "address": 99, "values": [1, 2], "confirmed": True},
                           status=502)
        self.assertTrue(answer["error"].startswith("Schreiben abgelehnt – Modbus-Ausnahme 2"), answer["error"])
        self.assertEqual(self.holding(98, 2), [1098, 1099])

    def raw_requests(self):
        answer = self.post("/api/raw-request", {"function": 3, "data": "00 0A 00 02"})
        self.assertEqual((answer["request_pdu"], answer["response_pdu"], answer["exception"], answer["writes"]),
                         ("03 00 0A 00 02", "03 04 03 F2 03 F3", None, False))
        self.assertEqual(answer["decoded"], {"registers": [1010, 1011]})
        self.assertGreaterEqual(answer["elapsed_ms"], 0)
        frame = answer["request_frame"].split()
        if self.mode == "tcp":
            self.assertEqual(frame[2:], ["00", "00", "00", "06", "01", "03", "00", "0A", "00", "02"])
        else:
            self.assertEqual(frame, ["01", "03", "00", "0A", "00", "02", "E4", "09"])
        # A function the device does not know: exception 1, an answer and not an error.
        answer = self.post("/api/raw-request", {"function": 0x42, "confirmed": True})
        self.assertEqual((answer["response_pdu"], answer["exception"], answer["writes"]), ("C2 01", 1, True))
        self.assertTrue(answer["exception_text"].startswith("Modbus-Ausnahme 1 – unzulässige Funktion"))
        # The peer's vendor function: on RTU the answer's length is known only from the line.
        answer = self.post("/api/raw-request", {"function": 0x41, "data": "0x01 0x02", "confirmed": True})
        self.assertEqual((answer["response_pdu"], answer["exception"], answer["decoded"]),
                         ("41 01 02 01 02 01 02", None, None))
        # A write as raw request: FC06 to register 60, read back through the program.
        answer = self.post("/api/raw-request", {"function": 6, "data": "003C1234", "confirmed": True})
        self.assertEqual(answer["decoded"], {"address": 60, "value": 0x1234})
        self.assertEqual(self.holding(59, 3), [1059, 0x1234, 1061])
        answer = self.post("/api/raw-request", {"function": 17})
        self.assertIn("Peer Vendor", answer["decoded"]["text"])
        # Diagnostics: the echo of sub-function 0, a counter, the event counter.
        answer = self.post("/api/diagnostic-function", {"function": 8, "sub_function": 0, "data": "A5 37"})
        self.assertEqual((answer["response_pdu"], answer["name"]), ("08 00 00 A5 37", "Abfragedaten zurückgeben"))
        answer = self.post("/api/diagnostic-function", {"function": 8, "sub_function": 0x0E})
        self.assertEqual((answer["decoded"]["name"], answer["decoded"]["value"]), ("Servernachrichten", 0))
        answer = self.post("/api/diagnostic-function", {"function": 11})
        self.assertEqual(set(answer["decoded"]), {"status", "busy", "event_count"})
        # The function check: reads answered, the unknown function codes of this peer not.
        answer = self.post("/api/function-check", {})
        supported = {row["function"]: row["supported"] for row in answer["functions"]}
        self.assertEqual(supported, {1: True, 2: True, 3: True, 4: True, 7: True, 8: True, 11: True, 12: True,
                                     17: True, 20: True, 24: True, 43: True})

    def run_mode(self, mode):
        self.mode = mode
        with PymodbusPeer(mode) as peer:
            self.connection = peer.connection(TIMEOUT_MS)
            with self.subTest(mode=mode, part="writes"):
                self.writes()
            with self.subTest(mode=mode, part="raw requests"):
                self.raw_requests()

    def test_modbus_tcp(self):
        self.run_mode("tcp")

    def test_rtu_over_tcp(self):
        self.run_mode("rtu_tcp")

    def test_rtu_on_a_pseudo_terminal(self):
        self.run_mode("serial")


if __name__ == "__main__":
    unittest.main()
