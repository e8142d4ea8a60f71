"""The demo device of the built program: switched on by DVMODBUS_DEMO=1 and by its route, read
by Debian's pymodbus client (an independent implementation) over Modbus TCP, RTU and ASCII
frames over TCP and Modbus UDP, and by the program's own reading and SunSpec routes."""

import struct
import unittest

from pymodbus.client import ModbusTcpClient, ModbusUdpClient
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer

from brisel_e2e import Server, free_port

LOCAL_ONLY = "Das Demo-Gerät kann nur lokal gestartet werden."
TRANSPORTS = ["tcp", "rtu_tcp", "ascii_tcp", "udp"]


def float32(registers):
    return struct.unpack(">f", struct.pack(">HH", *registers))[0]


class DemoDeviceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo_port = free_port()
        cls.server = Server({"DVMODBUS_DEMO": "1", "DVMODBUS_DEMO_PORT": str(cls.demo_port)}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def connection(self, transport="tcp"):
        return {"transport": transport, "host": "127.0.0.1", "port": self.demo_port, "timeout_ms": 2000}

    def test_started_with_the_server(self):
        answer = self.server.get("/api/demo-device")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.json(), {"ok": True, "running": True, "unit_ids": [1, 2], "transports": TRANSPORTS,
                                         "connection": {"transport": "tcp", "host": "127.0.0.1",
                                                        "port": self.demo_port}})

    def test_pymodbus_reads_and_writes_over_every_framing(self):
        for kind, framer, setting in ((ModbusTcpClient, ModbusSocketFramer, 1000), (ModbusTcpClient, ModbusRtuFramer, 1001),
                                      (ModbusTcpClient, ModbusAsciiFramer, 1002),
                                      (ModbusUdpClient, ModbusSocketFramer, 1003)):
            with self.subTest(client=kind.__name__, framer=framer.__name__):
                client = kind("127.0.0.1", port=self.demo_port, framer=framer, timeout=3, retries=0)
                self.assertTrue(client.connect())
                try:
                    volts = client.read_holding_registers(0, 20, slave=1)
                    self.assertFalse(volts.isError(), volts)
                    self.assertAlmostEqual(float32(volts.registers[0:2]), 230, delta=3)
                    frequency = client.read_input_registers(200, 1, slave=1)
                    self.assertAlmostEqual(frequency.registers[0] * 0.01, 50, delta=0.05)
                    gap = client.read_holding_registers(20, 1, slave=1)
                    self.assertTrue(gap.isError())
                    self.assertEqual(gap.exception_code, 2)
                    written = client.write_register(setting, 4321, slave=1)
                    self.assertFalse(written.isError(), written)
                    self.assertEqual(client.read_holding_registers(setting, 1, slave=1).registers, [4321])
                    self.assertFalse(client.write_coil(3, True, slave=1).isError())
                    self.assertTrue(client.read_coils(0, 4, slave=1).bits[3])
                    marker = client.read_holding_registers(40000, 2, slave=2)
                    self.assertEqual(marker.registers, [0x5375, 0x6E53])
                    wrong_function = client.read_input_registers(40000, 2, slave=2)
                    self.assertEqual(wrong_function.exception_code, 1)
                finally:
                    client.close()

    def test_read_route_and_sunspec_discovery(self):
        for transport in TRANSPORTS:
            with self.subTest(transport=transport):
                answer = self.server.post("/api/read", {"connection": self.connection(transport), "unit_id": 1,
                                                        "function": 3, "address": 400, "count": 16})
                self.assertEqual(answer.status, 200, answer.json())
                text = b"".join(struct.pack(">H", r) for r in answer.json()["values"]).rstrip(b"\0")
                self.assertEqual(text.decode("latin-1"), "Demo-Zähler ZMB-3")
                refused = self.server.post("/api/read", {"connection": self.connection(transport), "unit_id": 1,
                                                         "function": 3, "address": 30, "count": 1})
                self.assertEqual(refused.status, 502)
                self.assertTrue(refused.json()["error"].startswith("Modbus-Ausnahme 2"), refused.json())
                scan = self.server.post("/api/sunspec-scan", {"connection": self.connection(transport), "unit_id": 2})
                self.assertEqual(scan.status, 200, scan.json())
                result = scan.json()
                self.assertTrue(result["found"])
                self.assertEqual(result["base"], 40000)
                self.assertEqual([(m["id"], m["address"], m["length"]) for m in result["models"]],
                                 [(1, 40002, 66), (103, 40070, 50)])
                self.assertEqual(result["device"]["Mn"], "Zelta Demo")
                watts = [p for p in result["models"][1]["points"] if p["name"] == "W"][0]
                self.assertGreater(watts["value"], 1000)

    def test_refuses_foreign_origin(self):
        answer = self.server.post("/api/demo-device", {"enabled": False}, headers={"Origin": "http://evil.example"})
        self.assertEqual((answer.status, answer.json()), (403, {"ok": False, "error": LOCAL_ONLY}))
        self.assertTrue(self.server.get("/api/demo-device").json()["running"])


class DemoDeviceRouteTest(unittest.TestCase):
    def test_route_starts_and_stops_it_on_a_free_port(self):
        with Server() as server:
            self.assertEqual(server.get("/api/demo-device").json(),
                             {"ok": True, "running": False, "connection": None, "unit_ids": [1, 2],
                              "transports": TRANSPORTS})
            started = server.post("/api/demo-device", {"enabled": True}).json()
            self.assertTrue(started["running"])
            port = started["connection"]["port"]
            client = ModbusTcpClient("127.0.0.1", port=port, timeout=3, retries=0)
            self.assertTrue(client.connect())
            self.assertFalse(client.read_holding_registers(200, 2, slave=1).isError())
            stopped = server.post("/api/demo-device", {"enabled": False}).json()
            self.assertEqual((stopped["running"], stopped["connection"]), (False, None))
            client.close()
            self.assertFalse(ModbusTcpClient("127.0.0.1", port=port, timeout=1, retries=0).connect())
            # A body that is not JSON counts as {}: off.
            self.assertEqual(server.post("/api/demo-device", "{kein json").status, 200)


if __name__ == "__main__":
    unittest.main()
