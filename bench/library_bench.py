"""Local library figures over HTTP: profiles saved per second (one client and four), and
the device catalog listing with 100 entries of 300 points each, compared with the time
Python's C JSON module takes to parse and write the same answer once. Loopback only.
Usage: library_bench.py PORT"""

import http.client
import json
import sys
import threading
import time

PORT = int(sys.argv[1])


def post(conn, path, body):
    conn.request("POST", path, body=json.dumps(body), headers={"Content-Type": "application/json"})
    res = conn.getresponse()
    data = res.read()
    assert res.status == 200, data
    return data


def get(conn, path):
    conn.request("GET", path)
    res = conn.getresponse()
    data = res.read()
    assert res.status == 200, data[:200]
    return data


def profile(name):
    return {"schema": "dravik-modbus-profile", "schema_version": 1,
            "profile": {"name": name, "manufacturer": "Acme", "model": "EM 3"},
            "points": [{"id": i, "name": "Punkt %d" % i, "address": i, "data_type": "float32",
                        "order": "ABCD", "unit": "kWh"} for i in range(20)]}


def saves(clients, per_client):
    def run(worker):
        conn = http.client.HTTPConnection("127.0.0.1", PORT)
        for i in range(per_client):
            post(conn, "/api/profile-library", {"profile": profile("w%d-%d" % (worker, i))})
        conn.close()
    threads = [threading.Thread(target=run, args=(w,)) for w in range(clients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return clients * per_client / (time.perf_counter() - start)


def catalog_listing(rounds):
    conn = http.client.HTTPConnection("127.0.0.1", PORT)
    for e in range(100):
        points = [{"name": "Register %d" % p, "quantity_kind": "energy", "function": 3, "address": p * 2,
                   "data_type": "float32", "order": "ABCD", "scale": 0.1, "unit": "kWh",
                   "caveats": "Beispiel"} for p in range(300)]
        post(conn, "/api/device-catalog-import",
             {"data": {"schema": "dravik-device-catalog-entry", "schema_version": 1,
                       "manufacturer": "Bench", "model": "Gerät %d" % e, "points": points}})
    times = []
    body = b""
    for _ in range(rounds):
        start = time.perf_counter()
        body = get(conn, "/api/device-catalog")
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2] * 1000, times[-1] * 1000, body


def python_parse_and_dump(body, rounds):
    """Median ms for Python's C JSON module to parse the answer's bytes and write them once."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        json.dumps(json.loads(body), ensure_ascii=False, separators=(",", ":"))
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2] * 1000


get(http.client.HTTPConnection("127.0.0.1", PORT), "/api/profile-library")  # create the store
print("profile saves, 1 client:  %.0f /s" % saves(1, 300))
print("profile saves, 4 clients: %.0f /s" % saves(4, 100))
median, worst, body = catalog_listing(30)
print("catalog listing 100 x 300 points: median %.1f ms, max %.1f ms, %.1f MB answer"
      % (median, worst, len(body) / 1e6))
print("same answer, Python json.loads + json.dumps: median %.1f ms (7 rounds)" % python_parse_and_dump(body, 7))
