"""The RS485 side of the built program against Debian's pymodbus on a pseudo-terminal (units
1 and 2 at 19200 Baud 8N1, see tests/peers/pymodbus_server.py): the line settings of the
connection object, the search's probe with each frame's setting in the traffic record, the
device named with its line settings, a device that went silent in the status, and «Trennen»."""

import unittest
from urllib.parse import urlencode

from brisel_e2e import PymodbusPeer, Server

TIMEOUT_MS = 2000


class SerialLineTest(unittest.TestCase):
    def test_line_settings_probe_traffic_and_disconnect(self):
        with Server() as server, PymodbusPeer("serial", identification=False) as peer:
            connection = dict(peer.connection(TIMEOUT_MS), frame_silence_ms=5, char_gap_ms=2, turnaround_ms=50,
                              retries=1)
            label = "%s · RTU 19200 Baud 8N1" % peer.where

            def post(path, body, status=200):
                answer = server.post(path, body, timeout=60)
                self.assertEqual(answer.status, status, answer.body)
                return answer.json()

            def row():
                rows = server.get("/api/connections").json()["connections"]
                return next(r for r in rows if r["connection"] == label)

            read = {"connection": connection, "unit_id": 1, "function": 3, "address": 10, "count": 2}
            self.assertEqual(post("/api/read", read)["values"], [1010, 1011])
            self.assertEqual(row()["answering"], True)

            # The search's probes at two baud rates, every frame with the setting it went with
            # (the peer's relay passes bytes at any rate, so both find the units).
            probe = {"connection": {"serial_port": peer.where, "baudrate": 9600, "timeout_ms": 300},
                     "start_id": 1, "end_id": 2, "auto_timeout": False}
            found = post("/api/rtu-probe", probe)
            self.assertEqual([f["unit_id"] for f in found["found"]], [1, 2])
            probe["connection"]["baudrate"] = 19200
            post("/api/rtu-probe", probe)
            traffic = server.get("/api/traffic?" + urlencode({"connection": "%s:0:rtu_serial" % peer.where}))
            settings = {frame["setting"] for frame in traffic.json()["frames"]}
            self.assertEqual(settings, {"19200 8N1", "9600 8N1"})

            # Identification the peer does not offer: its own hint; the device named with its line.
            refused = post("/api/raw-request", {"connection": connection, "unit_id": 1, "function": 43,
                                                "data": "0E 01 00"})
            self.assertEqual(refused["connection"], "%s · 19200 8N1" % peer.where)
            self.assertEqual(refused["exception_text"],
                             "Modbus-Ausnahme 1 – unzulässige Funktion. Gerät unterstützt diese Funktion nicht.")

            # A unit that does not answer behind the open port: the status says so.
            silent = dict(read, unit_id=9)
            post("/api/read", silent, 502)
            self.assertEqual((row()["open"], row()["answering"]), (True, False))

            closed = post("/api/connections/close", {"connection": connection})
            self.assertEqual(closed, {"ok": True, "connection": label, "closed": True})
            self.assertEqual((row()["open"], row()["answering"]), (False, None))
            self.assertEqual(post("/api/connections/retry", {"connection": connection})["waiting"], False)
            self.assertEqual(post("/api/read", read)["values"], [1010, 1011])  # opens again on demand


if __name__ == "__main__":
    unittest.main()
