"""Helpers of the end-to-end tests: start the built program on 127.0.0.1 with a free port
and a temporary data directory, talk HTTP to it, stop it again. Only loopback is used: the
program's outgoing services point at a refusing loopback port unless a test sets fakes."""

import http.client
import json
import os
import select
import socket
import subprocess
import tempfile
import threading
import time

BUILD_DIR = os.environ.get("BRISEL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "test"))
CONSOLE = os.path.join(BUILD_DIR, "brisel")
LAUNCHER = os.path.join(BUILD_DIR, "brisel_launcher")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A loopback port bound for the life of the test process and never listened on: connects
# to it are refused at once, and no other program can take it meanwhile.
_REFUSING = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
_REFUSING.bind(("127.0.0.1", 0))
REFUSING_URL = "http://127.0.0.1:%d" % _REFUSING.getsockname()[1]

# Outgoing services of the program; tests point them at local fakes or at REFUSING_URL.
SERVICE_URLS = ("DVMODBUS_UPDATE_URL", "DVMODBUS_ANTHROPIC_URL", "DVMODBUS_GEMINI_URL")


def program_env(extra=None):
    """The environment of a started program: this process's, with every outgoing service on
    a refusing loopback port and without an inherited DVMODBUS_ALLOW_PUBLIC, so that nothing
    leaves the machine; then `extra` (a test's local fakes, for instance)."""
    env = dict(os.environ)
    env.pop("DVMODBUS_ALLOW_PUBLIC", None)
    env.update({name: REFUSING_URL for name in SERVICE_URLS})
    env.update(extra or {})
    return env


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def request(port, method, path, body=None, headers=None, timeout=30):
    """One HTTP request to 127.0.0.1:port; body may be bytes, text or a JSON-ready value."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = dict(headers or {})
    if body is not None and not isinstance(body, (bytes, str)):
        body = json.dumps(body)
        headers.setdefault("Content-Type", "application/json")
    if isinstance(body, str):
        body = body.encode("utf-8")
    if method in ("POST", "PUT", "PATCH") and body is None:
        body = b""
    conn.request(method, path, body=body, headers=headers)
    res = conn.getresponse()
    answer = Answer(res.status, {k.lower(): v for k, v in res.getheaders()}, res.read())
    conn.close()
    return answer


class Server:
    """The console program on a free port with DVMODBUS_NO_BROWSER=1, its own data dir and
    the environment of program_env."""

    def __init__(self, env=None, program=CONSOLE, port=None):
        self.port = port or free_port()
        self.data_dir = tempfile.TemporaryDirectory(prefix="brisel-e2e-")
        self.env = program_env({
            "DVMODBUS_PORT": str(self.port),
            "DVMODBUS_NO_BROWSER": "1",
            "DVMODBUS_DATA_DIR": self.data_dir.name,
            "XDG_CONFIG_HOME": os.path.join(self.data_dir.name, "config"),
        })
        self.env.update(env or {})
        self.program = program
        self.process = None

    def start(self, wait=True):
        self.process = subprocess.Popen([self.program], env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        # Both outputs are read all along: the program writes a line per request and per
        # unexpected failure, and a full pipe would hold its threads up.
        self.stdout_lines, self.stderr_lines = [], []
        self._readers = [threading.Thread(target=_collect, args=(pipe, lines), daemon=True)
                         for pipe, lines in ((self.process.stdout, self.stdout_lines),
                                             (self.process.stderr, self.stderr_lines))]
        for reader in self._readers:
            reader.start()
        if wait:
            self.wait_ready()
        return self

    def output(self):
        """What the program wrote so far: its error output, then its standard output."""
        return b"".join(self.stderr_lines) + b"".join(self.stdout_lines)

    def kill(self):
        """Ends the program at once (SIGKILL) and collects the rest of its output."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for reader in self._readers:
            reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()

    def wait_ready(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.process.poll() is not None:
                self.kill()
                raise RuntimeError("server ended early: %s" % b"".join(self.stderr_lines).decode("utf-8", "replace"))
            try:
                if request(self.port, "GET", "/api/health", timeout=2).status == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("server did not start")

    def get(self, path, **kw):
        return request(self.port, "GET", path, **kw)

    def post(self, path, body=None, **kw):
        return request(self.port, "POST", path, body=body, **kw)

    def stop(self):
        self.kill()
        self.data_dir.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _collect(pipe, lines):
    try:
        for line in iter(pipe.readline, b""):
            lines.append(line)
    except (OSError, ValueError):
        pass  # the pipe was closed


PEERS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")


class PymodbusPeer:
    """Debian's pymodbus as a Modbus device (tests/peers/pymodbus_server.py): mode "tcp",
    "rtu_tcp", "ascii_tcp" or "udp" on a loopback port (`port`, 0: a free one), or "serial"
    (RTU) or "ascii_serial" on a pseudo-terminal.
    `where` is the port or the device path that the peer names once it serves. Without
    `identification` the peer answers device identification requests with exception 1."""

    def __init__(self, mode, timeout=30, identification=True, port=0):
        self.mode = mode
        args = [mode] if mode in ("serial", "ascii_serial") else [mode, str(port)]
        if not identification:
            args.append("--no-identification")
        self.process = subprocess.Popen(["/usr/bin/python3", "-u", os.path.join(PEERS_DIR, "pymodbus_server.py")]
                                        + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = b""
        deadline = time.time() + timeout
        while not line.endswith(b"\n") and time.time() < deadline:
            readable, _, _ = select.select([self.process.stdout], [], [], 0.1)
            if readable:
                byte = os.read(self.process.stdout.fileno(), 1)
                if not byte:
                    break
                line += byte
        if not line.startswith(b"READY "):
            self.stop()
            raise RuntimeError("pymodbus peer %s did not get ready: %r" % (mode, line))
        self.where = line.decode().split(" ", 1)[1].strip()

    def connection(self, timeout_ms):
        """The connection object of a request to this peer."""
        if self.mode in ("serial", "ascii_serial"):
            return {"transport": "rtu_serial" if self.mode == "serial" else "ascii_serial",
                    "serial_port": self.where, "baudrate": 19200, "data_format": "8N1", "timeout_ms": timeout_ms}
        return {"transport": self.mode, "host": "127.0.0.1", "port": int(self.where), "timeout_ms": timeout_ms}

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

