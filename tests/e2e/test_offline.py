"""The started program stays on this machine: its outgoing services point at loopback, and
an inherited DVMODBUS_ALLOW_PUBLIC does not reach it."""

import http.server
import json
import os
import threading
import unittest
from unittest import mock

from brisel_e2e import REFUSING_URL, SERVICE_URLS, Server


class ToolsHandler(http.server.BaseHTTPRequestHandler):
    """The maker's update server, on loopback: a tools list with a newer version."""
    paths = []

    def do_GET(self):
        ToolsHandler.paths.append(self.path)
        body = json.dumps([{"id": "anderes-tool", "version": "99.0"},
                           {"id": "modbus-brisel", "version": "0.7.1"}]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class OfflineTest(unittest.TestCase):
    def test_services_point_at_loopback_and_public_addresses_stay_refused(self):
        inherited = {"DVMODBUS_ALLOW_PUBLIC": "1", "DVMODBUS_UPDATE_URL": "https://update.example"}
        with mock.patch.dict(os.environ, inherited):
            server = Server()
        try:
            self.assertNotIn("DVMODBUS_ALLOW_PUBLIC", server.env)
            for name in SERVICE_URLS:
                self.assertEqual(server.env[name], REFUSING_URL, name)
            server.start()
            answer = server.get("/api/update-check").json()
            self.assertEqual((answer["checked"], answer["update_available"]), (False, False))
            # Without DVMODBUS_ALLOW_PUBLIC a public address is refused before any traffic.
            read = server.post("/api/read", {"host": "8.8.8.8", "port": 502, "timeout_ms": 300,
                                             "unit_id": 1, "function": 3, "address": 0, "count": 1})
            self.assertEqual((read.status, read.json()["error"]),
                             (400, "Aus Sicherheitsgründen sind nur lokale oder private Zielnetze erlaubt."))
        finally:
            server.stop()

    def test_update_notice_from_a_local_update_server(self):
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ToolsHandler)
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % httpd.server_address[1]
        try:
            with Server(env={"DVMODBUS_UPDATE_URL": base + "/"}) as server:
                answer = server.get("/api/update-check").json()
            self.assertEqual(answer, {"ok": True, "checked": True, "current": "0.6.0", "latest": "0.7.1",
                                      "update_available": True,
                                      "download_url": base + "/tools/modbus-brisel/#download"})
            self.assertEqual(ToolsHandler.paths, ["/data/tools.json"])
        finally:
            httpd.shutdown()
            httpd.server_close()


if __name__ == "__main__":
    unittest.main()
