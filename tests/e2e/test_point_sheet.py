"""Point lists from and to spreadsheets through the running program: a maker's file read
into points and saved as a catalog entry with its value texts, the CSV of the point list
read by the csv module and read back unchanged, and bad files refused with a clear message
while the catalog stays as it was."""

import base64
import csv
import io
import unittest

from brisel_e2e import Server

MAKER_FILE = ("Registerliste Wechselrichter WR 8;;;;;\r\n"
              "Register;Bezeichnung;Typ;Faktor;Einheit;Werttexte\r\n"
              "40001;Zustand;UINT16;;;1=Aus | 4=Einspeisung | 7=St\xf6rung\r\n"
              "40003;Wirkleistung;INT32;0,1;W;\r\n"
              "40010;Reserviert;UINT16;;;\r\n").encode("cp1252")


def b64(data):
    return base64.b64encode(data).decode("ascii")


class PointSheetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def read(self, body):
        answer = self.server.post("/api/point-sheet/read", body)
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json()

    def catalog_total(self):
        return self.server.get("/api/device-catalog").json()["counts"]["total"]

    def test_maker_file_becomes_a_catalog_entry(self):
        sheet = self.read({"data_base64": b64(MAKER_FILE), "purpose": "catalog"})
        self.assertEqual(sheet["notation"], "modicon")
        self.assertEqual([r["reason"] for r in sheet["rejected"]],
                         ["Vor der Kopfzeile.", "Reserviert – kein Datenpunkt."])
        self.assertEqual([(p["name"], p["function"], p["address"]) for p in sheet["points"]],
                         [("Zustand", 3, 0), ("Wirkleistung", 3, 2)])
        entry = {"schema": "dravik-device-catalog-entry", "schema_version": 1, "manufacturer": "Zelta",
                 "model": "WR 8", "points": sheet["points"]}
        saved = self.server.post("/api/device-catalog-import", {"data": entry})
        self.assertEqual(saved.status, 200, saved.body)
        found = self.server.get("/api/device-catalog?q=WR%208").json()["entries"]
        self.assertEqual(found[0]["points"][0]["value_texts"], {"1": "Aus", "4": "Einspeisung", "7": "Störung"})
        self.assertNotIn("bit_names", found[0]["points"][0])
        self.assertNotIn("value_texts", found[0]["points"][1])

    def test_point_list_csv_reads_back_unchanged(self):
        points = [
            {"name": "Alarme", "function": 4, "address": 12, "unit_id": 3, "data_type": "uint32", "order": "CDAB",
             "scale": 1, "offset": 0, "unit": "", "quantity_kind": "free", "bit_names": {"0": "Erdschluss"}},
            {"name": "Spannung; L1", "function": 3, "address": 0, "unit_id": 1, "data_type": "float32",
             "order": "ABCD", "scale": 0.1, "offset": -2.5, "unit": "V", "quantity_kind": "voltage"},
        ]
        exported = self.server.post("/api/point-sheet/export", {"points": points})
        self.assertEqual(exported.status, 200, exported.body)
        text = exported.json()["csv"]
        rows = list(csv.reader(io.StringIO(text.lstrip("\ufeff"), newline=""), delimiter=";"))
        self.assertEqual(rows[0][:3], ["Name", "Funktion", "Adresse (0-basiert)"])
        self.assertEqual(rows[2][0], "Spannung; L1")
        self.assertEqual(rows[1][rows[0].index("Bitnamen")], "0=Erdschluss")
        self.assertEqual(self.read({"text": text})["points"], points)

    def test_bad_files_are_refused_and_nothing_is_stored(self):
        before = self.catalog_total()
        cases = [
            ({"data_base64": b64(b"\x00\x01\x02binary\x00" * 100)},
             "Die Datei ist keine Textdatei – erwartet wird CSV oder Text aus einer Tabelle."),
            ({"data_base64": b64(b"Name;Adresse\r\n" + b"Punkt;1\r\n" * 1_111_112)},
             "Die Datei ist zu gross: Punktelisten unter 10 MB werden eingelesen."),
            ({"text": "P;1\n" * 100_000},
             "Die Tabelle ist zu lang: höchstens 99'999 Zeilen – bitte in kleinere Dateien aufteilen."),
            ({}, "Keine Tabelle: bitte eine CSV-Datei wählen oder Zeilen einfügen."),
        ]
        for body, message in cases:
            with self.subTest(message=message):
                answer = self.server.post("/api/point-sheet/read", body)
                self.assertEqual((answer.status, answer.json()), (400, {"ok": False, "error": message}))
        self.assertEqual(self.catalog_total(), before)
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main()
