"""Bad input on every route of the built program: each field of each request body replaced
by values of the wrong type, huge and negative numbers, NaN-like texts, deep nesting and very
long texts, and every body over the size limit. Every answer is the JSON envelope (no crash,
no answer without it), the server keeps serving, and a refused request changes nothing that
is stored. Device routes aim at the program's demo device on a loopback port, the network
scan at 127.0.0.1/32 only; no serial device is named that could exist."""

import json
import unittest

from brisel_e2e import free_port, request
from security_e2e import BAD_REQUEST, SERVER_ERROR, isolated_server

LIMIT = 32 * 1024 * 1024
TOO_LARGE = {"ok": False, "error": "Anfrage zu gross."}
# 414: a request line beyond the HTTP library's limit, answered with the envelope too.
STATUSES = {400, 403, 404, 413, 414, 428, 500, 502, 503, 504}

# Values put into every field: wrong types, huge and negative numbers, NaN-like texts, long
# texts, control characters and nesting just within what the server reads.
HOSTILE = [
    None, True, "", "abc", [], [1, "a"], {"a": {"b": []}},
    -1, 2 ** 31, 2 ** 64, -10 ** 30, 1.5, 1e308, -1e308,
    "NaN", "Infinity", "-inf", "1e400", "0x10", "1,5",
    "x" * 100000, "9" * 5000, "\u0000\u001f", json.loads("[" * 60 + "1" + "]" * 60),
]
# Python's NaN and infinities make the body invalid JSON: refused before any field is read.
INVALID_JSON = [float("nan"), float("inf"), float("-inf")]
DEEP = "[" * 5000 + "]" * 5000  # beyond the nesting the server reads: refused at parse time

# Where a wrong-typed field ends in the generic 500 by design: a `connection` key that is no
# object holds no connection object; the encoding preview's numbers that are no numbers, and
# values that its data type cannot represent.
GENERIC_500 = {("*", ("connection",))} | {("/api/encode-preview", (key,))
                                          for key in ("value", "function", "scale", "offset", "length")}
# Bodies read leniently: anything that is not JSON counts as an empty object.
LENIENT = {"/api/write-mode", "/api/demo-device"}


def fields(document, prefix=(), depth=3):
    """The paths of every field of `document`: keys of objects, and of the first element of
    lists, down to `depth` levels."""
    paths = []
    if depth == 0:
        return paths
    if isinstance(document, dict):
        for key, value in document.items():
            paths.append(prefix + (key,))
            paths += fields(value, prefix + (key,), depth - 1)
    elif isinstance(document, list) and document and isinstance(document[0], dict):
        paths += fields(document[0], prefix + (0,), depth)
    return paths


def replaced(document, path, value):
    """A copy of `document` with `value` at `path`."""
    copy = json.loads(json.dumps(document))
    holder = copy
    for key in path[:-1]:
        holder = holder[key]
    holder[path[-1]] = value
    return copy


def point(**extra):
    p = {"id": "p1", "name": "Spannung L1", "function": 3, "address": 0, "unit_id": 1, "data_type": "float32",
         "order": "ABCD", "scale": 1, "offset": 0, "unit": "V", "quantity_kind": "voltage", "length": 2,
         "read_start": 0, "read_count": 2, "value_offset": 0}
    p.update(extra)
    return p


def profile(name):
    return {"schema": "dravik-modbus-profile", "schema_version": 1, "profile": {"name": name},
            "points": [{"address": 0, "data_type": "uint16"}]}


def catalog_entry():
    return {"schema": "dravik-device-catalog-entry", "schema_version": 1, "manufacturer": "Acme",
            "model": "Sweep 1", "device_type": "meter", "verified": False, "aliases": ["S1"],
            "points": [{"name": "Leistung", "function": 3, "address": 10, "data_type": "int16", "order": "AB",
                        "scale": 1, "unit": "W", "quantity_kind": "power", "confidence": "mittel"}]}


LOXONE = ('<Modbus Title="Acme Sweep"><ModbusCmd Title="P" ModbusAddress="1" SourceValHigh="10" '
          'DestValHigh="10" Unit="W"/></Modbus>')


class BadInputSweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo_port = free_port()
        cls.server = isolated_server({"DVMODBUS_DEMO": "1", "DVMODBUS_DEMO_PORT": str(cls.demo_port)}).start()
        s = cls.server
        assert s.post("/api/profile-library", {"profile": profile("Bleibt"), "id": "bleibt"}).status == 200
        assert s.post("/api/ai-settings", {"provider": "anthropic",
                                           "anthropic_api_key": "sk-bleibt-1234567890"}).status == 200

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def device(self, **extra):
        d = {"transport": "tcp", "host": "127.0.0.1", "port": self.demo_port, "timeout_ms": 300, "wait_ms": 0}
        d.update(extra)
        return d

    def routes(self):
        """(path, base body, state-changing): a body each route accepts, whose every field
        the sweep replaces in turn."""
        d = self.device
        return [
            ("/api/connect", d(unit_id=1, address=0, function=3), False),
            ("/api/rtu-probe", {"serial_port": "/dev/brisel-no-such-port", "baudrate": 9600, "data_format": "8N1",
                                "unit_id": 1, "function": 3, "address": 0, "timeout_ms": 100,
                                "auto_timeout": False, "fresh": True}, False),
            ("/api/network-scan", {"cidr": "127.0.0.1/32", "port": self.demo_port, "timeout_ms": 100, "workers": 2,
                                   "verify_modbus": True, "resolve_names": False}, False),
            ("/api/unit-scan", d(start_id=1, end_id=2, function=3, address=0, delay_ms=0,
                                 reconnect_each=False), False),
            ("/api/read", d(unit_id=1, function=3, address=0, count=4), False),
            ("/api/read", {"connection": d(), "unit_id": 1, "function": 3, "address": 0, "count": 4}, False),
            ("/api/register-scan", d(unit_id=1, function=3, start_address=0, end_address=8, delay_ms=0,
                                     capture_end_address=8), False),
            ("/api/match-values", {"registers": [17254, 0, 1, 2], "expected_value": 230, "tolerance_percent": 2,
                                   "start_address": 0, "custom_factor": 10, "limit": 5, "type_mode": "auto",
                                   "quantity_kind": "voltage"}, False),
            ("/api/poll", {"connection": d(), "points": [point(), point(id="p2", data_type="string", length=2)]},
             False),
            ("/api/sunspec-scan", d(unit_id=2), False),
            ("/api/encode-preview", {"value": 12.5, "data_type": "float32", "order": "ABCD", "function": 16,
                                     "scale": 1, "offset": 0, "length": 2}, False),
            ("/api/write", d(unit_id=1, function=6, address=1000, value=7, data_type="uint16", order="AB",
                             scale=1, offset=0, length=1, confirmed=True), False),
            ("/api/write-block", d(unit_id=1, function=16, address=1000, values=[1, "0x0002"], data_type="uint16",
                                   order="AB", preview=False, confirmed=True), False),
            ("/api/mask-write", d(unit_id=1, address=1000, and_mask="0x00F2", or_mask=37, preview=False,
                                  confirmed=True), False),
            ("/api/read-write", d(unit_id=1, write_address=1000, values=[1], read_address=1000, read_count=1,
                                  confirmed=True), False),
            ("/api/raw-request", d(unit_id=1, function=3, data="00 00 00 01", confirmed=True), False),
            ("/api/diagnostic-function", d(unit_id=1, function=8, sub_function=0, data="A5 37", confirmed=True),
             False),
            ("/api/function-check", d(unit_id=1), False),
            ("/api/export/home-assistant", {"connection": d(), "points": [point()], "scan_interval": 5}, False),
            ("/api/export/meter-list", {"connection": d(), "points": [point()], "values": {"p1": 230.1}}, False),
            ("/api/profile-library", {"profile": profile("Neu"), "id": "neu"}, True),
            ("/api/profile-library-backup", {"backup": {"schema": "dravik-modbus-profile-backup",
                                                        "profiles": [{"id": "b1", "payload": profile("B")}]}},
             True),
            ("/api/ai-settings", {"provider": "gemini", "anthropic_api_key": "sk-neu-1234567890",
                                  "gemini_api_key": "g-neu-1234567890"}, True),
            ("/api/ai/lookup", {"provider": "anthropic", "manufacturer": "Acme", "model": "X", "firmware": "1",
                                "quantity": ""}, False),
            ("/api/device-catalog-import", {"data": catalog_entry()}, True),
            ("/api/device-catalog-import-loxone", {"xml": LOXONE, "filename": "sweep.xml"}, True),
            ("/api/write-mode", {"enabled": False}, True),
            ("/api/demo-device", {"enabled": True}, True),
        ]

    def state(self):
        s = self.server
        return {
            "profiles": s.get("/api/profile-library-backup").json()["backup"]["profiles"],
            "catalog": s.get("/api/device-catalog").json()["entries"],
            "ai": s.get("/api/ai-settings").json(),
        }

    def check_envelope(self, answer):
        """The answer is JSON: ok true with 200, or the envelope with a German message."""
        self.assertIn("application/json", answer.headers.get("content-type", ""))
        body = answer.json()
        if answer.status == 200:
            self.assertIs(body.get("ok"), True)
            return body
        self.assertIn(answer.status, STATUSES)
        self.assertEqual(set(body), {"ok", "error"})
        self.assertIs(body["ok"], False)
        self.assertIsInstance(body["error"], str)
        self.assertTrue(body["error"].strip())
        return body

    def assertStillServing(self):
        self.assertIsNone(self.server.process.poll(), "the server ended")
        self.assertEqual(self.server.get("/api/health").status, 200)
        error_lines = [line.decode("utf-8", "replace") for line in self.server.stderr_lines]
        reports = [line for line in error_lines if "Sanitizer" in line or "runtime error" in line]
        self.assertEqual(reports, [])

    def send(self, path, text):
        return self.server.post(path, text, headers={"Content-Type": "application/json"}, timeout=120)

    def test_every_field_of_every_route(self):
        s = self.server
        self.assertEqual(s.post("/api/write-mode", {"enabled": True}).status, 200)
        generic = []
        for path, base, changes_state in self.routes():
            before = self.state()
            for field in fields(base):
                for value in HOSTILE + (INVALID_JSON if field == fields(base)[0] else []):
                    if path == "/api/network-scan" and field == ("cidr",) and isinstance(value, (int, float)):
                        continue  # a number can be read as an IPv4 address: never scan beyond loopback
                    text = json.dumps(replaced(base, field, value))
                    with self.subTest(path=path, field=field, value=repr(value)[:40]):
                        answer = self.send(path, text)
                        got = self.check_envelope(answer)
                        if any(value is v for v in INVALID_JSON) and path not in LENIENT:
                            self.assertEqual((answer.status, got), (400, BAD_REQUEST))
                        if answer.status == 500:
                            self.assertEqual(got, SERVER_ERROR)
                            if ("*", field) not in GENERIC_500 and (path, field) not in GENERIC_500:
                                generic.append((path, field, repr(value)[:40]))
                        if changes_state and answer.status != 200:
                            self.assertEqual(self.state(), before)
                        if changes_state and answer.status == 200:
                            before = self.state()
                        if path == "/api/demo-device":
                            s.post("/api/demo-device", {"enabled": True})
                        if path == "/api/write-mode":
                            s.post("/api/write-mode", {"enabled": True})
            # A field nested far too deep is refused before the operation runs.
            for field in fields(base):
                text = json.dumps(replaced(base, field, "__DEEP__")).replace('"__DEEP__"', DEEP)
                with self.subTest(path=path, field=field, value="deep"):
                    answer = self.send(path, text)
                    if path in LENIENT:
                        self.assertEqual(answer.status, 200)
                    else:
                        self.assertEqual((answer.status, answer.json()), (400, BAD_REQUEST))
            if not changes_state:
                self.assertEqual(self.state(), before, path)
            self.assertStillServing()
        s.post("/api/write-mode", {"enabled": False})
        self.assertEqual(generic, [], "object bodies answered with the generic 500")

    def test_every_body_over_the_limit(self):
        before = self.state()
        oversized = b" " * (LIMIT + 1)
        paths = sorted({path for path, _, _ in self.routes()} | {"/api/shutdown"})
        for path in paths:
            with self.subTest(path=path):
                answer = request(self.server.port, "POST", path, body=oversized, timeout=120)
                if path == "/api/shutdown":  # takes no body: refused by size all the same
                    self.assertEqual(answer.status, 413)
                self.assertEqual((answer.status, answer.json()), (413, TOO_LARGE))
        self.assertEqual(self.state(), before)
        self.assertStillServing()

    def test_query_and_path_values(self):
        s = self.server
        before = self.state()
        texts = ["", "%00", "%ff%fe", "x" * 20000, "%25", "'%20OR%201=1--", "%5C..%2F..%2Fetc", "%E2%80%AE", "*",
                 "_", "%"]
        for text in texts:
            for path in ("/api/profile-library?q=%s" % text,
                         "/api/device-catalog?q=%s&type=%s&status=%s" % (text, text, text),
                         "/api/profile-library/%s" % text, "/api/device-catalog/%s" % text):
                for method in ("GET", "DELETE"):
                    if method == "DELETE" and "?" in path:
                        continue
                    with self.subTest(method=method, path=path[:60]):
                        answer = request(s.port, method, path)
                        self.check_envelope(answer)
                        if answer.status != 200:
                            self.assertEqual(self.state(), before)
                        before = self.state()  # a DELETE of an id that exists removes it
        self.assertStillServing()


if __name__ == "__main__":
    unittest.main()
