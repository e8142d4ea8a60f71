"""The write log of the built program: every write path leaves its entry (against Debian's
pymodbus on Modbus TCP), an entry whose answer never came survives a SIGKILL of the program
with its outcome unknown, and no request changes the log.

The peer (tests/peers/pymodbus_server.py): unit 1 holds holding register i = 1000 + i and
coil i = (i % 3 == 0) for i below 100."""

import socket
import threading
import time
import unittest
import urllib.parse

from brisel_e2e import PymodbusPeer, Server, free_port, request

TIMEOUT_MS = 2000


def entries(server, **query):
    answer = server.get("/api/write-log" + ("?" + urllib.parse.urlencode(query) if query else ""))
    assert answer.status == 200, answer.body
    return answer.json()["entries"]


def row(entry):
    return (entry["function"], entry["address"], entry["words"], entry["before"], entry["outcome"],
            entry["readback"])


class WriteLogAgainstPymodbusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()
        assert cls.server.post("/api/write-mode", {"enabled": True}).status == 200
        cls.peer = PymodbusPeer("tcp")
        cls.connection = cls.peer.connection(TIMEOUT_MS)

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()
        cls.server.stop()

    def post(self, path, body, status=200):
        answer = self.server.post(path, dict(body, connection=self.connection, unit_id=1), timeout=60)
        self.assertEqual(answer.status, status, answer.body)
        return answer.json()

    def test_every_write_path_leaves_its_entry(self):
        start = time.time()
        self.post("/api/write", {"function": 3, "address": 10, "value": 77, "before": [1010], "confirmed": True})
        self.post("/api/write", {"function": 3, "address": 11, "value": 70000, "data_type": "uint32",
                                 "confirmed": True})
        self.post("/api/write", {"function": 1, "address": 1, "value": "EIN", "confirmed": True})
        self.post("/api/write-block", {"function": 16, "address": 20, "values": [1, 2], "confirmed": True})
        self.post("/api/write-block", {"function": 15, "address": 40, "values": [True, False], "confirmed": True})
        self.post("/api/mask-write", {"address": 4, "and_mask": "0x00F2", "or_mask": "0x0025", "confirmed": True})
        self.post("/api/read-write", {"write_address": 51, "values": [11, 12], "read_address": 50, "read_count": 2,
                                      "confirmed": True})
        self.post("/api/raw-request", {"function": 6, "data": "003C1234", "confirmed": True})
        self.post("/api/diagnostic-function", {"function": 8, "sub_function": 0x0A, "confirmed": True})
        # Refused by the device: the entry says so, with the exception's text.
        self.post("/api/write-block", {"function": 16, "address": 99, "values": [1, 2], "confirmed": True},
                  status=502)
        # Reads and previews write nothing and leave no entry.
        self.post("/api/read", {"function": 3, "address": 0, "count": 2})
        self.post("/api/mask-write", {"address": 4, "and_mask": 0, "or_mask": 0, "preview": True})
        self.post("/api/raw-request", {"function": 3, "data": "00 00 00 01"})
        self.post("/api/diagnostic-function", {"function": 8, "sub_function": 0})

        log = entries(self.server, since=str(start - 1))
        self.assertEqual([row(e) for e in log], [
            (6, 10, [77], [1010], "confirmed", [77]),
            (16, 11, [1, 4464], None, "confirmed", [1, 4464]),
            (5, 1, [True], None, "confirmed", [True]),
            (16, 20, [1, 2], [1020, 1021], "confirmed", [1, 2]),
            (15, 40, [True, False], [False, False], "confirmed", [True, False]),
            (22, 4, [0x00F2, 0x0025], [1004], "confirmed", [0x00E5]),
            (23, 51, [11, 12], [1051, 1052], "confirmed", [11, 12]),
            (6, 60, [0x1234], None, "confirmed", None),
            (8, None, None, None, "confirmed", None),
            (16, 99, [1, 2], None, "rejected", None),
        ])
        self.assertEqual([e["verified"] for e in log[:7]], [True] * 7)
        self.assertEqual((log[7]["request_pdu"], log[7]["response_pdu"]), ("06 00 3C 12 34", "06 00 3C 12 34"))
        self.assertEqual(log[8]["sub_function"], 0x0A)
        self.assertTrue(log[9]["error"].startswith("Schreiben abgelehnt – Modbus-Ausnahme 2"), log[9]["error"])
        ids = [e["id"] for e in log]
        self.assertEqual(ids, sorted(ids))
        for e in log:
            self.assertEqual((e["connection"], e["unit_id"]), ("127.0.0.1:%s · Modbus TCP" % self.peer.where, 1))
            self.assertTrue(start - 1 <= e["time"] <= e["answered_time"] <= time.time() + 1, e)

        # The filters: by label or key, by time; another connection has none.
        key = "127.0.0.1:%s:tcp" % self.peer.where
        self.assertEqual(len(entries(self.server, connection=key, since=str(start - 1))), 10)
        self.assertEqual(entries(self.server, connection="127.0.0.1:1 · Modbus TCP"), [])
        self.assertEqual(entries(self.server, since=str(time.time() + 60)), [])
        bad = self.server.get("/api/write-log?since=gestern")
        self.assertEqual((bad.status, bad.json()["error"]), (400, "since muss eine Zahl sein."))

    def test_a_bad_before_is_refused_before_anything_is_sent(self):
        start = time.time()
        answer = self.post("/api/write", {"function": 3, "address": 10, "value": 1, "before": "1010",
                                          "confirmed": True}, status=400)
        self.assertEqual(answer["error"], "Der Wert vor dem Schreiben muss eine Liste von Registerwörtern sein.")
        self.assertEqual(entries(self.server, since=str(start - 1)), [])

    def test_no_request_changes_the_log(self):
        self.post("/api/write", {"function": 3, "address": 12, "value": 5, "confirmed": True})
        before = entries(self.server)
        self.assertTrue(before)
        for method, path in [("POST", "/api/write-log"), ("PUT", "/api/write-log"), ("DELETE", "/api/write-log"),
                             ("PATCH", "/api/write-log"), ("DELETE", "/api/write-log/%d" % before[0]["id"]),
                             ("PUT", "/api/write-log/%d" % before[0]["id"])]:
            with self.subTest(method=method, path=path):
                answer = request(self.server.port, method, path, body={"entries": [], "outcome": "confirmed"})
                self.assertIn(answer.status, (404, 405), answer.body)
                self.assertFalse(answer.json()["ok"])
        self.assertEqual(entries(self.server), before)


