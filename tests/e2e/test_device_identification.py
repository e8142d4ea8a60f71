"""Device identification (function 43, MEI type 14) and the traffic record of the built
program over HTTP: against the demo device inside the program and against Debian's pymodbus
(tests/peers/pymodbus_server.py, an independent implementation) on Modbus TCP, RTU over TCP,
RTU on a pseudo-terminal, Modbus ASCII over TCP and on a pseudo-terminal and Modbus UDP, including answers that need several requests ("more follows")
and a device that refuses the function."""

import threading
import unittest
from urllib.parse import urlencode

from brisel_e2e import PymodbusPeer, Server, free_port

TIMEOUT_MS = 2000
NAMES = {0: "VendorName", 1: "ProductCode", 2: "MajorMinorRevision", 3: "VendorUrl", 4: "ProductName",
         5: "ModelName", 6: "UserApplicationName"}
PEER_EXTENDED = [(0x80 + i, None, "Erweitertes Objekt %d " % i + "x" * 40) for i in range(5)]
PEER_REGULAR = [(0, "VendorName", "Peer Vendor"), (1, "ProductCode", "PM-1"), (2, "MajorMinorRevision", "3.0"),
                (3, "VendorUrl", "http://peer.invalid/"), (4, "ProductName", "Zähler Peer"),
                (5, "ModelName", "PM-Model"), (6, "UserApplicationName", "brisel-test")]
NO_ANSWER = "Das Gerät hat nicht geantwortet."
# Identification is no read of registers: the hint about FC03 and FC04 would mislead.
EXCEPTION_1 = "Modbus-Ausnahme 1 – unzulässige Funktion. Gerät unterstützt diese Funktion nicht."


def objects(answer):
    return [(o["id"], o["name"], o["value"]) for o in answer["objects"]]


class IdentificationTestCase(unittest.TestCase):
    def identify(self, connection, expected_status=200, **body):
        answer = self.server.post("/api/device-identification", dict(body, connection=connection), timeout=60)
        self.assertEqual(answer.status, expected_status, answer.body)
        return answer.json()

    def traffic(self, connection, since=0):
        answer = self.server.get("/api/traffic?" + urlencode({"connection": connection, "since": since}))
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json()


