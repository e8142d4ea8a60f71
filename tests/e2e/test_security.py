"""Hostile requests against the built program on 127.0.0.1: inputs that used to end the
process, requests from other sites, request bodies the server mishandled, and strict
bodies that are not objects. Run under the sanitizer build by ./test.sh."""

import gzip
import http.client
import json
import threading
import unittest

from brisel_e2e import request
from security_e2e import (BAD_REQUEST, FOREIGN, SERVER_ERROR, RecordingListener, isolated_server,
                          raw_exchange, unserved)

LONG_DIGITS = "1" * 30000
LIMIT = 32 * 1024 * 1024
TOO_LARGE = {"ok": False, "error": "Anfrage zu gross."}

LOXONE_CMD = '<ModbusCmd Title="P" ModbusAddress="1" SourceValHigh="%s" DestValHigh="10" Unit="%s"/>'


def profile(name):
    return {"schema": "dravik-modbus-profile", "schema_version": 1, "profile": {"name": name},
            "points": [{"address": 0, "data_type": "uint16"}]}


def nested(depth, leaf=1):
    """A JSON text of `depth` nested lists around `leaf`."""
    return "[" * depth + json.dumps(leaf) + "]" * depth


def deep_in(document, path, depth):
    """The JSON text of `document` with a value nested `depth` levels deep at key `path`."""
    holder = document
    for key in path[:-1]:
        holder = holder[key]
    holder[path[-1]] = "__DEEP__"
    return json.dumps(document).replace('"__DEEP__"', nested(depth))


class CrashInputsTest(unittest.TestCase):
    """Digit strings that overflowed the stack of the number checks, and documents nested so
    deep that copying them did; each is answered and the server keeps running."""

    @classmethod
    def setUpClass(cls):
        cls.server = isolated_server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assertStillServing(self):
        self.assertIsNone(self.server.process.poll())
        self.assertEqual(self.server.get("/api/health").status, 200)

    def test_long_digit_strings(self):
        between = "%s muss zwischen %s und %s liegen."
        cases = [
            ("/api/match-values", {"registers": [LONG_DIGITS], "expected_value": 1},
             400, between % ("Registerwert", 0, 65535)),
            ("/api/match-values", {"registers": [1], "expected_value": LONG_DIGITS},
             400, between % ("Erwarteter Wert", "-1000000000000000.0", "1000000000000000.0")),
            ("/api/match-values", {"registers": [1], "expected_value": "1." + LONG_DIGITS + "x"},
             400, "Erwarteter Wert muss eine Zahl sein."),
        ]
        for path in ("/api/read", "/api/connect", "/api/unit-scan", "/api/register-scan", "/api/poll"):
            cases.append((path, {"host": "127.0.0.1", "timeout_ms": LONG_DIGITS}, 400,
                          between % ("Timeout", 50, 10000)))
            cases.append((path, {"connection": {"host": "127.0.0.1", "timeout_ms": LONG_DIGITS + "!"}},
                          400, "Timeout muss eine ganze Zahl sein."))
        for path, body, status, error in cases:
            with self.subTest(path=path, body=json.dumps(body)[:60]):
                answer = self.server.post(path, body)
                self.assertEqual((answer.status, answer.json()), (status, {"ok": False, "error": error}))
        self.assertStillServing()

    def test_long_loxone_attributes_take_their_defaults(self):
        digits = "9" * 900000
        xml = '<Modbus Title="Acme Lang">' + LOXONE_CMD % (digits, "&lt;v.1&gt;" + "1" * 200000) + "</Modbus>"
        answer = self.server.post("/api/device-catalog-import-loxone", {"xml": xml, "filename": "lang.xml"})
        self.assertEqual(answer.status, 200, answer.body[:200])
        self.assertEqual(answer.json()["points"], 1)
        entries = self.server.get("/api/device-catalog?q=Lang").json()["entries"]
        self.assertEqual(len(entries), 1)
        self.assertEqual(entries[0]["points"][0]["scale"], 0.1)  # SourceValHigh beyond any double: default 100
        self.assertStillServing()

    def test_deep_nesting_is_refused_at_parse_time(self):
        depth = 70000
        point = {"id": "p", "name": "N", "function": 3, "address": 0, "data_type": "uint16"}
        cases = [
            ("/api/profile-library", deep_in({"profile": {"name": "x", "points": []}}, ["profile", "points"], depth)),
            ("/api/profile-library-backup", deep_in({"backup": {"profiles": []}}, ["backup", "profiles"], depth)),
            ("/api/export/meter-list", deep_in({"points": [dict(point)], "values": {}}, ["points", 0, "name"], depth)),
            ("/api/export/meter-list", deep_in({"points": [dict(point)], "values": {}}, ["values", "p"], depth)),
            ("/api/export/home-assistant", deep_in({"points": [dict(point)]}, ["points", 0, "name"], depth)),
            ("/api/write", deep_in({"confirmed": True, "value": 1}, ["value"], depth)),
            ("/api/ai-settings", deep_in({"anthropic_api_key": ""}, ["anthropic_api_key"], depth)),
            ("/api/device-catalog-import", deep_in({"data": {"entries": []}}, ["data", "entries"], depth)),
            ("/api/match-values", nested(depth)),
            ("/api/_test/echo", nested(65)),
            ("/api/_test/echo", "{\"a\":" * 65 + "1" + "}" * 65),
            ("/api/_test/echo", "[" * 200000),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body[:50]):
                answer = self.server.post(path, body)
                self.assertEqual((answer.status, answer.json()), (400, BAD_REQUEST))
        # Sixty-four levels are accepted.
        inner = nested(63)
        answer = self.server.post("/api/_test/echo", '{"a":' + inner + "}")
        self.assertEqual(answer.status, 200)
        self.assertEqual(json.dumps(answer.json()["body"]["a"], separators=(",", ":")), inner)
        self.assertStillServing()