class SilentDevice:
    """A Modbus TCP device on loopback that takes requests and never answers: `arrived` is
    set when the first request is in."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.arrived = threading.Event()
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            while True:
                conn, _ = self.listener.accept()
                self.connections.append(conn)
                threading.Thread(target=self.take, args=(conn,), daemon=True).start()
        except OSError:
            pass

    def take(self, conn):
        try:
            while conn.recv(260):
                self.arrived.set()
        except OSError:
            pass

    def close(self):
        self.listener.close()
        for conn in self.connections:
            conn.close()


class WriteLogCrashTest(unittest.TestCase):
    def test_a_kill_between_send_and_answer_leaves_the_entry_unknown(self):
        device = SilentDevice()
        server = Server().start()
        try:
            self.assertEqual(server.post("/api/write-mode", {"enabled": True}).status, 200)
            body = {"connection": {"host": "127.0.0.1", "port": device.port, "timeout_ms": 10000}, "unit_id": 3,
                    "function": 3, "address": 100, "value": 42, "before": [7], "confirmed": True}
            writer = threading.Thread(target=lambda: _ignore_failure(server.post, "/api/write", body, timeout=30),
                                      daemon=True)
            writer.start()
            self.assertTrue(device.arrived.wait(20), "the write did not reach the device")
            server.kill()
            server.port = free_port()  # the killed server's connections may still hold its port
            server.env["DVMODBUS_PORT"] = str(server.port)
            server.start()
            log = entries(server)
            self.assertEqual([(e["unit_id"], e["function"], e["address"], e["words"], e["before"], e["outcome"],
                               e["readback"], e["verified"], e["answered_time"]) for e in log],
                             [(3, 6, 100, [42], [7], "unknown", None, None, None)])
        finally:
            server.stop()
            device.close()


def _ignore_failure(call, *args, **kw):
    try:
        call(*args, **kw)
    except OSError:
        pass  # the program was killed under the request


if __name__ == "__main__":
    unittest.main()
