"""Resident memory of the built program after reads to many devices (loopback only).

Sends POST /api/read to N distinct Modbus TCP targets: 127.0.0.1 on ports nobody listens
on, so each connect is refused at once and the pool makes one entry per port. Prints the
resident memory (VmRSS) before and after, the high-water mark, and the number of
connections and bytes of GET /api/connections afterwards.

Usage: pool_memory_bench.py PROGRAM [TARGETS]
"""
import http.client
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from connections_bench import start  # noqa: E402


def memory_mb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def closed_ports(count, first=20000):
    """Loopback ports nobody has bound: a connect to them is refused."""
    ports = []
    port = first
    while len(ports) < count and port < 65536:
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                ports.append(port)
            except OSError:
                pass
        port += 1
    if len(ports) < count:
        raise RuntimeError("not enough free loopback ports")
    return ports


class Client:
    def __init__(self, port):
        self.port = port
        self.conn = None

    def request(self, method, path, body=None):
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            try:
                self.conn.request(method, path, body=body, headers={"Content-Type": "application/json"})
                res = self.conn.getresponse()
                return res.status, res.read()
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise
        return None


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    ports = closed_ports(count)
    process, port = start(program)
    try:
        client = Client(port)
        client.request("GET", "/api/connections")
        time.sleep(0.5)
        before = memory_mb(process.pid, "VmRSS")
        began = time.monotonic()
        statuses = {}
        for target in ports:
            body = json.dumps({"host": "127.0.0.1", "port": target, "address": 0, "count": 1, "timeout_ms": 200})
            status, _ = client.request("POST", "/api/read", body.encode())
            statuses[status] = statuses.get(status, 0) + 1
        took = time.monotonic() - began
        after = memory_mb(process.pid, "VmRSS")
        _, listing = client.request("GET", "/api/connections")
        after_listing = memory_mb(process.pid, "VmRSS")
        rows = len(json.loads(listing)["connections"])
        print("%d reads to closed loopback ports in %.1f s, answers %s" % (count, took, statuses))
        print("VmRSS before %.1f MB, after %.1f MB (+%.1f MB), after GET /api/connections %.1f MB; VmHWM %.1f MB"
              % (before, after, after - before, after_listing, memory_mb(process.pid, "VmHWM")))
        print("GET /api/connections: %d connections, %d bytes" % (rows, len(listing)))
    finally:
        process.kill()
        process.wait()


if __name__ == "__main__":
    main()
