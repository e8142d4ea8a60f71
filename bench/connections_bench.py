"""Connection figures of the built program (loopback only).

1. Burst: N connections opened at the same moment (a barrier releases N threads), each
   sending GET /api/health; prints the slowest and the median time from connect to answer.
   With a listen queue of 5 most of them waited for the client's SYN retry (about 1 s).
2. Memory for one large body: the program's resident high-water mark (VmHWM) before and
   after one POST whose body is a JSON document of the given size, for a document of
   numbers (the costliest to hold parsed) and one of text.
3. Objects with many keys: time for one POST whose body is an object of 100,000 and of
   1,000,000 keys (answered 400 by /api/read after parsing).
4. Body shapes: the high-water mark growth for a 32 MB body of nothing but `[]`, `{}`, `0` or
   `""` repeated, posted to a route that takes files, each in a fresh process; and a 32 MB
   body from a foreign page to /api/demo-device (time to the answer, growth).

Usage: connections_bench.py PROGRAM [BURST] [ROUNDS] [burst|memory|keys|shapes|all]
"""
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(program):
    port = free_port()
    data = tempfile.mkdtemp(prefix="brisel-bench-")
    dead = "http://127.0.0.1:%d" % free_port()
    env = dict(os.environ, DVMODBUS_PORT=str(port), DVMODBUS_NO_BROWSER="1", DVMODBUS_DATA_DIR=data,
               DVMODBUS_UPDATE_URL=dead, DVMODBUS_ANTHROPIC_URL=dead, DVMODBUS_GEMINI_URL=dead)
    env.pop("DVMODBUS_ALLOW_PUBLIC", None)
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            get(port, "/api/health")
            return process, port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("program did not start")


def get(port, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("POST" if body is not None else "GET", path, body=body, headers=headers or {})
    res = conn.getresponse()
    res.read()
    conn.close()
    return res.status


def burst(port, count):
    times = [None] * count
    barrier = threading.Barrier(count)

    def one(i):
        barrier.wait()
        began = time.perf_counter()
        status = get(port, "/api/health")
        times[i] = (time.perf_counter() - began, status)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(status == 200 for _, status in times), times
    return sorted(t for t, _ in times)


def high_water_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    parts = sys.argv[4] if len(sys.argv) > 4 else "all"
    if parts in ("burst", "all"):
        run_bursts(program, count, rounds)
    if parts in ("memory", "all"):
        run_memory(program)
    if parts in ("keys", "all"):
        run_keys(program)
    if parts in ("shapes", "all"):
        run_shapes(program)


def run_shapes(program):
    size = 32 * 1024 * 1024
    for item in ("[]", "{}", "0", '""'):
        body = ("[" + ",".join([item] * (size // (len(item) + 1) - 1)) + "]").encode()
        process, port = start(program)
        try:
            before = high_water_mb(process.pid)
            began = time.perf_counter()
            status = get(port, "/api/device-catalog-import", body)
            took = time.perf_counter() - began
            after = high_water_mb(process.pid)
            print("32 MB of %-2s: status %d in %.2f s, high-water mark +%.0f MB (%.1f x body)"
                  % (item, status, took, after - before, (after - before) / (len(body) / 1048576)))
        finally:
            process.kill()
            process.wait()
    body = ("[" + ",".join(['""'] * (size // 3 - 1)) + "]").encode()
    process, port = start(program)
    try:
        before = high_water_mb(process.pid)
        began = time.perf_counter()
        try:
            status = get(port, "/api/demo-device", body, {"Origin": "http://evil.example", "Content-Type": "text/plain"})
        except OSError as error:  # the connection ends after the answer; the rest is unsent
            status = str(error)
        took = time.perf_counter() - began
        after = high_water_mb(process.pid)
        print("32 MB from a foreign page to /api/demo-device: %s in %.2f s, high-water mark +%.0f MB"
              % (status, took, after - before))
    finally:
        process.kill()
        process.wait()


def run_keys(program):
    process, port = start(program)
    try:
        for n in (100000, 1000000):
            body = ("{" + ",".join('"k%d":0' % i for i in range(n)) + "}").encode()
            began = time.perf_counter()
            status = get(port, "/api/read", body)
            print("object of %d keys (%.1f MB): status %d in %.3f s"
                  % (n, len(body) / 1048576, status, time.perf_counter() - began))
    finally:
        process.kill()
        process.wait()


def run_bursts(program, count, rounds):
    process, port = start(program)
    try:
        slowest, medians = [], []
        for _ in range(rounds):
            times = burst(port, count)
            slowest.append(times[-1] * 1000)
            medians.append(statistics.median(times) * 1000)
            time.sleep(0.5)
        print("burst of %d connections, %d rounds: slowest answer %s ms (worst %.1f), median %.1f ms"
              % (count, rounds, ", ".join("%.1f" % s for s in slowest), max(slowest), statistics.median(medians)))
    finally:
        process.kill()
        process.wait()


def run_memory(program):
    size = 30 * 1024 * 1024
    documents = {
        "numbers": '{"registers": [1], "expected_value": 1, "pad": [' + ",".join(["1"] * (size // 2)) + "]}",
        "text": '{"registers": [1], "expected_value": 1, "pad": "' + "x" * size + '"}',
    }
    for name, body in documents.items():
        process, port = start(program)
        try:
            before = high_water_mb(process.pid)
            status = get(port, "/api/device-catalog-import", body.encode())
            after = high_water_mb(process.pid)
            print("30 MB body of %s: status %d, high-water mark %.0f MB before, %.0f MB after (+%.0f MB, %.1f x body)"
                  % (name, status, before, after, after - before, (after - before) / (len(body) / 1048576)))
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
