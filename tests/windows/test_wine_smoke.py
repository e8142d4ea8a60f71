"""The Windows programs under Wine (Debian's wine64), in a fresh Wine prefix of their own:
the console start serves health, page, profiles, Modbus TCP and Modbus RTU reads (the RTU
device on a pseudo-terminal behind a COM port of the prefix), HTTPS through the system's
client (a trusted and an unknown certificate) and a protected AI key, and ends with status 0 on /api/shutdown; the
windowed start writes brisel.log (also the trace of a failed start) and a second start only
opens the browser. Everything stays on loopback.

BRISEL_WINDOWS_DIR names the folder with brisel.exe, brisel_launcher.exe and the program
files (default build/windows). Without Wine or the programs the tests are skipped with the
reason (ctest shows them as skipped)."""

import glob
import hashlib
import http.server
import json
import os
import shutil
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from brisel_e2e import PymodbusPeer, SERVICE_URLS, REFUSING_URL, free_port, request  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WINDOWS_DIR = os.path.abspath(os.environ.get("BRISEL_WINDOWS_DIR", os.path.join(ROOT, "build", "windows")))
WINE = next((p for p in (shutil.which("wine64"), "/usr/lib/wine/wine64", shutil.which("wine")) if p and os.path.exists(p)), None)
SKIP_EXIT = 77
START_TIMEOUT = 180  # the first start in a fresh prefix sets Wine up


def missing():
    if WINE is None:
        return "Wine (Debian-Paket wine64) ist nicht installiert: Wine-Test übersprungen."
    if shutil.which("openssl") is None:
        return "openssl (Debian-Paket openssl) ist nicht installiert: Wine-Test übersprungen."
    for name in ("brisel.exe", "brisel_launcher.exe"):
        if not os.path.exists(os.path.join(WINDOWS_DIR, name)):
            return "%s fehlt in %s (scripts/build_windows.sh): Wine-Test übersprungen." % (name, WINDOWS_DIR)
    return None


