"""The application shell end to end: the built programs on 127.0.0.1, their exit statuses,
the route layer's answers, the single-instance rule and the browser opener."""

import http.client
import http.server
import os
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from brisel_e2e import CONSOLE, LAUNCHER, Server, free_port, program_env, request

HEADERS = {"cache-control": "no-store", "x-content-type-options": "nosniff", "x-frame-options": "DENY"}


def fake_opener(folder):
    """An xdg-open first on PATH that records its arguments instead of opening a browser."""
    log = os.path.join(folder, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n")
    os.chmod(script, stat.S_IRWXU)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}
    return env, log


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class ServerRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assertHeaders(self, answer):
        for name, value in HEADERS.items():
            self.assertEqual(answer.headers.get(name), value, name)

    def test_health(self):
        answer = self.server.get("/api/health")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.json(), {"ok": True, "service": "Zelta Modbus Brisel",
                                         "version": "0.6.0", "read_only": True})
        self.assertHeaders(answer)

    def test_page_and_static_files(self):
        page = self.server.get("/")
        self.assertEqual(page.status, 200)
        self.assertIn(b"Version 0.6.0", page.body)
        self.assertHeaders(page)
        script = self.server.get("/static/app.js")
        self.assertEqual(script.status, 200)
        self.assertTrue(script.headers["content-type"].startswith("text/javascript"))
        for path in ("/static/../templates/index.html", "/static/%2e%2e/templates/index.html",
                     "/static/..%2f..%2fCMakeCache.txt", "/static//etc/passwd", "/static/nope.js"):
            answer = self.server.get(path)
            self.assertEqual(answer.status, 404, path)
            self.assertHeaders(answer)

    def test_invalid_strict_body(self):
        for body in ("", "{", "nicht json"):
            answer = self.server.post("/api/_test/echo", body)
            self.assertEqual(answer.status, 400, body)
            self.assertEqual(answer.json(), {"ok": False, "error": "Ungültige Anfrage."})
            self.assertHeaders(answer)
        self.assertEqual(self.server.post("/api/_test/echo", "null").json()["body"], {})

    def test_unknown_path_and_wrong_method(self):
        answer = self.server.get("/api/shutdown")
        self.assertEqual(answer.status, 405)
        self.assertHeaders(answer)
        answer = request(self.server.port, "DELETE", "/api/health")
        self.assertEqual(answer.status, 405)
        answer = self.server.get("/api/gibt-es-nicht")
        self.assertEqual(answer.status, 404)
        self.assertHeaders(answer)

    def test_foreign_host_is_refused(self):
        answer = self.server.get("/api/health", headers={"Host": "rebind.example:%d" % self.server.port})
        self.assertEqual(answer.status, 403)
        self.assertEqual(answer.json()["error"], "Zugriff nur über 127.0.0.1 oder localhost erlaubt.")
        self.assertHeaders(answer)

    def test_shutdown_refused_for_foreign_origin_and_peer(self):
        answer = self.server.post("/api/shutdown", headers={"Origin": "http://evil.example"})
        self.assertEqual(answer.status, 403)
        self.assertEqual(answer.json(), {"ok": False, "error": "Beenden ist nur lokal erlaubt."})
        self.assertHeaders(answer)
        # A caller from another loopback address is no local caller of this server.
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10,
                                          source_address=("127.0.0.2", 0))
        conn.request("POST", "/api/shutdown", body=b"", headers={"Content-Length": "0"})
        res = conn.getresponse()
        self.assertEqual(res.status, 403)
        res.read()
        conn.close()
        # The program ends 0.3 s after an accepted request; that a refused one never asks for
        # it is shown by AppTest.RefusedShutdownDoesNotEndTheProgram on the shutdown function.
        self.assertEqual(self.server.get("/api/health").status, 200)


class LifecycleTest(unittest.TestCase):
    def test_shutdown_ends_the_process_with_status_0(self):
        server = Server().start()
        try:
            asked = time.time()  # before the request: the exit comes 0.3 s after it is handled
            answer = server.post("/api/shutdown", headers={"Origin": "http://127.0.0.1:%d" % server.port})
            self.assertEqual(answer.status, 200)
            self.assertEqual(answer.json(), {"ok": True, "message": "Der lokale Server wird beendet."})
            status = server.process.wait(timeout=10)
            self.assertEqual(status, 0)
            self.assertGreater(time.time() - asked, 0.2)
        finally:
            server.stop()

    def test_second_console_start_ends_with_status_2(self):
        with Server() as first:
            second = subprocess.run([CONSOLE], env=first.env, capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 2)
            self.assertEqual(second.stdout.decode("utf-8").split("\n")[:4], [
                "",
                "Port %d ist bereits belegt." % first.port,
                "Wahrscheinlich läuft noch eine ältere Version des Zelta Modbus Brisel.",
                "Bitte das alte Konsolenfenster mit Strg+C beenden und erneut starten.",
            ])
            self.assertEqual(first.get("/api/health").status, 200)

    def test_console_start_opens_the_browser_unless_suppressed(self):
        with tempfile.TemporaryDirectory() as folder:
            path_env, log = fake_opener(folder)
            # The suppressed start runs first: by the time the later start has opened its
            # browser, a timer of the first would have fired too.
            with Server(env=dict(path_env, DVMODBUS_NO_BROWSER="1")), \
                    Server(env=dict(path_env, DVMODBUS_NO_BROWSER="true")) as opening:
                expected = "http://127.0.0.1:%d\n" % opening.port
                deadline = time.time() + 30
                while expected not in read(log) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertEqual(read(log), expected)


