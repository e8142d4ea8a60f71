"""Connection status through the running program."""

import unittest

from brisel_e2e import Server


class ConnectionsTest(unittest.TestCase):
    def test_status_lists_no_connection_before_the_first_device_request(self):
        with Server() as server:
            answer = server.get("/api/connections")
            self.assertEqual(answer.status, 200)
            self.assertEqual(answer.json(), {"ok": True, "connections": []})


if __name__ == "__main__":
    unittest.main()