class CrossSiteTest(unittest.TestCase):
    """Every POST and DELETE route refuses another site's Origin before reading the body,
    with no other effect; the three local-only routes answer with their own texts."""

    def setUp(self):
        self.server = isolated_server().start()
        self.device = RecordingListener()
        self.own = "http://localhost:%d" % self.server.port

    def tearDown(self):
        self.device.close()
        self.server.stop()

    def post(self, path, body, origin):
        return self.server.post(path, body, headers={"Origin": origin} if origin else {})

    def state(self):
        s = self.server
        return {
            "profiles": s.get("/api/profile-library").json()["profiles"],
            "catalog": s.get("/api/device-catalog").json()["counts"],
            "ai": s.get("/api/ai-settings").json(),
            "write_mode": s.get("/api/write-mode").json()["enabled"],
            "demo_device": s.get("/api/demo-device").json()["running"],
            "device_connections": self.device.connections,
        }

    def test_foreign_origins_change_nothing(self):
        s = self.server
        saved = s.post("/api/profile-library", {"profile": profile("Bleibt"), "id": "bleibt"})
        self.assertEqual(saved.status, 200)
        catalog = s.get("/api/device-catalog").json()["entries"]
        self.assertTrue(catalog, "the seed catalog has entries")
        entry_id = catalog[0]["id"]
        device = {"host": "127.0.0.1", "port": self.device.port, "timeout_ms": 200}
        routes = [
            ("POST", "/api/connect", device),
            ("POST", "/api/connections/close", device),
            ("POST", "/api/connections/retry", device),
            ("POST", "/api/rtu-probe", {"serial_port": "/dev/null"}),
            ("POST", "/api/network-scan", {"network": "127.0.0.0/30"}),
            ("POST", "/api/unit-scan", dict(device, start=1, end=2)),
            ("POST", "/api/read", dict(device, function=3, address=0, count=1)),
            ("POST", "/api/register-scan", dict(device, start=0, end=10)),
            ("POST", "/api/match-values", {"registers": [1], "expected_value": 1}),
            ("POST", "/api/poll", dict(device, points=[{"id": "a", "address": 0}])),
            ("POST", "/api/sunspec-scan", device),
            ("POST", "/api/device-identification", dict(device, unit_id=1)),
            ("POST", "/api/encode-preview", {"value": 1}),
            ("POST", "/api/export/home-assistant", {"points": []}),
            ("POST", "/api/export/meter-list", {"points": []}),
            ("POST", "/api/point-sheet/read", {"text": "Name;Adresse\nP;1\n"}),
            ("POST", "/api/point-sheet/export", {"points": [{"name": "P", "address": 1}]}),
            ("POST", "/api/profile-library", {"profile": profile("Fremd"), "id": "fremd"}),
            ("DELETE", "/api/profile-library/bleibt", None),
            ("POST", "/api/profile-library-backup", {"backup": {"schema": "dravik-modbus-profile-backup",
                                                               "profiles": []}}),
            ("POST", "/api/ai-settings", {"anthropic_api_key": "sk-fremd-1234567890", "provider": "gemini"}),
            ("POST", "/api/ai/lookup", {"manufacturer": "Acme", "model": "X"}),
            ("DELETE", "/api/device-catalog/%s" % entry_id, None),
            ("POST", "/api/device-catalog-import", {"data": {"schema": "dravik-device-catalog-entry"}}),
            ("POST", "/api/device-catalog-import-loxone", {"xml": "<Modbus Title='Acme Fremd'>" +
                                                          LOXONE_CMD % (1, "W") + "</Modbus>"}),
        ]
        own_texts = [
            ("POST", "/api/write-mode", {"enabled": True}, "Schreiben kann nur lokal freigegeben werden."),
            ("POST", "/api/write", dict(device, confirmed=True, value=1), "Schreiben ist nur lokal erlaubt."),
            ("POST", "/api/shutdown", None, "Beenden ist nur lokal erlaubt."),
            ("POST", "/api/demo-device", {"enabled": True}, "Das Demo-Gerät kann nur lokal gestartet werden."),
        ]
        before = self.state()
        origins = ["http://evil.example", "null", "http://127.0.0.1:1", "https://127.0.0.1:%d" % s.port,
                   "http://127.0.0.1:%d.evil.example" % s.port, "http://127.0.0.2:%d" % s.port]
        # Every listed route must exist: a removed or renamed one would pass the origin check unseen.
        self.assertEqual(unserved(s, [p for _, p, _ in routes] + [p for _, p, _, _ in own_texts]), [])
        table = [(m, p, b, FOREIGN) for m, p, b in routes] + own_texts
        for origin in origins:
            for method, path, body, text in table:
                for sent in (body, "{kein json"):
                    with self.subTest(origin=origin, method=method, path=path, body=str(sent)[:30]):
                        answer = request(s.port, method, path, body=sent, headers={"Origin": origin})
                        self.assertEqual((answer.status, answer.json()), (403, {"ok": False, "error": text}))
        self.assertEqual(self.state(), before)
        self.assertEqual(self.device.received, b"")
        self.assertIsNone(s.process.poll())
        # Reading routes and requests without Origin are judged as before.
        self.assertEqual(s.get("/api/health", headers={"Origin": "http://evil.example"}).status, 200)
        self.assertEqual(s.get("/api/profile-library/bleibt", headers={"Origin": "null"}).status, 200)

    def test_own_origin_and_no_origin_pass(self):
        for origin in (self.own, "http://127.0.0.1:%d" % self.server.port, "HTTP://LOCALHOST:%d" % self.server.port, None):
            with self.subTest(origin=origin):
                answer = self.post("/api/profile-library", {"profile": profile("Eigen"), "id": "eigen"}, origin)
                self.assertEqual(answer.status, 200)
                answer = request(self.server.port, "DELETE", "/api/profile-library/eigen",
                                 headers={"Origin": origin} if origin else {})
                self.assertEqual(answer.status, 200)
                answer = self.post("/api/ai-settings", {"provider": "gemini"}, origin)
                self.assertEqual(answer.json()["provider"], "gemini")
        # As a script sends it: no Origin, no Content-Length, no body.
        head = "POST /api/shutdown HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.server.port
        status, _, body = raw_exchange(self.server.port, head.encode())
        self.assertEqual((status, json.loads(body)["ok"]), (200, True))
        self.assertEqual(self.server.process.wait(timeout=30), 0)


class RequestHandlingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = isolated_server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_page_and_static_files_allow_only_their_own_sources(self):
        for path in ("/", "/static/app.js", "/static/style.css"):
            with self.subTest(path=path):
                answer = self.server.get(path)
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.headers["content-security-policy"], "default-src 'self'")

    def test_missing_body_without_length_is_an_empty_body(self):
        port = self.server.port
        cases = [
            ("/api/write-mode", 200, {"ok": True, "enabled": False, "remaining_s": 0}),
            ("/api/read", 400, BAD_REQUEST),
            ("/api/_test/echo", 400, BAD_REQUEST),
        ]
        for path, status, body in cases:
            with self.subTest(path=path):
                head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)
                answer = raw_exchange(port, head.encode())
                self.assertEqual((answer[0], json.loads(answer[2])), (status, body))

    def test_every_api_path_answers_the_envelope(self):
        cases = [
            ("GET", "/api/profile-library/%0a", 404, "Geräteprofil wurde nicht gefunden."),
            ("DELETE", "/api/profile-library/%0a", 404, "Geräteprofil wurde nicht gefunden."),
            ("GET", "/api/profile-library/%0d%0a", 404, "Geräteprofil wurde nicht gefunden."),
            ("GET", "/api/profile-library/a%00b", 404, "Geräteprofil wurde nicht gefunden."),
            ("GET", "/api/device-catalog/%0a", 404, "Katalogeintrag wurde nicht gefunden."),
            ("DELETE", "/api/device-catalog/%0a", 404, "Katalogeintrag wurde nicht gefunden."),
            ("GET", "/api/%0a", 404, "Diese API-Adresse gibt es nicht."),
            ("POST", "/api/gibt-es-nicht%0a", 404, "Diese API-Adresse gibt es nicht."),
            ("GET", "/api/" + "x" * 8000, 404, "Diese API-Adresse gibt es nicht."),
            ("POST", "/api/" + "%0a" * 2700, 404, "Diese API-Adresse gibt es nicht."),
            ("PUT", "/api/health", 405, "Diese Methode ist für diese API-Adresse nicht erlaubt."),
            ("GET", "/api/read", 405, "Diese Methode ist für diese API-Adresse nicht erlaubt."),
        ]
        for method, path, status, error in cases:
            with self.subTest(method=method, path=path[:40]):
                answer = request(self.server.port, method, path)
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.json(), {"ok": False, "error": error})
                self.assertEqual(answer.headers["x-frame-options"], "DENY")
        self.assertEqual(self.server.get("/nirgends").status, 404)

    def test_bodies_beyond_the_limit(self):
        port = self.server.port
        # Announced by its length: refused with 413, nothing of it kept.
        answer = request(port, "POST", "/api/_test/echo", body=b" " * (LIMIT + 1))
        self.assertEqual((answer.status, answer.json()), (413, TOO_LARGE))
        # Chunked: read up to the limit, then refused.
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        piece = b" " * (1024 * 1024)
        conn.request("POST", "/api/_test/echo", body=(piece for _ in range(33)), encode_chunked=True,
                     headers={"Transfer-Encoding": "chunked"})
        res = conn.getresponse()
        self.assertEqual((res.status, json.loads(res.read())), (413, TOO_LARGE))
        conn.close()
        # Compressed: the server takes no compressed bodies (the page sends none), so a small
        # bomb is refused unread instead of unpacked.
        bomb = gzip.compress(b" " * (LIMIT + 1024 * 1024))
        answer = request(port, "POST", "/api/_test/echo", body=bomb, headers={"Content-Encoding": "gzip"})
        self.assertEqual((answer.status, answer.json()), (400, BAD_REQUEST))
        # At the limit the body is still read.
        body = b"[1]" + b" " * (LIMIT - 5) + b"  "
        self.assertEqual(len(body), LIMIT)
        answer = request(port, "POST", "/api/_test/echo", body=body)
        self.assertEqual((answer.status, answer.json()), (500, SERVER_ERROR))
        self.assertEqual(self.server.get("/api/health").status, 200)

    def test_a_refused_body_leaves_the_connection_in_step(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        for _ in range(3):
            conn.request("POST", "/api/profile-library", body=b'{"profile": {"name": "x"}}',
                         headers={"Origin": "http://evil.example"})
            res = conn.getresponse()
            self.assertEqual((res.status, json.loads(res.read())["error"]), (403, FOREIGN))
            conn.request("POST", "/api/shutdown", body=b"x" * 100000, headers={"Origin": "null"})
            res = conn.getresponse()
            self.assertEqual(res.status, 403)
            res.read()
            conn.request("GET", "/api/health")
            res = conn.getresponse()
            self.assertEqual(res.status, 200)
            res.read()
        conn.close()

    def test_many_connections_at_once_are_all_answered(self):
        # More than the connections served at once: the rest wait their turn.
        count = 300
        results = []
        lock = threading.Lock()
        start = threading.Barrier(count)

        def one():
            start.wait()
            try:
                status = request(self.server.port, "GET", "/api/health", timeout=120).status
            except OSError as e:
                status = repr(e)
            with lock:
                results.append(status)

        threads = [threading.Thread(target=one) for _ in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [200] * count)


class StrictBodyTest(unittest.TestCase):
    """A strict body that is a non-empty list or text, true or a non-zero number fails as an
    unexpected failure on every strict route; the falsy values count as {}."""

    STRICT_ROUTES = ["/api/connect", "/api/rtu-probe", "/api/network-scan", "/api/unit-scan", "/api/read",
                     "/api/register-scan", "/api/match-values", "/api/poll", "/api/sunspec-scan",
                     "/api/encode-preview", "/api/write", "/api/export/home-assistant",
                     "/api/export/meter-list", "/api/profile-library", "/api/profile-library-backup",
                     "/api/ai-settings", "/api/ai/lookup", "/api/device-catalog-import",
                     "/api/device-catalog-import-loxone"]

    @classmethod
    def setUpClass(cls):
        cls.server = isolated_server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_non_objects_fail_on_every_strict_route(self):
        self.assertEqual(unserved(self.server, self.STRICT_ROUTES), [])
        for path in self.STRICT_ROUTES:
            for body in ("[1]", '["a", {}]', '"text"', "true", "5", "-0.5", "[[]]"):
                with self.subTest(path=path, body=body):
                    answer = self.server.post(path, body)
                    self.assertEqual((answer.status, answer.json()), (500, SERVER_ERROR))
        # The lenient route likewise.
        self.assertEqual(self.server.post("/api/write-mode", "[1]").json(), SERVER_ERROR)

    def test_falsy_bodies_count_as_empty_objects(self):
        for body in ("null", "false", "0", "0.0", '""', "[]", "{}"):
            with self.subTest(body=body):
                answer = self.server.post("/api/read", body)
                self.assertEqual((answer.status, answer.json()["error"]), (400, "IP-Adresse oder Hostname fehlt."))


if __name__ == "__main__":
    unittest.main()