class WindowedStartTest(unittest.TestCase):
    def run_launcher(self, env, timeout=30, close_streams=False):
        full = program_env(env)
        kwargs = {}
        if close_streams:
            kwargs["preexec_fn"] = lambda: (os.close(1), os.close(2))
            return subprocess.Popen([LAUNCHER], env=full, **kwargs)
        return subprocess.run([LAUNCHER], env=full, capture_output=True, timeout=timeout)

    def test_running_instance_only_opens_the_browser(self):
        with tempfile.TemporaryDirectory() as folder, Server() as server:
            path_env, log = fake_opener(folder)
            result = self.run_launcher(dict(path_env, DVMODBUS_PORT=str(server.port)))
            self.assertEqual(result.returncode, 0)
            self.assertEqual(read(log), "http://127.0.0.1:%d\n" % server.port)

    def test_foreign_program_on_the_port(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            mode = "404"

            def do_GET(self):
                if Handler.mode == "404":
                    self.send_error(404)
                    return
                body = b"<html>hallo</html>" if Handler.mode == "html" else b'{"service": "Anderer Dienst"}'
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        port = httpd.server_address[1]
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        try:
            with tempfile.TemporaryDirectory() as folder:
                path_env, log = fake_opener(folder)
                for mode in ("404", "html", "json"):
                    Handler.mode = mode
                    result = self.run_launcher(dict(path_env, DVMODBUS_PORT=str(port)))
                    self.assertEqual(result.returncode, 2, mode)
                    self.assertEqual(result.stderr.decode("utf-8").split("\n")[:2], [
                        "Port %d ist von einem anderen Programm belegt." % port,
                        "Der Zelta Modbus Brisel kann nicht starten."], mode)
                self.assertEqual(read(log), "")
        finally:
            httpd.shutdown()
            httpd.server_close()

    def test_silent_program_on_the_port(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)  # accepts connections, never answers
        try:
            port = listener.getsockname()[1]
            started = time.time()
            result = self.run_launcher({"DVMODBUS_PORT": str(port)})
            self.assertEqual(result.returncode, 2)
            self.assertGreaterEqual(time.time() - started, 1.5)
        finally:
            listener.close()

    def test_invalid_port_ends_with_status_1(self):
        result = self.run_launcher({"DVMODBUS_PORT": "abc"})
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.decode("utf-8").startswith(
            "Der Zelta Modbus Brisel konnte nicht gestartet werden:\n"))

    def test_missing_streams_go_to_the_log_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path_env, log = fake_opener(folder)
            port = free_port()
            app_data = os.path.join(folder, "appdata")
            env = dict(path_env, DVMODBUS_PORT=str(port), LOCALAPPDATA=app_data,
                       DVMODBUS_DATA_DIR=os.path.join(folder, "data"))
            process = self.run_launcher(env, close_streams=True)
            try:
                deadline = time.time() + 30
                while time.time() < deadline:
                    try:
                        if request(port, "GET", "/api/health", timeout=2).status == 200:
                            break
                    except OSError:
                        time.sleep(0.05)
                log_file = os.path.join(app_data, "Dravik", "ModbusBrisel", "brisel.log")
                opened = "http://127.0.0.1:%d\n" % port
                while time.time() < deadline and ("GET /api/health" not in read(log_file) or read(log) != opened):
                    time.sleep(0.05)
                self.assertIn("GET /api/health", read(log_file))
                self.assertEqual(read(log), opened)
            finally:
                process.kill()
                process.wait()

    def test_present_streams_create_no_log_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            app_data = os.path.join(folder, "appdata")
            self.run_launcher({"DVMODBUS_PORT": "abc", "LOCALAPPDATA": app_data})
            self.assertFalse(os.path.exists(app_data))


if __name__ == "__main__":
    unittest.main()