class DemoDeviceIdentificationTest(IdentificationTestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo_port = free_port()
        cls.server = Server({"DVMODBUS_DEMO": "1", "DVMODBUS_DEMO_PORT": str(cls.demo_port)}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connection(self, transport="tcp"):
        return {"transport": transport, "host": "127.0.0.1", "port": self.demo_port, "timeout_ms": TIMEOUT_MS}

    def test_categories_on_both_framings(self):
        for transport in ("tcp", "rtu_tcp"):
            with self.subTest(transport=transport):
                basic = self.identify(self.connection(transport))  # category "basic" by default
                self.assertEqual(basic["conformity_level"], 0x83)
                self.assertEqual(objects(basic), [(0, "VendorName", "Zelta Demo"), (1, "ProductCode", "ZMB-3"),
                                                  (2, "MajorMinorRevision", "1.2.0")])
                regular = self.identify(self.connection(transport), unit_id=1, category="regular")
                self.assertEqual([o[0] for o in objects(regular)], list(range(7)))
                self.assertEqual(objects(regular)[4], (4, "ProductName", "Demo-Zähler"))  # ISO 8859-1 on the wire
                # The extended objects of unit 1 need three answers.
                extended = self.identify(self.connection(transport), unit_id=1, category="extended")
                self.assertEqual([o[0] for o in objects(extended)], list(range(7)) + [0x80, 0x81])
                self.assertIsNone(objects(extended)[7][1])
                self.assertTrue(objects(extended)[8][2].startswith("Seriennummer DEMO-000001 · Firmware"))
                inverter = self.identify(self.connection(transport), unit_id=2, category="regular")
                self.assertEqual(objects(inverter)[1], (1, "ProductCode", "WR-5"))

    def test_validation_and_silent_unit(self):
        cases = [
            ({"unit_id": 300}, 400, "Unit-ID muss zwischen 0 und 247 liegen."),
            ({"category": "alles"}, 400, "Unbekannte Kategorie. Erlaubt sind basic, regular und extended."),
            ({"unit_id": 9, "connection": dict(self.connection(), timeout_ms=300)}, 504, NO_ANSWER),
        ]
        for body, status, error in cases:
            with self.subTest(body=body):
                connection = body.pop("connection", self.connection())
                answer = self.identify(connection, status, **body)
                self.assertEqual(answer, {"ok": False, "error": error})
        answer = self.server.post("/api/device-identification", {"unit_id": 1})
        self.assertEqual(answer.json(), {"ok": False, "error": "IP-Adresse oder Hostname fehlt."})

    def test_traffic_of_the_connection(self):
        connection = self.connection("rtu_tcp")
        label = "127.0.0.1:%d · RTU über TCP" % self.demo_port
        before = self.traffic(label)["next"]
        self.identify(connection, unit_id=1, category="extended")
        record = self.traffic(label, before)
        frames = record["frames"]
        self.assertEqual(len(frames), 6)  # three requests, three answers
        self.assertEqual([f["direction"] for f in frames], ["TX", "RX"] * 3)
        self.assertEqual([f["outcome"] for f in frames], ["request", "answer"] * 3)
        self.assertTrue(all(f["function"] == 43 and f["unit_id"] == 1 for f in frames))
        self.assertTrue(frames[0]["hex"].startswith("01 2B 0E 03 00 "))  # unit, FC, MEI, read code, object
        self.assertTrue(all(f["latency_ms"] >= 0 for f in frames if f["direction"] == "RX"))
        self.assertEqual(record["next"], frames[-1]["sequence"])
        self.assertEqual(self.traffic(label, record["next"]), {"ok": True, "frames": [], "next": record["next"]})
        # By key as well; an unknown connection has no frames.
        key = "127.0.0.1:%d:rtu_tcp" % self.demo_port
        self.assertEqual(self.traffic(key, before)["frames"], frames)
        self.assertEqual(self.traffic("10.1.1.1:502 · Modbus TCP")["frames"], [])
        # A silent unit shows up as a timeout.
        self.identify(dict(connection, timeout_ms=200), 504, unit_id=9)
        last = self.traffic(label, record["next"])["frames"]
        self.assertEqual([(f["direction"], f["outcome"]) for f in last], [("TX", "request"), ("RX", "timeout")])

    def test_traffic_under_concurrent_sessions(self):
        """Reads on two connections at the same time: each record holds only its own frames,
        every request followed by its answer."""
        points = {"points": [{"id": "u", "function": 3, "address": 0, "data_type": "float32", "unit_id": 1}]}
        errors = []

        def poll(transport):
            for _ in range(20):
                answer = self.server.post("/api/poll", dict(points, connection=self.connection(transport)))
                if answer.status != 200:
                    errors.append(answer.body)

        transports = ("tcp", "rtu_tcp")
        starts = {t: self.traffic(self.connection_key(t))["next"] for t in transports}
        threads = [threading.Thread(target=poll, args=(t,)) for t in transports * 2]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for transport, start in starts.items():
            frames = self.traffic(self.connection_key(transport), start)["frames"]
            self.assertEqual(len(frames), 80, transport)
            self.assertEqual([(f["direction"], f["outcome"]) for f in frames], [("TX", "request"), ("RX", "answer")] * 40)
            self.assertTrue(all(f["unit_id"] == 1 and f["function"] == 3 for f in frames))
            # Modbus TCP frames start with the MBAP header (7 bytes), RTU frames with the unit.
            head = 6 if transport == "tcp" else 0
            self.assertTrue(all(f["hex"].split()[head:head + 2] == ["01", "03"] for f in frames), transport)
            sequences = [f["sequence"] for f in frames]
            self.assertEqual(sequences, sorted(sequences))

    def connection_key(self, transport):
        return "127.0.0.1:%d:%s" % (self.demo_port, transport)


class PymodbusIdentificationTest(IdentificationTestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_every_transport(self):
        for mode in ("tcp", "rtu_tcp", "serial", "ascii_tcp", "ascii_serial", "udp"):
            with self.subTest(mode=mode), PymodbusPeer(mode) as peer:
                connection = peer.connection(TIMEOUT_MS)
                basic = self.identify(connection, unit_id=1)
                self.assertEqual(objects(basic), PEER_REGULAR[:3])
                regular = self.identify(connection, unit_id=1, category="regular")
                self.assertEqual(objects(regular), PEER_REGULAR)
                # pymodbus packs at most 247 bytes of objects: the extended category takes two answers.
                extended = self.identify(connection, unit_id=2, category="extended")
                self.assertEqual(extended["conformity_level"], 0x83)
                self.assertEqual(objects(extended), PEER_REGULAR + PEER_EXTENDED)

    def test_device_without_identification(self):
        for mode in ("tcp", "serial"):
            with self.subTest(mode=mode), PymodbusPeer(mode, identification=False) as peer:
                answer = self.identify(peer.connection(TIMEOUT_MS), 502, unit_id=1, category="regular")
                self.assertEqual(answer, {"ok": False, "error": EXCEPTION_1})


if __name__ == "__main__":
    unittest.main()
