"""The network scan's routes through the running program. Only loopback is scanned: the
program's own port on 127.0.0.1."""

import unittest

from brisel_e2e import Server, free_port


def local_env():
    unused = "http://127.0.0.1:%d" % free_port()
    return {"DVMODBUS_UPDATE_URL": unused, "DVMODBUS_ANTHROPIC_URL": unused, "DVMODBUS_GEMINI_URL": unused,
            "DVMODBUS_ALLOW_PUBLIC": ""}


class NetworkScanRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(env=local_env()).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_interfaces_list_the_loopback_network(self):
        answer = self.server.get("/api/interfaces")
        self.assertEqual(answer.status, 200)
        body = answer.json()
        self.assertTrue(body["ok"])
        self.assertIn({"address": "127.0.0.1", "cidr": "127.0.0.0/8"},
                      [{"address": i["address"], "cidr": i["cidr"]} for i in body["interfaces"]])

    def test_scan_of_one_address_finds_the_program_itself_and_no_modbus(self):
        answer = self.server.post("/api/network-scan",
                                  {"cidr": "127.0.0.1", "port": self.server.port, "verify_modbus": True})
        self.assertEqual(answer.status, 200)
        body = answer.json()
        self.assertEqual((body["cidr"], body["scanned"], body["modbus_confirmed"]), ("127.0.0.1/32", 1, 0))
        self.assertEqual(len(body["devices"]), 1)
        device = body["devices"][0]
        self.assertEqual((device["host"], device["port"]), ("127.0.0.1", self.server.port))
        self.assertEqual((device["modbus_verified"], device["modbus_transport"]), (False, None))

    def test_refusals_answer_the_error_envelope(self):
        cases = [
            ({"cidr": "8.8.8.0/24"}, "Aus Sicherheitsgründen können nur lokale/private Netze gescannt werden."),
            # 192.0.0.9 and 192.0.0.10 inside; "workers": 0 would stop it before a packet if it passed
            ({"cidr": "192.0.0.0/24", "workers": 0},
             "Aus Sicherheitsgründen können nur lokale/private Netze gescannt werden."),
            ({"cidr": "192.168.1.0/23"}, "Pro Scan sind höchstens 256 Adressen erlaubt (/24)."),
            ({"cidr": "fe80::/64"}, "Die erste Version unterstützt beim Netzwerkscan nur IPv4."),
            ({"cidr": "kein Netz"}, "Bitte einen gültigen IPv4-Bereich eingeben, z. B. 192.168.1.0/24."),
        ]
        for body, message in cases:
            answer = self.server.post("/api/network-scan", body)
            self.assertEqual((answer.status, answer.json()), (400, {"ok": False, "error": message}), body)


if __name__ == "__main__":
    unittest.main()
