"""The device features of the built program over HTTP against Debian's pymodbus, an
independent Modbus implementation, on Modbus TCP, RTU over TCP, RTU on a pseudo-terminal,
Modbus ASCII over TCP and on a pseudo-terminal, and Modbus UDP.

The peer (tests/peers/pymodbus_server.py) serves units 1 and 2 with 100 points of each kind
from address 0: holding register i = 1000 + i (unit 2: 2000 + i), input register
i = 3000 + i, coil i = (i % 3 == 0), discrete input i = (i % 2 == 0); from address 100 on
it answers with exception 2, and other units get no answer."""

import unittest
from urllib.parse import urlencode

from brisel_e2e import PymodbusPeer, Server

TIMEOUT_MS = 2000  # answers are expected: far more than pymodbus needs
LABELS = {"tcp": "127.0.0.1:{where} · Modbus TCP", "rtu_tcp": "127.0.0.1:{where} · RTU über TCP",
          "serial": "{where} · RTU 19200 Baud 8N1", "ascii_tcp": "127.0.0.1:{where} · ASCII über TCP",
          "ascii_serial": "{where} · ASCII 19200 Baud 8N1", "udp": "127.0.0.1:{where} · Modbus UDP"}
TRANSPORTS = {"tcp": "tcp", "rtu_tcp": "rtu_tcp", "serial": "rtu_serial", "ascii_tcp": "ascii_tcp",
              "ascii_serial": "ascii_serial", "udp": "udp"}


def found_units(answer):
    return [(a["unit_id"], a["status"], a["detail"]) for a in answer["found"]]


def scan_found(answer):
    return [(f["function"], f["address"], f["value"], f["read_count"]) for f in answer["found"]]


def point_values(answer):
    return [(p["id"], p["value"]) if p["ok"] else (p["id"], p["error"]) for p in answer["points"]]


def steps(peer):
    """(name, path, body without the connection, status, expected): `expected` maps a key of
    the answer, or a function of the answer, to its value. Run in order: writes change the
    peer."""
    label = LABELS[peer.mode].format(where=peer.where)
    return [
        ("connect", "/api/connect", {}, 200,
         {"label": label, "transport": TRANSPORTS[peer.mode]}),
        ("read holding", "/api/read", {"unit_id": 1, "function": 3, "address": 10, "count": 4}, 200,
         {"values": [1010, 1011, 1012, 1013], "response_unit_id": 1, "function_name": "Holding Registers",
          "count": 4, "notice": None}),
        ("read input block past the end", "/api/read", {"unit_id": 2, "function": 4, "address": 98, "count": 4}, 200,
         {"values": [3098, 3099], "count": 2, "requested_count": 4, "response_unit_id": 2,
          "notice": "Das Gerät lehnt 4 Register ab 98 als Block ab (Ausnahme 2). "
                    "Gelesen wurden die lesbaren 2 Register 98–99."}),
        ("read coils", "/api/read", {"unit_id": 1, "function": 1, "address": 0, "count": 5}, 200,
         {"values": [True, False, False, True, False]}),
        ("read discrete inputs", "/api/read", {"unit_id": 2, "function": 2, "address": 1, "count": 3}, 200,
         {"values": [False, True, False], "response_unit_id": 2}),
        ("read refused address", "/api/read", {"unit_id": 1, "function": 3, "address": 150, "count": 1}, 502,
         {"error": lambda text: text.startswith("Modbus-Ausnahme 2 – unzulässige Datenadresse.")}),
        ("poll", "/api/poll", {"points": [
            {"id": "energie", "function": 3, "address": 20, "data_type": "uint32", "unit_id": 1},
            {"id": "temp", "function": 4, "address": 7, "data_type": "int16", "scale": 0.1, "unit_id": 2},
            {"id": "alarm", "function": 1, "address": 3},
            {"id": 7, "function": 3, "address": 150}]}, 200,
         {point_values: [("energie", 1020 * 65536 + 1021), ("temp", 300.7), ("alarm", True),
                         ("7", "Ausnahme 2 – unzulässige Datenadresse")]}),
        ("unit scan", "/api/unit-scan", {"start_id": 1, "end_id": 3}, 200,
         {found_units: [(1, "answer", "Antwort · Rohwert 1000"), (2, "answer", "Antwort · Rohwert 2000")],
          "scanned": 3}),
        ("register scan", "/api/register-scan",
         {"unit_id": 1, "function": 3, "start_address": 96, "end_address": 101, "delay_ms": 0}, 200,
         {scan_found: [(3, a, 1000 + a, 1) for a in range(96, 100)], "unsupported": 2, "aborted": False}),
        ("write refused while write mode is off", "/api/write",
         {"confirmed": True, "unit_id": 1, "address": 5, "value": 1}, 403,
         {"error": "Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren."}),
        ("write mode on", "/api/write-mode", {"enabled": True}, 200, {"enabled": True}),
        ("write FC16", "/api/write", {"confirmed": True, "unit_id": 1, "address": 5, "function": 3,
                                      "data_type": "uint32", "order": "CDAB", "value": 123456}, 200,
         {"function": "FC16", "registers": [57920, 1], "readback": [57920, 1], "verified": True}),
        ("read back FC16", "/api/read", {"unit_id": 1, "function": 3, "address": 4, "count": 4}, 200,
         {"values": [1004, 57920, 1, 1007]}),
        ("write FC06", "/api/write", {"confirmed": True, "unit_id": 2, "address": 9, "value": "230.3",
                                      "scale": 0.1}, 200,
         {"function": "FC06", "registers": [2303], "readback": [2303], "verified": True, "unit_id": 2}),
        ("write FC05", "/api/write", {"confirmed": True, "unit_id": 1, "address": 1, "function": 1,
                                      "value": "Ein"}, 200,
         {"function": "FC05", "registers": [True], "readback": [True], "verified": True}),
        ("read back FC05", "/api/read", {"unit_id": 1, "function": 1, "address": 0, "count": 3}, 200,
         {"values": [True, True, False]}),
        ("write refused by the device", "/api/write", {"confirmed": True, "unit_id": 1, "address": 150,
                                                       "value": 1}, 502,
         {"error": lambda text: text.startswith("Schreiben abgelehnt – Modbus-Ausnahme 2 – unzulässige Datenadresse.")}),
        ("write mode off", "/api/write-mode", {}, 200, {"enabled": False}),
    ]


class DeviceFeaturesAgainstPymodbusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def run_steps(self, mode):
        with PymodbusPeer(mode) as peer:
            connection = peer.connection(TIMEOUT_MS)
            for name, path, body, status, expected in steps(peer):
                with self.subTest(mode=mode, step=name):
                    if path != "/api/write-mode":
                        body = dict(body, connection=connection)
                    answer = self.server.post(path, body, timeout=60)
                    self.assertEqual(answer.status, status, answer.body)
                    got = answer.json()
                    for key, value in expected.items():
                        actual = key(got) if callable(key) else got.get(key)
                        if callable(value):
                            self.assertTrue(value(actual), actual)
                        else:
                            self.assertEqual(actual, value, key if isinstance(key, str) else key.__name__)

    def test_modbus_tcp(self):
        self.run_steps("tcp")

    def test_rtu_over_tcp(self):
        self.run_steps("rtu_tcp")

    def test_rtu_on_a_pseudo_terminal(self):
        self.run_steps("serial")

    def test_ascii_over_tcp(self):
        self.run_steps("ascii_tcp")

    def test_ascii_on_a_pseudo_terminal(self):
        self.run_steps("ascii_serial")

    def test_udp(self):
        self.run_steps("udp")

    def test_ascii_frames_in_the_traffic_record(self):
        """The traffic record shows ASCII frames as they went over the line."""
        with PymodbusPeer("ascii_tcp") as peer:
            connection = peer.connection(TIMEOUT_MS)
            answer = self.server.post("/api/read", {"connection": connection, "unit_id": 1, "function": 3,
                                                    "address": 10, "count": 1})
            self.assertEqual(answer.status, 200, answer.body)
            label = LABELS["ascii_tcp"].format(where=peer.where)
            frames = self.server.get("/api/traffic?" + urlencode({"connection": label})).json()["frames"]
            self.assertEqual([(f["direction"], f["ascii"]) for f in frames[-2:]],
                             [("TX", ":0103000A0001F1\r\n"), ("RX", ":01030203F205\r\n")])
            self.assertEqual(frames[-1]["hex"].split()[:3], ["3A", "30", "31"])

    def test_udp_device_that_is_not_there(self):
        """UDP opens without the device: the connection test passes, the first read says that
        nothing answered, and the status does not show the connection as open."""
        with PymodbusPeer("udp") as peer:
            connection = peer.connection(300)
        answer = self.server.post("/api/connect", {"connection": connection})
        self.assertEqual(answer.status, 200, answer.body)
        answer = self.server.post("/api/read", {"connection": connection, "unit_id": 1, "function": 3,
                                                "address": 0, "count": 1})
        self.assertEqual(answer.status, 502, answer.body)
        self.assertIn("Keine Antwort vom Gerät: der UDP-Port ist beim Gerät nicht offen", answer.json()["error"])
        rows = [r for r in self.server.get("/api/connections").json()["connections"]
                if r["connection"] == LABELS["udp"].format(where=peer.where)]
        self.assertEqual([r["open"] for r in rows], [False])  # nothing answered


if __name__ == "__main__":
    unittest.main()