def wait_for(condition, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def healthy(port):
    try:
        return request(port, "GET", "/api/health", timeout=5).status == 200
    except OSError:
        return False


def profile_doc(name):
    return {"schema": "dravik-modbus-profile", "schema_version": 1,
            "profile": {"name": name, "manufacturer": "Acme", "model": "EM 3"},
            "points": [{"address": 0, "data_type": "uint16"}]}


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    """The maker's update server or an AI service, on loopback: records every request and
    answers with a tools list that names a newer version of the tool."""

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        self.server.requests.append((self.command, self.path))
        body = json.dumps([{"id": "modbus-brisel", "version": "99.1"}]).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def make_certificate(folder, name):
    """A self-signed certificate for 127.0.0.1 that can serve as its own root. The address is
    its common name and not an alternative name: Wine's WinHTTP matches an address only
    against the common name."""
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,digitalSignature,keyEncipherment"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return cert, key


def https_service(cert, key):
    """A ServiceHandler server over TLS on a free loopback port, serving on a thread."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ServiceHandler)
    server.requests = []
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    server.url = "https://127.0.0.1:%d" % server.server_address[1]
    return server


@unittest.skipIf(missing(), missing())
class WineSmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="brisel-wine-")
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        # A browser stand-in: Wine's winebrowser hands http addresses to xdg-open.
        cls.opened = os.path.join(cls.folder.name, "opened.txt")
        opener = os.path.join(cls.folder.name, "bin", "xdg-open")
        os.makedirs(os.path.dirname(opener))
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + cls.opened + "'\n")
        os.chmod(opener, stat.S_IRWXU)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DVMODBUS_", "WINE", "DISPLAY", "WAYLAND"))}
        env.update({name: REFUSING_URL for name in SERVICE_URLS})
        env.update({
            "WINEPREFIX": cls.prefix,
            "WINEDEBUG": "-all",
            # No Mono or Gecko set-up dialogs: the programs need neither.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "PATH": os.path.dirname(opener) + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        })
        cls.env = env
        subprocess.run([WINE, "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        # Certificates for the HTTPS services: "trusted" becomes a root of the prefix's user
        # (what an installed root is on Windows), "foreign" is known to nobody.
        cls.trusted = make_certificate(cls.folder.name, "trusted")
        cls.foreign = make_certificate(cls.folder.name, "foreign")
        with open(cls.trusted[0]) as f:
            der = ssl.PEM_cert_to_DER_cert(f.read())
        # The stored form of a certificate: property 32 (the certificate), encoding 1, length, DER.
        blob = struct.pack("<III", 32, 1, len(der)) + der
        key = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
        subprocess.run([WINE, "reg", "add", key + hashlib.sha1(der).hexdigest().upper(), "/v", "Blob",
                        "/t", "REG_BINARY", "/d", blob.hex(), "/f"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=True)

    @classmethod
    def tearDownClass(cls):
        server = os.path.join(os.path.dirname(os.path.realpath(WINE)), "wineserver")
        subprocess.run([server if os.path.exists(server) else "wineserver", "-k"], env=cls.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        cls.folder.cleanup()

    def app_dir(self):
        """The program's folder under %LOCALAPPDATA% of the prefix's user."""
        found = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local",
                                       "Dravik", "ModbusBrisel"))
        return found[0] if found else None

    def start(self, program, port, **kwargs):
        env = dict(self.env, DVMODBUS_PORT=str(port), **kwargs.pop("env", {}))
        return subprocess.Popen([WINE, os.path.join(WINDOWS_DIR, program)], env=env, cwd=WINDOWS_DIR, **kwargs)

    def serial_link(self, device):
        """COM7 of the prefix: Wine opens \\.\COM7 through the link dosdevices/com7."""
        link = os.path.join(self.prefix, "dosdevices", "com7")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(device, link)
        return "COM7"

    def test_1_console_start(self):
        port = free_port()
        origin = {"Origin": "http://127.0.0.1:%d" % port}
        updates, anthropic = https_service(*self.trusted), https_service(*self.foreign)
        for service in (updates, anthropic):
            self.addCleanup(service.server_close)
            self.addCleanup(service.shutdown)
        services = {"DVMODBUS_NO_BROWSER": "1", "DVMODBUS_UPDATE_URL": updates.url + "/",
                    "DVMODBUS_ANTHROPIC_URL": anthropic.url}
        process = self.start("brisel.exe", port, env=services, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: healthy(port) or process.poll() is not None, START_TIMEOUT, "/api/health")
            self.assertIsNone(process.poll(), "brisel.exe ended early")
            health = request(port, "GET", "/api/health").json()
            self.assertEqual(health["service"], "Zelta Modbus Brisel")

            page = request(port, "GET", "/")
            self.assertEqual(page.status, 200)
            self.assertIn("text/html", page.headers["content-type"])
            self.assertIn(b"<html", page.body.lower())

            saved = request(port, "POST", "/api/profile-library",
                            {"profile": profile_doc("Zähler Süd"), "id": "sued"}, headers=origin)
            self.assertEqual(saved.status, 200, saved.body)
            got = request(port, "GET", "/api/profile-library/sued").json()
            self.assertEqual(got["payload"]["profile"]["name"], "Zähler Süd")
            database = os.path.join(self.app_dir() or "-", "profiles.sqlite3")
            self.assertTrue(os.path.exists(database), "no database under %LOCALAPPDATA%")

            with PymodbusPeer("tcp") as peer:
                read = request(port, "POST", "/api/read",
                               {"unit_id": 1, "function": 3, "address": 10, "count": 4,
                                "connection": peer.connection(3000)}, headers=origin, timeout=60)
                self.assertEqual(read.status, 200, read.body)
                self.assertEqual(read.json()["values"], [1010, 1011, 1012, 1013])

            # Modbus RTU on a serial port: Wine's serial driver on a pseudo-terminal.
            with PymodbusPeer("serial") as peer:
                connection = dict(peer.connection(3000), serial_port=self.serial_link(peer.where))
                for function, values in ((3, [1010, 1011, 1012, 1013]), (4, [3010, 3011, 3012, 3013])):
                    read = request(port, "POST", "/api/read",
                                   {"unit_id": 1, "function": function, "address": 10, "count": 4,
                                    "connection": connection}, headers=origin, timeout=60)
                    self.assertEqual(read.status, 200, read.body)
                    self.assertEqual(read.json()["values"], values)
                # A unit that does not answer (the read time-out of the port) and a COM port without a device.
                failures = ((9, {"timeout_ms": 500}, 502, "Keine Antwort vom Gerät innerhalb von 0.5 s."),
                            (1, {"serial_port": "COM8"}, 503, "Schnittstelle lässt sich nicht öffnen."))
                for unit, changes, status, text in failures:
                    read = request(port, "POST", "/api/read",
                                   {"unit_id": unit, "function": 3, "address": 10, "count": 4,
                                    "connection": dict(connection, **changes)}, headers=origin, timeout=60)
                    self.assertEqual(read.status, status, read.body)
                    self.assertIn(text, read.json()["error"])

            # The port list: Wine's ports are no SetupAPI devices of the Ports class; they come from the
            # ports the serial drivers announce in HARDWARE\DEVICEMAP\SERIALCOMM, each once.
            for value in ("\\Device\\Serial6", "\\Device\\BriselTest"):
                subprocess.run([WINE, "reg", "add", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v", value,
                                "/t", "REG_SZ", "/d", "COM7", "/f"], env=self.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=120, check=True)
            ports = request(port, "GET", "/api/serial-ports", timeout=60).json()
            self.assertTrue(ports["available"], ports)
            self.assertEqual([p["device"] for p in ports["ports"]].count("COM7"), 1, ports)

            # HTTPS through WinHTTP: the update server's certificate is trusted.
            update = request(port, "GET", "/api/update-check", timeout=60).json()
            self.assertEqual((update["checked"], update["latest"], update["update_available"]), (True, "99.1", True))
            self.assertEqual(updates.requests, [("GET", "/data/tools.json")])

            key = "sk-ant-wine-smoke-0123456789abcdef"
            stored = request(port, "POST", "/api/ai-settings", {"anthropic_api_key": key}, headers=origin)
            self.assertEqual(stored.status, 200, stored.body)
            self.assertNotIn(key, request(port, "GET", "/api/ai-settings").body.decode())
            files = b""
            for path in glob.glob(database + "*"):
                with open(path, "rb") as f:
                    files += f.read()
            self.assertIn(b"dvprotected:v1:", files)
            self.assertNotIn(key.encode(), files)

            # A service whose certificate nobody vouches for gets no request, and the key stays home.
            lookup = request(port, "POST", "/api/ai/lookup", {"manufacturer": "ACME", "model": "EM 3"},
                             headers=origin, timeout=60)
            self.assertEqual((lookup.status, lookup.json()["error"]),
                             (502, "Keine Verbindung zur Anthropic-API möglich."))
            self.assertEqual(anthropic.requests, [])

            bye = request(port, "POST", "/api/shutdown", headers=origin)
            self.assertEqual(bye.status, 200)
            self.assertEqual(process.wait(timeout=60), 0)
        finally:
            if process.poll() is None:
                process.kill()
            output = process.communicate()[0]
            if output:
                print(output.decode("utf-8", "replace"))

    def start_windowed(self, port, **kwargs):
        """The windowed program started as Explorer starts it: through the shell
        (ShellExecuteEx in Wine's start.exe), without standard handles. Closing the descriptors
        on the Unix side does not give that: Wine's loader reuses the free descriptor numbers for
        files of its own, which the program then sees as standard handles. With /wait the exit
        status of start.exe is the program's."""
        env = dict(self.env, DVMODBUS_PORT=str(port))
        env.update(kwargs.pop("env", {}))
        return subprocess.Popen([WINE, "start", "/wait", "/unix", os.path.join(WINDOWS_DIR, "brisel_launcher.exe")],
                                env=env, cwd=WINDOWS_DIR, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kwargs)

    def log_text(self):
        path = os.path.join(self.app_dir() or "-", "brisel.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def opened_addresses(self):
        if not os.path.exists(self.opened):
            return []
        # Wine's shell writes the address in its canonical form, with the root path.
        with open(self.opened) as f:
            return [line.rstrip("/") for line in f.read().splitlines()]

    def test_2_windowed_start(self):
        port = free_port()
        address = "http://127.0.0.1:%d" % port
        first = self.start_windowed(port)
        try:
            wait_for(lambda: healthy(port) or first.poll() is not None, START_TIMEOUT, "/api/health")
            self.assertIsNone(first.poll(), "brisel_launcher.exe ended early")
            wait_for(lambda: self.opened_addresses() == [address], 60, "the browser of the first start")
            # The request log of the server goes to brisel.log, line by line.
            wait_for(lambda: '"GET /api/health" 200' in self.log_text(), 30, "the request log in brisel.log")

            second = self.start_windowed(port)
            self.assertEqual(second.wait(timeout=120), 0)
            wait_for(lambda: len(self.opened_addresses()) == 2, 60, "the browser of the second start")
            self.assertEqual(self.opened_addresses(), [address, address])
            self.assertTrue(healthy(port))

            bye = request(port, "POST", "/api/shutdown", headers={"Origin": address})
            self.assertEqual(bye.status, 200)
            self.assertEqual(first.wait(timeout=60), 0)
            self.assertIn('"POST /api/shutdown" 200', self.log_text())
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()

    def test_3_windowed_start_failure(self):
        # No display: the message box cannot be shown, the failure still reaches brisel.log.
        process = self.start_windowed(free_port(), env={"DVMODBUS_PORT": "abc"})
        self.assertEqual(process.wait(timeout=120), 1)
        self.assertIn("Start fehlgeschlagen", self.log_text())
        self.assertIn("DVMODBUS_PORT ist keine ganze Zahl: 'abc'", self.log_text())

if __name__ == "__main__":
    reason = missing()
    if reason:
        print(reason)
        sys.exit(SKIP_EXIT)
    unittest.main(verbosity=2)
