"""Connection status through the running program: two devices, one that stops and one that
comes back on the same port."""

import unittest

from brisel_e2e import PymodbusPeer, Server

TIMEOUT_MS = 2000
LOST = "Verbindung unterbrochen oder keine Antwort: "


def label(peer):
    return "127.0.0.1:%s · Modbus TCP" % peer.where


class ConnectionsTest(unittest.TestCase):
    def test_status_lists_no_connection_before_the_first_device_request(self):
        with Server() as server:
            answer = server.get("/api/connections")
            self.assertEqual(answer.status, 200)
            self.assertEqual(answer.json(), {"ok": True, "connections": []})

    def test_two_devices_one_stops_and_returns_on_the_same_port(self):
        with Server() as server, PymodbusPeer("tcp") as first, PymodbusPeer("tcp") as second:
            def read(peer):
                return server.post("/api/read", {"connection": peer.connection(TIMEOUT_MS), "unit_id": 1,
                                                 "function": 3, "address": 0, "count": 1}, timeout=60)

            def rows():
                answer = server.get("/api/connections")
                self.assertEqual(answer.status, 200)
                return {row["connection"]: row for row in answer.json()["connections"]}

            def expect(row, **fields):
                self.assertEqual({key: row[key] for key in fields}, fields)

            for peer in (first, second):
                self.assertEqual(read(peer).json()["values"], [1000])
            status = rows()
            self.assertEqual(list(status), [label(first), label(second)])  # in the order of first use
            for row in status.values():
                expect(row, open=True, requests=1, errors=0, reconnects=0, retry_in_s=0, last_error="",
                       last_error_ago_s=None, users=["Decoder"])
                self.assertIsNotNone(row["connected_for_s"])

            port = first.where
            first.stop()  # returns once the process has ended and its socket is closed
            failed = read(first)
            self.assertEqual(failed.status, 502, failed.body)
            status = rows()
            expect(status[label(first)], open=False, requests=2, errors=1, reconnects=0, connected_for_s=None)
            self.assertTrue(status[label(first)]["last_error"].startswith(LOST), status[label(first)])
            self.assertIsNotNone(status[label(first)]["last_error_ago_s"])
            expect(status[label(second)], open=True, requests=1, errors=0, last_error="")

            with PymodbusPeer("tcp", port=int(port)) as back:
                self.assertEqual(back.where, port)
                # A connection lost during a request starts no backoff: the next read connects at once.
                self.assertEqual(read(back).json()["values"], [1000])
                status = rows()
                expect(status[label(back)], open=True, requests=3, errors=1, reconnects=1, retry_in_s=0)
                self.assertTrue(status[label(back)]["last_error"].startswith(LOST))
                expect(status[label(second)], open=True, requests=1, errors=0, reconnects=0)
                self.assertEqual(len(status), 2)


if __name__ == "__main__":
    unittest.main()
