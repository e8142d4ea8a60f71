"""What a request may cost the built program: a foreign page's body is refused before it is
read, each route has its body limit, a body of tiny values is refused before it costs
twenty times its size, and device work stops once its caller has hung up."""

import socket
import struct
import threading
import time
import unittest

from brisel_e2e import request
from security_e2e import FOREIGN, isolated_server, raw_exchange

TOO_LARGE = {"ok": False, "error": "Anfrage zu gross."}
MB = 1024 * 1024


def head(port, path, length, origin="http://evil.example", content_type="text/plain"):
    lines = ["POST %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Content-Type: " + content_type,
             "Content-Length: %d" % length]
    if origin:
        lines.append("Origin: " + origin)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def padded(document, size):
    """`document` followed by spaces up to `size` bytes: valid JSON of exactly that size."""
    return document + b" " * (size - len(document))


class BodyOrderAndLimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = isolated_server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_a_foreign_origin_is_refused_before_the_body_is_read(self):
        # 32 MB of tiny values announced, 256 KB of them sent: the answer comes without the
        # rest, each local-only route with its own text.
        port = self.server.port
        start = b"[" + b'"",' * (256 * 1024 // 3)
        table = [
            ("/api/demo-device", "Das Demo-Gerät kann nur lokal gestartet werden."),
            ("/api/write-mode", "Schreiben kann nur lokal freigegeben werden."),
            ("/api/write", "Schreiben ist nur lokal erlaubt."),
            ("/api/read", FOREIGN),
            ("/api/profile-library", FOREIGN),
            ("/api/device-catalog-import", FOREIGN),
        ]
        for path, text in table:
            with self.subTest(path=path):
                status, _, body = raw_exchange(port, head(port, path, 32 * MB) + start, timeout=10)
                self.assertEqual(status, 403)
                self.assertEqual(body.decode(), '{"ok":false,"error":"%s"}' % text)
        self.assertFalse(self.server.get("/api/write-mode").json()["enabled"])
        self.assertFalse(self.server.get("/api/demo-device").json()["running"])
        # A small refused body is read and dropped: the connection serves the next request.
        status, _, _ = raw_exchange(port, head(port, "/api/read", 10) + b"{}        " +
                                    b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertEqual(status, 403)

    def test_each_route_has_its_body_limit(self):
        port = self.server.port
        table = [
            # path, size, refused as too large
            ("/api/read", MB + 1, True),
            ("/api/read", MB, False),
            ("/api/write-mode", MB + 1, True),
            ("/api/export/meter-list", 2 * MB, True),
            ("/api/profile-library", 2 * MB, False),
            ("/api/profile-library-backup", 2 * MB, False),
            ("/api/device-catalog-import", 4 * MB, False),
            ("/api/device-catalog-import-loxone", 32 * MB + 1, True),
        ]
        for path, size, refused in table:
            with self.subTest(path=path, size=size):
                answer = request(port, "POST", path, body=padded(b"{}", size),
                                 headers={"Content-Type": "application/json"}, timeout=120)
                if refused:
                    self.assertEqual((answer.status, answer.json()), (413, TOO_LARGE))
                else:
                    self.assertNotEqual(answer.status, 413)
        self.assertEqual(self.server.get("/api/health").status, 200)

    def test_a_body_of_empty_texts_is_refused_as_too_large(self):
        # 4 MB of "" would take about 90 MB parsed (the other shapes: src/util/json_test.cc).
        body = b"[" + b",".join([b'""'] * (4 * MB // 3)) + b"]"
        answer = request(self.server.port, "POST", "/api/device-catalog-import", body=body, timeout=120)
        self.assertEqual((answer.status, answer.json()), (413, TOO_LARGE))
        self.assertEqual(self.server.get("/api/health").status, 200)


class SlowDevice:
    """Modbus TCP on 127.0.0.1 that answers every read with exception 2 after `delay_s` and
    counts the requests it received."""

    def __init__(self, delay_s):
        self.delay_s = delay_s
        self.requests = 0
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def count(self):
        with self.lock:
            return self.requests

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            while True:
                try:
                    frame = conn.recv(260)
                except OSError:
                    return
                if len(frame) < 8:
                    return
                with self.lock:
                    self.requests += 1
                time.sleep(self.delay_s)
                transaction, _, _, unit, function = struct.unpack(">HHHBB", frame[:8])
                try:
                    conn.sendall(struct.pack(">HHHBBB", transaction, 0, 3, unit, function | 0x80, 2))
                except OSError:
                    return

    def close(self):
        self.sock.close()


class CallerHangsUpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = isolated_server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_the_device_sees_no_further_request(self):
        # Unit scan, register scan and polling, each of hundreds of requests; the caller hangs
        # up after the third one.
        work = [
            ("/api/unit-scan", b'"start_id":1,"end_id":247'),
            ("/api/register-scan", b'"start_address":0,"end_address":400,"function":3,"delay_ms":0'),
            ("/api/poll", b'"points":[' + b",".join(b'{"id":"p%d","address":%d}' % (i, i * 10)
                                                    for i in range(100)) + b"]"),
        ]
        for path, fields in work:
            with self.subTest(path=path):
                device = SlowDevice(0.1)
                try:
                    body = b'{"host":"127.0.0.1","port":%d,"timeout_ms":1000,%s}' % (device.port, fields)
                    port = self.server.port
                    caller = socket.create_connection(("127.0.0.1", port))
                    caller.sendall(head(port, path, len(body), origin=None, content_type="application/json") + body)
                    deadline = time.monotonic() + 20
                    while device.count() < 3 and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertGreaterEqual(device.count(), 3)
                    caller.close()
                    at_hang_up = device.count()
                    # Sessions of one device run one after the other: this read is served
                    # once the hung-up work has ended, which would take 20 s and more if it
                    # went on. Beside it, at most the request that was under way.
                    read = dict(host="127.0.0.1", port=device.port, timeout_ms=1000, function=3, address=0, count=1)
                    request(port, "POST", "/api/read", body=read, timeout=60)
                    self.assertLessEqual(device.count(), at_hang_up + 2)
                finally:
                    device.close()
        self.assertEqual(self.server.get("/api/health").status, 200)


if __name__ == "__main__":
    unittest.main()
