"""Write safety through the built program: switching write mode on and writing to a device
(every write route: single values, blocks, mask writes, read/write, raw requests and
diagnostic functions) are refused for another site's Origin, for callers from another
address and while write mode is off, with nothing switched on or written; the lenient
write-mode body; the health answer's read_only.
The device is Debian's pymodbus (unit 1: holding register i holds 1000 + i)."""

import http.client
import json
import os
import socket
import subprocess
import time
import unittest

from brisel_e2e import free_port, request
from security_e2e import isolated_server, raw_exchange

PYMODBUS_SERVER = os.path.join(os.path.dirname(__file__), "..", "peers", "pymodbus_server.py")
ENABLE_REFUSED = {"ok": False, "error": "Schreiben kann nur lokal freigegeben werden."}
WRITE_REFUSED = {"ok": False, "error": "Schreiben ist nur lokal erlaubt."}
RAW_REFUSED = {"ok": False, "error": "Anfragen senden ist nur lokal erlaubt."}
MODE_OFF = {"ok": False, "error": "Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren."}
FOREIGN_ORIGINS = ["http://evil.example", "null", "http://127.0.0.1:1", "http://localhost"]
# Every route that writes: its body putting 4242 into holding register 10 (the diagnostic
# restart writes no register), and its answer to callers it does not accept.
WRITE_ROUTES = [
    ("/api/write", {"function": 3, "address": 10, "value": 4242}, WRITE_REFUSED),
    ("/api/write-block", {"function": 16, "address": 10, "values": [4242]}, WRITE_REFUSED),
    ("/api/mask-write", {"address": 10, "and_mask": 0, "or_mask": 4242}, WRITE_REFUSED),
    ("/api/read-write", {"write_address": 10, "values": [4242], "read_address": 0, "read_count": 1}, WRITE_REFUSED),
    ("/api/raw-request", {"function": 6, "data": "00 0A 10 92"}, RAW_REFUSED),
    ("/api/diagnostic-function", {"function": 8, "sub_function": 1}, RAW_REFUSED),
]


