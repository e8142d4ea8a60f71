"""The AI register research route end to end: the built program on 127.0.0.1 with both
provider addresses pointed at a local scripted service, keys stored through the settings
route. Nothing leaves the machine."""

import http.server
import json
import threading
import unittest

from brisel_e2e import Server, free_port

ANTHROPIC_KEY = "sk-ant-api03-E2ELOOKUPKEY-987654"
GEMINI_KEY = "AIzaE2EGEMINIKEY-123456"


class FakeService:
    """Records every POST and answers with the scripted (status, body) pairs in order."""

    def __init__(self):
        self.requests = []
        self.script = []
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                fake.requests.append({"path": self.path, "headers": dict(self.headers),
                                      "body": json.loads(body)})
                status, answer = fake.script.pop(0) if fake.script else (500, "")
                data = answer.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def suggestions(n):
    return json.dumps({"device_identified": True, "general_notes": "Aus dem Handbuch.",
                       "warnings": ["Adressen prüfen"],
                       "points": [{"name": "P%d" % i, "quantity_kind": "power", "data_type": "int32",
                                   "order": "CDAB", "confidence": "hoch", "address": i}
                                  for i in range(n)]})


def anthropic_answer(text):
    return json.dumps({"type": "message", "role": "assistant",
                       "content": [{"type": "server_tool_use", "id": "s1", "name": "web_search",
                                    "input": {"query": "x"}},
                                   {"type": "text", "text": text}]})


def gemini_answer(text):
    return json.dumps({"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}}]})


class AiLookupRouteTest(unittest.TestCase):
    def setUp(self):
        self.fake = FakeService()
        self.server = Server(env={"DVMODBUS_ANTHROPIC_URL": self.fake.url,
                                  "DVMODBUS_GEMINI_URL": self.fake.url,
                                  "DVMODBUS_UPDATE_URL": "http://127.0.0.1:%d" % free_port()}).start()

    def tearDown(self):
        self.server.kill()
        log = self.server.output()
        self.server.stop()
        self.fake.close()
        self.assertNotIn(b"E2ELOOKUPKEY", log)
        self.assertNotIn(b"E2EGEMINIKEY", log)

    def lookup(self, body):
        answer = self.server.post("/api/ai/lookup", body, timeout=60)
        self.assertNotIn(b"E2ELOOKUPKEY", answer.body)
        self.assertNotIn(b"E2EGEMINIKEY", answer.body)
        return answer.status, answer.json()

    def settings(self, **changes):
        self.assertEqual(self.server.post("/api/ai-settings", changes).status, 200)

    def test_refusals_before_any_request(self):
        need_device = (400, {"ok": False, "error": "Bitte zuerst Hersteller oder Modell angeben."})
        for body in ({}, "null", {"firmware": "1.0", "quantity": "Leistung"},
                     {"manufacturer": "  ", "model": None}):
            self.assertEqual(self.lookup(body), need_device, body)
        self.assertEqual(self.lookup({"manufacturer": "ACME"}),
                         (400, {"ok": False, "error": "Kein Anthropic-API-Schlüssel hinterlegt. "
                                "Bitte zuerst in den KI-Einstellungen ergänzen."}))
        self.settings(gemini_api_key=GEMINI_KEY)
        self.assertEqual(self.lookup({"model": "EM 3"})[1]["error"],
                         "Kein Anthropic-API-Schlüssel hinterlegt. Bitte zuerst in den KI-Einstellungen ergänzen.")
        self.settings(anthropic_api_key=ANTHROPIC_KEY, gemini_api_key=None, provider="gemini")
        self.assertEqual(self.lookup({"model": "EM 3"}),
                         (400, {"ok": False, "error": "Kein Google Gemini-API-Schlüssel hinterlegt. "
                                "Bitte zuerst in den KI-Einstellungen ergänzen."}))
        self.assertEqual(self.lookup([1])[0], 500)
        self.assertEqual(self.fake.requests, [])

    def test_anthropic_device_and_quantity_lookups(self):
        self.settings(anthropic_api_key=ANTHROPIC_KEY)
        self.fake.script = [(200, anthropic_answer(suggestions(15)))]
        status, answer = self.lookup({"manufacturer": " ACME ", "model": 3, "quantity": "   "})
        self.assertEqual(status, 200, answer)
        self.assertEqual(list(answer), ["ok", "provider", "device_identified", "general_notes",
                                        "warnings", "points"])
        self.assertEqual((answer["ok"], answer["provider"]), (True, "anthropic"))
        self.assertEqual([p["name"] for p in answer["points"]], ["P%d" % i for i in range(12)])
        self.assertEqual(answer["points"][0]["order"], "CDAB")
        request = self.fake.requests[0]
        self.assertEqual(request["path"], "/v1/messages")
        self.assertEqual(request["headers"]["x-api-key"], ANTHROPIC_KEY)
        prompt = request["body"]["messages"][0]["content"]
        self.assertTrue(prompt.startswith("Du hilfst bei der Inbetriebnahme eines Modbus-Geräts. "
                                          "Gerät: Hersteller: ACME, Modell: 3.\n\nSuche nach den wichtigsten"))

        self.fake.script = [(200, anthropic_answer(suggestions(1)))]
        status, answer = self.lookup({"manufacturer": "ACME", "quantity": " Wirkleistung L1 "})
        self.assertEqual(status, 200, answer)
        prompt = self.fake.requests[1]["body"]["messages"][0]["content"]
        self.assertIn('\nSuche gezielt nach dem Modbus-Register für die Grösse "Wirkleistung L1" bei diesem Gerät.', prompt)

        self.fake.script = [(500, json.dumps({"type": "error", "error": {
            "type": "api_error", "message": "bad key " + ANTHROPIC_KEY}}))]
        self.assertEqual(self.lookup({"model": "EM 3"}),
                         (502, {"ok": False, "error": "Anthropic-API-Fehler: bad key *** (HTTP 500)"}))
        self.fake.script = [(429, "{}")]
        self.assertEqual(self.lookup({"model": "EM 3"})[0], 503)

    def test_gemini_lookup(self):
        self.settings(gemini_api_key=GEMINI_KEY, provider="gemini")
        self.fake.script = [(200, gemini_answer("Recherche-Ergebnis")), (200, gemini_answer(suggestions(15)))]
        status, answer = self.lookup({"manufacturer": "ACME", "model": "EM 3", "firmware": "2.1"})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["provider"], "gemini")
        self.assertEqual(len(answer["points"]), 12)
        self.assertEqual(len(self.fake.requests), 2)
        for r in self.fake.requests:
            self.assertEqual(r["path"], "/v1beta/models/gemini-flash-latest:generateContent")
            self.assertEqual(r["headers"]["x-goog-api-key"], GEMINI_KEY)
        self.assertEqual(self.fake.requests[1]["body"]["contents"][1]["parts"][0]["text"], "Recherche-Ergebnis")

        self.fake.script = [(403, json.dumps({"error": {"code": 403, "message": "denied"}}))]
        self.assertEqual(self.lookup({"model": "EM 3", "quantity": "Energie"}),
                         (502, {"ok": False, "error": "Google-Gemini-API-Schlüssel ist ungültig."}))
        self.assertEqual(len(self.fake.requests), 3)


if __name__ == "__main__":
    unittest.main()
