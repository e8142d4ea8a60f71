"""Exports through the running program: the Home Assistant YAML read by a real YAML parser
with the structure the Modbus integration expects, the meter list CSV read back by the csv
module."""

import csv
import io
import json
import unittest

import yaml

from brisel_e2e import Server

TCP_REQUEST = {
    "connection": {"host": "192.168.1.50", "timeout_ms": 800, "wait_ms": 20},
    "points": [
        {"name": "Alarm", "function": 1, "address": 3},
        {"name": "Wirkleistung Total", "function": 3, "address": 40087, "data_type": "int32",
         "order": "CDAB", "scale": 0.1, "unit": "W"},
        {"name": 'Zähler "Keller": #1 - [a, b] {x}', "function": 4, "address": 2,
         "data_type": "float32", "offset": -40, "scale": 1e-05, "unit": "m³"},
        {"name": "Typenschild", "data_type": "string", "length": 8},
        {"name": "Flag\nmodbus: []", "data_type": "bool"},
        {"name": "Wirkleistung Total", "function": 2, "address": 9, "unit_id": 2},
    ],
}

SERIAL_REQUEST = {
    "name": "Zähler: Keller",
    "scan_interval": 5,
    "connection": {"transport": "rtu_serial", "serial_port": "/dev/ttyUSB0", "baudrate": "19200",
                   "data_format": "8n2", "timeout_ms": 1500},
    "points": [{"name": " Temp\u0085\u2028x ", "data_type": "int16", "unit": "°C\x7f", "scale": "0.5"}],
}

RTU_TCP_REQUEST = {
    "connection": {"transport": "rtu_tcp", "host": "gw.local", "port": 5020},
    "points": [{"function": 2, "address": 7}],
}


class ExportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def yaml_of(self, request):
        answer = self.server.post("/api/export/home-assistant", request)
        self.assertEqual(answer.status, 200, answer.body)
        data = answer.json()
        self.assertTrue(data["ok"])
        return data["yaml"], yaml.safe_load(data["yaml"])

    def test_yaml_has_the_integration_structure(self):
        text, doc = self.yaml_of(TCP_REQUEST)
        self.assertEqual(list(doc), ["modbus"])
        hubs = doc["modbus"]
        self.assertEqual(len(hubs), 1)
        hub = hubs[0]
        self.assertEqual(hub["name"], "Modbus 192.168.1.50")
        self.assertEqual((hub["type"], hub["host"], hub["port"], hub["timeout"]),
                         ("tcp", "192.168.1.50", 502, 1))
        self.assertEqual(hub["message_wait_milliseconds"], 20)
        sensors, binary = hub["sensors"], hub["binary_sensors"]
        self.assertEqual([s["name"] for s in sensors],
                         ["Wirkleistung Total", 'Zähler "Keller": #1 - [a, b] {x}', "Typenschild"])
        self.assertEqual(sensors[0], {
            "name": "Wirkleistung Total", "unique_id": "modbus_192_168_1_50_wirkleistung_total",
            "device_address": 1, "address": 40087, "input_type": "holding", "data_type": "int32",
            "swap": "word", "scale": 0.1, "precision": 1, "unit_of_measurement": "W",
            "scan_interval": 15})
        self.assertEqual(sensors[1]["input_type"], "input")
        self.assertEqual(sensors[1]["offset"], -40)
        self.assertEqual(sensors[1]["precision"], 5)
        self.assertEqual(sensors[1]["unit_of_measurement"], "m³")
        # YAML 1.1 readers take 1e-05 (no point) as text; the integration coerces it.
        self.assertEqual(float(sensors[1]["scale"]), 1e-05)
        self.assertEqual((sensors[2]["data_type"], sensors[2]["count"]), ("string", 8))
        self.assertEqual([(b["name"], b["input_type"], b["unique_id"]) for b in binary], [
            ("Alarm", "coil", "modbus_192_168_1_50_alarm"),
            ("Wirkleistung Total", "discrete_input", "modbus_192_168_1_50_wirkleistung_total_2")])
        self.assertTrue(text.endswith(
            "# Nicht exportiert (Datentyp ohne Entsprechung in Home Assistant): Flag modbus: []\n"))
        unique_ids = [e["unique_id"] for e in sensors + binary]
        self.assertEqual(len(unique_ids), len(set(unique_ids)))

    def test_serial_and_rtu_over_tcp_hubs_parse(self):
        _, doc = self.yaml_of(SERIAL_REQUEST)
        hub = doc["modbus"][0]
        self.assertEqual({k: hub[k] for k in ("name", "type", "method", "port", "baudrate",
                                              "bytesize", "parity", "stopbits", "timeout")},
                         {"name": "Zähler: Keller", "type": "serial", "method": "rtu",
                          "port": "/dev/ttyUSB0", "baudrate": 19200, "bytesize": 8,
                          "parity": "N", "stopbits": 2, "timeout": 2})
        sensor = hub["sensors"][0]
        self.assertEqual(sensor["name"], "Temp\u0085\u2028x")
        self.assertEqual(sensor["unit_of_measurement"], "°C\x7f")
        self.assertEqual(sensor["scale"], "0.5")
        self.assertEqual(sensor["scan_interval"], 5)
        self.assertEqual(sensor["unique_id"], "zahler_keller_temp_x")
        _, doc = self.yaml_of(RTU_TCP_REQUEST)
        hub = doc["modbus"][0]
        self.assertEqual((hub["type"], hub["port"], hub["timeout"]), ("rtuovertcp", 5020, 3))
        self.assertNotIn("sensors", hub)
        self.assertEqual(hub["binary_sensors"][0]["name"], "Register 7")

    def test_yaml_failures_use_the_envelope(self):
        for request, message in [
            ({}, "Keine Datenpunkte für den Export vorhanden."),
            ({"points": [], "scan_interval": "1.5"}, "Keine Datenpunkte für den Export vorhanden."),
            ({"points": [{}]}, "Für den Export fehlt die IP-Adresse des Geräts."),
            ({"points": [{"function": "x"}], "connection": {"host": "h"}},
             "Feld «function»: «x» ist keine ganze Zahl."),
        ]:
            answer = self.server.post("/api/export/home-assistant", request)
            self.assertEqual(answer.status, 400)
            self.assertEqual(answer.json(), {"ok": False, "error": message})
        answer = self.server.post("/api/export/home-assistant", "kein json",
                                  headers={"Content-Type": "application/json"})
        self.assertEqual(answer.status, 400)

    def test_csv_reads_back_as_the_rows(self):
        body = ('{"points": [{"id": "a", "name": "Spannung \\"L1\\"; Nord", "unit": "V", '
                '"scale": 0.1, "offset": 1e2, "data_type": "float32"}, '
                '{"id": 2, "function": 1, "address": 5, "scale": 230, "unit": "kWh"}, '
                '{"name": "Zeilen\\r\\numbruch", "unit": "kWh", "offset": 1e-05}], '
                '"connection": {"transport": "rtu_serial", "serial_port": "COM3", '
                '"baudrate": 9600, "data_format": "8N1"}, '
                '"values": {"a": 400.5, "2": false, "": -3}}')
        answer = self.server.post("/api/export/meter-list", body,
                                  headers={"Content-Type": "application/json"})
        self.assertEqual(answer.status, 200, answer.body)
        data = answer.json()
        self.assertEqual(data["warnings"], 2)
        text = data["csv"]
        self.assertTrue(text.startswith("\ufeff"))
        read = list(csv.reader(io.StringIO(text[1:], newline=""), delimiter=";"))
        self.assertEqual(read[0][:3], ["Bezeichnung", "Verbindung", "Unit-ID"])
        self.assertEqual(len(read), 4)
        rows = data["rows"]
        for line, row in zip(read[1:], rows):
            self.assertEqual(len(line), 18)
            self.assertEqual(line[0], row["name"])
            self.assertEqual(line[1], "RTU COM3 · 9600 Baud 8N1")
            self.assertEqual(line[11], "")  # no value texts or bit names: no meaning
            self.assertEqual(line[15], " ".join(row["hints"]))
            self.assertEqual(line[16:], ["", ""])
        self.assertEqual(read[1][7:11], ["0,1", "100,0", "V", "400,5"])
        self.assertEqual(read[2][3:11], ["FC01", "5", "", "BIT", "230", "0", "kWh", "False"])
        self.assertEqual(read[3][0], "Zeilen\r\numbruch")
        self.assertEqual(read[3][8], "1e-05")
        self.assertEqual(rows[0]["offset"], 100.0)
        self.assertEqual(json.dumps(rows[1]["scale"]), "230")

    def test_meter_list_without_points(self):
        answer = self.server.post("/api/export/meter-list", "null",
                                  headers={"Content-Type": "application/json"})
        self.assertEqual(answer.status, 400)
        self.assertEqual(answer.json()["error"],
                         "Noch keine Datenpunkte für die Zählerliste vorhanden.")


if __name__ == "__main__":
    unittest.main()