def from_other_address(port, path, body):
    """POST from 127.0.0.2: a loopback address, but not the local caller the routes accept."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=("127.0.0.2", 0))
    conn.request("POST", path, body=body.encode(), headers={"Content-Type": "application/json"})
    res = conn.getresponse()
    answer = (res.status, json.loads(res.read()))
    conn.close()
    return answer


class WriteModeTest(unittest.TestCase):
    def setUp(self):
        self.server = isolated_server().start()

    def tearDown(self):
        self.server.stop()

    def mode(self):
        status = self.server.get("/api/write-mode").json()
        read_only = self.server.get("/api/health").json()["read_only"]
        self.assertEqual(status["enabled"], not read_only)
        return status["enabled"]

    def set_mode(self, body, headers=None):
        return self.server.post("/api/write-mode", body, headers=headers)

    def test_foreign_callers_cannot_switch_it_on(self):
        port = self.server.port
        for origin in FOREIGN_ORIGINS + ["https://127.0.0.1:%d" % port]:
            for body in ('{"enabled": true}', "kein json", ""):
                with self.subTest(origin=origin, body=body):
                    answer = self.set_mode(body, {"Origin": origin})
                    self.assertEqual((answer.status, answer.json()), (403, ENABLE_REFUSED))
                    self.assertFalse(self.mode())
        self.assertEqual(from_other_address(port, "/api/write-mode", '{"enabled": true}'), (403, ENABLE_REFUSED))
        self.assertFalse(self.mode())
        # Nor switch it off once it is on.
        self.assertEqual(self.set_mode({"enabled": True}).status, 200)
        self.assertEqual(self.set_mode({"enabled": False}, {"Origin": "http://evil.example"}).status, 403)
        self.assertTrue(self.mode())

    def test_lenient_body_and_read_only(self):
        port = self.server.port
        own = {"Origin": "http://127.0.0.1:%d" % port}
        cases = [
            ('{"enabled": true}', True), ("kein json", False), ('{"enabled": "false"}', True),
            ("", False), ('{"enabled": 1}', True), ("null", False), ('{"enabled": [0]}', True),
            ('{"enabled": {}}', False), ('{"enabled": {"a": 1}}', True), ('{"andere": true}', False),
            ('{"enabled": 0.0}', False), ('{"enabled": true', False),
        ]
        for body, enabled in cases:
            with self.subTest(body=body):
                answer = self.set_mode(body, own)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.json()["enabled"], enabled)
                self.assertEqual(self.mode(), enabled)
                if enabled:
                    self.assertGreater(answer.json()["remaining_s"], 1700)
        # No body and no Content-Length at all: switched off.
        self.set_mode({"enabled": True})
        head = "POST /api/write-mode HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
        status, _, body = raw_exchange(port, head.encode())
        self.assertEqual((status, json.loads(body)["enabled"]), (200, False))
        self.assertTrue(self.server.get("/api/health").json()["read_only"])


class WriteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.device_port = free_port()
        cls.device = subprocess.Popen(["/usr/bin/python3", PYMODBUS_SERVER, "tcp", str(cls.device_port)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", cls.device_port), timeout=1).close()
                break
            except OSError:
                if cls.device.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the pymodbus peer did not start")
                time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.device.kill()
        cls.device.wait()

    def setUp(self):
        self.server = isolated_server().start()
        self.assertEqual(self.server.post("/api/write-mode", {"enabled": True}).status, 200)

    def tearDown(self):
        self.server.stop()

    def write_body(self, route_body):
        return dict(route_body, host="127.0.0.1", port=self.device_port, unit_id=1, confirmed=True)

    def register(self, address):
        answer = self.server.post("/api/read", {"host": "127.0.0.1", "port": self.device_port, "unit_id": 1,
                                                "function": 3, "address": address, "count": 1})
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json()["values"][0]

    def reset(self):
        self.server.post("/api/write", self.write_body({"function": 3, "address": 10, "value": 1010}))
        self.assertEqual(self.register(10), 1010)

    def test_foreign_callers_write_nothing(self):
        port = self.server.port
        self.assertEqual(self.register(10), 1010)
        for path, route_body, refused in WRITE_ROUTES:
            body = json.dumps(self.write_body(route_body))
            for origin in FOREIGN_ORIGINS:
                for sent in (body, "kein json"):
                    with self.subTest(path=path, origin=origin, body=sent[:20]):
                        answer = request(port, "POST", path, body=sent, headers={"Origin": origin})
                        self.assertEqual((answer.status, answer.json()), (403, refused))
            with self.subTest(path=path, caller="127.0.0.2"):
                self.assertEqual(from_other_address(port, path, body), (403, refused))
                self.assertEqual(from_other_address(port, path, "kein json"), (403, refused))
            self.assertEqual(self.register(10), 1010, path)
            # The same write from the page's own origin goes through and is read back.
            answer = self.server.post(path, body, headers={"Origin": "http://localhost:%d" % port})
            self.assertEqual(answer.status, 200, answer.body)
            if path != "/api/diagnostic-function":
                self.assertEqual(self.register(10), 4242, path)
            if "verified" in answer.json():
                self.assertEqual((answer.json()["registers"][-1], answer.json()["verified"]), (4242, True))
            self.reset()
        self.assertFalse(self.server.get("/api/health").json()["read_only"])

    def test_write_mode_off_writes_nothing(self):
        self.assertEqual(self.server.post("/api/write-mode", {"enabled": False}).status, 200)
        for path, route_body, _ in WRITE_ROUTES:
            with self.subTest(path=path):
                answer = self.server.post(path, self.write_body(route_body))
                self.assertEqual((answer.status, answer.json()), (403, MODE_OFF))
        self.assertEqual(self.register(10), 1010)
        # Raw requests that only read need no write mode.
        answer = self.server.post("/api/raw-request", self.write_body({"function": 3, "data": "000A0001"}))
        self.assertEqual((answer.status, answer.json()["decoded"]), (200, {"registers": [1010]}))

if __name__ == "__main__":
    unittest.main()
