"""Helpers of the security end-to-end tests: a program started with every outside address
pointed at an unused loopback port, raw HTTP exchanges, and a listener that records every
connection a request makes."""

import socket
import threading

from brisel_e2e import Server, free_port, request

SERVER_ERROR = {"ok": False, "error": "Interner Fehler im lokalen Connector."}
BAD_REQUEST = {"ok": False, "error": "Ungültige Anfrage."}
FOREIGN = "Anfrage von einer fremden Webseite abgelehnt."
NOT_FOUND = "Diese API-Adresse gibt es nicht."


def isolated_server(env=None):
    """The console program; update check and AI services lead to a loopback port where
    nothing listens, and an inherited DVMODBUS_ALLOW_PUBLIC is dropped."""
    dead = "http://127.0.0.1:%d" % free_port()
    full = {"DVMODBUS_UPDATE_URL": dead, "DVMODBUS_ANTHROPIC_URL": dead, "DVMODBUS_GEMINI_URL": dead}
    full.update(env or {})
    server = Server(env=full)
    server.env.pop("DVMODBUS_ALLOW_PUBLIC", None)
    return server


def unserved(server, paths):
    """The paths of `paths` at which the program has no route: asked with GET, which
    changes nothing; a path with routes of other methods answers 405."""
    missing = []
    for path in paths:
        answer = request(server.port, "GET", path)
        if answer.status == 404 and answer.json()["error"] == NOT_FOUND:
            missing.append(path)
    return missing


def raw_exchange(port, data, timeout=60):
    """Sends `data` as it is and reads one answer: (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        buffer = b""
        while b"\r\n\r\n" not in buffer:
            chunk = s.recv(65536)
            if not chunk:
                raise ConnectionError("connection closed before the answer: %r" % buffer)
            buffer += chunk
        head, body = buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        return status, headers, body[:length]


class RecordingListener:
    """A TCP listener on 127.0.0.1 that accepts and counts connections and keeps whatever
    they send; it never answers. Shows whether a request reached out to a device."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.received = b""
        self.lock = threading.Lock()
        self.open = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                self.open.append(conn)
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data

    def close(self):
        self.sock.close()
        with self.lock:
            for conn in self.open:
                conn.close()
