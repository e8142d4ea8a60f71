"""Soak run (minutes, not part of the tests): the built program under steady mixed load on
127.0.0.1 only. Live polling of 100 points every second on the demo device and of 20 points
on a faulty device (answers, silence, disconnects and garbage in turn), unit and register
scans, writes with read-back, and the page open in Chromium when playwright-core is
installed. Every 10 s the program's resident memory and thread count are written down.
Fails when a request goes unanswered (60 s), an answer is not the JSON envelope, or the
program ends.

    /usr/bin/python3 bench/soak.py --minutes 5 [--build-dir build/test]
"""

import argparse
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from brisel_e2e import Server, free_port, request  # noqa: E402

ANSWER_LIMIT_S = 60


class FaultyDevice:
    """Modbus TCP on 127.0.0.1: every register holds its address; per request it answers,
    stays silent, closes the connection or sends garbage, in a fixed random order."""

    def __init__(self, seed=7):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.random = random.Random(seed)
        self.lock = threading.Lock()
        self.faults = {"answer": 0, "silence": 0, "close": 0, "garbage": 0}
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _fault(self):
        with self.lock:
            kind = self.random.choices(["answer", "silence", "close", "garbage"], [70, 10, 10, 10])[0]
            self.faults[kind] += 1
            return kind

    def _serve(self, conn):
        with conn:
            buffer = b""
            while self.running:
                try:
                    data = conn.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                buffer += data
                while len(buffer) >= 12:
                    tid, _, length, unit = struct.unpack(">HHHB", buffer[:7])
                    frame, buffer = buffer[7:6 + length], buffer[6 + length:]
                    kind = self._fault()
                    if kind == "silence":
                        continue
                    if kind == "close":
                        return
                    if kind == "garbage":
                        conn.sendall(bytes(random.randrange(256) for _ in range(random.randrange(1, 40))))
                        continue
                    conn.sendall(self._answer(tid, unit, frame))

    @staticmethod
    def _answer(tid, unit, pdu):
        function, address, count = pdu[0], *struct.unpack(">HH", pdu[1:5])
        if function in (3, 4) and 1 <= count <= 125:
            body = bytes([function, 2 * count]) + b"".join(struct.pack(">H", (address + i) & 0xFFFF)
                                                           for i in range(count))
        elif function in (1, 2) and 1 <= count <= 2000:
            body = bytes([function, (count + 7) // 8]) + bytes((count + 7) // 8)
        elif function in (5, 6, 16):
            body = pdu[:5]
        else:
            body = bytes([function | 0x80, 1])
        return struct.pack(">HHHB", tid, 0, len(body) + 1, unit) + body

    def close(self):
        self.running = False
        self.sock.close()


class Load:
    """Counts of every request sent by the soak, and the failures."""

    def __init__(self, port, deadline):
        self.port = port
        self.deadline = deadline
        self.lock = threading.Lock()
        self.counts = {}
        self.slowest = {}
        self.failures = []

    def call(self, kind, method, path, body=None):
        started = time.time()
        try:
            answer = request(self.port, method, path, body=body, timeout=ANSWER_LIMIT_S)
            data = answer.json()
            good = isinstance(data, dict) and (data.get("ok") is True if answer.status == 200 else
                                               data.get("ok") is False and isinstance(data.get("error"), str))
            failure = None if good else "%s %s: %d %r" % (method, path, answer.status, answer.body[:200])
        except (OSError, ValueError) as e:
            data, failure = None, "%s %s: %r" % (method, path, e)
        took = time.time() - started
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            self.slowest[kind] = max(self.slowest.get(kind, 0), took)
            if failure:
                self.failures.append(failure)
        return data

    def every(self, interval, work):
        while time.time() < self.deadline:
            started = time.time()
            work()
            time.sleep(max(0.0, interval - (time.time() - started)))


def points(count, unit_id):
    return [{"id": "p%d" % i, "name": "Punkt %d" % i, "function": 3, "address": 2 * i, "unit_id": unit_id,
             "data_type": "float32", "order": "ABCD", "scale": 1, "offset": 0} for i in range(count)]


def resident(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return int(fields["VmRSS"].split()[0]) // 1024, int(fields["Threads"])


def open_page(port, deadline):
    """Chromium with the page for the whole run, through playwright-core; None when missing."""
    page_dir = os.path.join(HERE, "..", "tests", "page")
    node = shutil.which("node")
    if not node or not os.path.isdir(os.path.join(page_dir, "node_modules", "playwright-core")):
        return None
    script = os.path.join(HERE, "soak_page.mjs")
    seconds = str(int(deadline - time.time()))
    return subprocess.Popen([node, script, str(port), seconds], cwd=page_dir, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=5)
    parser.add_argument("--build-dir", default=os.environ.get("BRISEL_BUILD_DIR",
                                                              os.path.join(HERE, "..", "build", "test")))
    args = parser.parse_args()
    demo_port = free_port()
    # A sanitizer build keeps freed memory in quarantine: kept small, so that the resident
    # memory shows what the program holds.
    env = {"DVMODBUS_DEMO": "1", "DVMODBUS_DEMO_PORT": str(demo_port),
           "ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=8"}
    server = Server(env=env, program=os.path.join(args.build_dir, "brisel"))
    server.start()
    faulty = FaultyDevice()
    deadline = time.time() + args.minutes * 60
    load = Load(server.port, deadline)
    demo = {"host": "127.0.0.1", "port": demo_port, "timeout_ms": 1000}
    bad = {"host": "127.0.0.1", "port": faulty.port, "timeout_ms": 300}
    load.call("write-mode", "POST", "/api/write-mode", {"enabled": True})
    write_value = [0]

    def write():
        write_value[0] = (write_value[0] + 1) % 60000
        load.call("write", "POST", "/api/write", dict(demo, unit_id=1, function=6, address=1000,
                                                      value=write_value[0], data_type="uint16", confirmed=True))
        if write_value[0] % 60 == 0:  # write mode runs out after its time: switched on again
            load.call("write-mode", "POST", "/api/write-mode", {"enabled": True})

    jobs = [
        (1.0, lambda: load.call("poll demo (100)", "POST", "/api/poll", {"connection": demo, "points": points(100, 1)})),
        (1.0, lambda: load.call("poll faulty (20)", "POST", "/api/poll", {"connection": bad, "points": points(20, 1)})),
        (2.0, lambda: load.call("unit scan", "POST", "/api/unit-scan", dict(demo, start_id=1, end_id=4, timeout_ms=200))),
        (2.0, lambda: load.call("register scan", "POST", "/api/register-scan",
                                dict(demo, unit_id=1, function=3, start_address=0, end_address=300))),
        (2.0, lambda: load.call("unit scan faulty", "POST", "/api/unit-scan", dict(bad, start_id=1, end_id=3))),
        (0.5, write),
        (1.0, lambda: load.call("read faulty", "POST", "/api/read", dict(bad, unit_id=1, function=3, address=0, count=10))),
        (5.0, lambda: load.call("sunspec", "POST", "/api/sunspec-scan", dict(demo, unit_id=2))),
        (1.0, lambda: load.call("status", "GET", "/api/connections")),
    ]
    threads = [threading.Thread(target=load.every, args=job, daemon=True) for job in jobs]
    page = open_page(server.port, deadline)
    samples = []
    started = time.time()
    for t in threads:
        t.start()
    try:
        while time.time() < deadline and server.process.poll() is None:
            samples.append((time.time() - started,) + resident(server.process.pid))
            time.sleep(10)
        for t in threads:
            t.join(ANSWER_LIMIT_S + 10)
        hung = [t for t in threads if t.is_alive()]
        alive = server.process.poll() is None
        samples.append((time.time() - started,) + resident(server.process.pid) if alive else (time.time() - started, 0, 0))
    finally:
        page_log = ""
        if page:
            try:
                page_log = page.communicate(timeout=60)[0].decode(errors="replace")
            except subprocess.TimeoutExpired:
                page.kill()
                page_log = page.communicate()[0].decode(errors="replace")
        server.stop()
        faulty.close()

    print("| Zeit (s) | RSS (MiB) | Threads |")
    print("|---:|---:|---:|")
    for at, rss, count in samples:
        print("| %d | %d | %d |" % (at, rss, count))
    print()
    print("| Anfrage | Anzahl | längste (s) |")
    print("|---|---:|---:|")
    for kind in sorted(load.counts):
        print("| %s | %d | %.2f |" % (kind, load.counts[kind], load.slowest[kind]))
    print()
    print("Fehlerbilder des Geräts:", json.dumps(faulty.faults))
    print("Seite:", page_log.strip().splitlines()[-1] if page_log.strip() else "nicht geöffnet (playwright-core fehlt)")
    problems = list(load.failures)
    if not alive:
        problems.append("das Programm hat sich beendet")
    if hung:
        problems.append("%d Lastschleifen ohne Antwort (Verklemmung?)" % len(hung))
    for p in problems[:20]:
        print("FEHLER:", p)
    print("%d passed, %d failed" % (sum(load.counts.values()) - len(load.failures), len(problems)))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
