"""End-to-end tests of the local libraries: profiles, device catalog with its seed folder,
Loxone import and AI settings, over HTTP against the built program on 127.0.0.1."""

import json
import os
import shutil
import signal
import sqlite3
import tempfile
import threading
import time
import unittest
import urllib.parse

from brisel_e2e import CONSOLE, Server, free_port, request

SECRET = "sk-ant-api03-E2ESECRETVALUE-abcdef123456"


def profile_doc(name, points=1):
    return {"schema": "dravik-modbus-profile", "schema_version": 1,
            "profile": {"name": name, "manufacturer": "Acme", "model": "EM 3"},
            "points": [{"address": i, "data_type": "uint16"} for i in range(points)]}


def catalog_entry(manufacturer, model, points=1):
    return {"schema": "dravik-device-catalog-entry", "schema_version": 1,
            "manufacturer": manufacturer, "model": model, "device_type": "energiezaehler",
            "points": [{"name": "P%d" % i, "function": 3, "address": i, "data_type": "uint16"}
                       for i in range(points)]}


def delete(server, path):
    return request(server.port, "DELETE", path)


class ProgramCopy:
    """The console program copied into a folder of its own beside a seed folder, so that a
    test decides what ships in device-catalog-entries."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="brisel-prog-")
        self.program = os.path.join(self.dir.name, "brisel")
        shutil.copy2(CONSOLE, self.program)
        self.seeds = os.path.join(self.dir.name, "device-catalog-entries")
        os.makedirs(self.seeds)

    def seed(self, name, content):
        with open(os.path.join(self.seeds, name), "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))


class ProfileRoutesTest(unittest.TestCase):
    def setUp(self):
        self.server = Server().start()

    def tearDown(self):
        self.server.stop()

    def test_save_list_get_delete(self):
        s = self.server
        a = s.post("/api/profile-library", {"profile": profile_doc("Zähler Nord"), "id": "nord"})
        self.assertEqual(a.status, 200, a.body)
        self.assertEqual(a.json()["profile"]["id"], "nord")
        self.assertEqual(s.get("/api/profile-library?q=z%C3%A4hler").json()["profiles"][0]["id"], "nord")
        got = s.get("/api/profile-library/nord").json()
        self.assertEqual(got["payload"]["profile"]["name"], "Zähler Nord")
        self.assertEqual(got["metadata"]["point_count"], 1)
        bad = s.post("/api/profile-library", {"profile": profile_doc("x", 1001)})
        self.assertEqual((bad.status, bad.json()["error"]),
                         (400, "Ein Profil darf höchstens 1000 Datenpunkte enthalten."))
        self.assertEqual(delete(s, "/api/profile-library/nord").status, 200)
        gone = delete(s, "/api/profile-library/nord")
        self.assertEqual((gone.status, gone.json()), (404, {"ok": False, "error": "Geräteprofil wurde nicht gefunden."}))
        self.assertEqual(s.post("/api/profile-library", "[1]").status, 500)
        self.assertEqual(s.post("/api/profile-library", "{").json()["error"], "Ungültige Anfrage.")

    def test_backup_round_trip(self):
        s = self.server
        for i in range(3):
            s.post("/api/profile-library", {"profile": profile_doc("P%d" % i)})
        backup = s.get("/api/profile-library-backup").json()["backup"]
        self.assertEqual(len(backup["profiles"]), 3)
        answer = s.post("/api/profile-library-backup", {"backup": backup}).json()
        self.assertEqual(answer, {"ok": True, "created": 0, "updated": 3, "total": 3})
        wrong = s.post("/api/profile-library-backup", {"backup": {"schema": "x"}})
        self.assertEqual((wrong.status, wrong.json()["error"]), (400, "Keine gültige Zelta-Profilbibliothek."))

    def test_hostile_ids_and_search_texts_are_plain_data(self):
        s = self.server
        s.post("/api/profile-library", {"profile": profile_doc("Normal"), "id": "keep"})
        hostile = ["x' OR '1'='1", "'; DROP TABLE profiles; --", "a/b", "..", "%", "\"", "keep%00"]
        for text in hostile:
            quoted = urllib.parse.quote(text, safe="")
            self.assertEqual(s.get("/api/profile-library/" + quoted).status, 404, text)
            self.assertEqual(delete(s, "/api/profile-library/" + quoted).status, 404, text)
            self.assertEqual(s.get("/api/device-catalog/" + quoted).status, 404, text)
            answer = s.get("/api/profile-library?q=" + quoted)
            self.assertEqual(answer.status, 200, text)
        self.assertEqual(s.get("/api/profile-library/../profile-library/keep").status, 404)
        saved = s.post("/api/profile-library", {"profile": profile_doc("Evil"), "id": hostile[1]}).json()
        self.assertEqual(saved["profile"]["id"], hostile[1])
        listed = s.get("/api/profile-library").json()["profiles"]
        self.assertEqual(sorted(p["id"] for p in listed), sorted(["keep", hostile[1]]))
        quoted = urllib.parse.quote(hostile[1], safe="")
        self.assertEqual(s.get("/api/profile-library/" + quoted).json()["metadata"]["name"], "Evil")


class CatalogRoutesTest(unittest.TestCase):
    def test_seeding_across_two_starts_and_concurrent_first_requests(self):
        prog = ProgramCopy()
        prog.seed("a.dvdevicecatalog.json", catalog_entry("Acme", "Seed A", 2))
        prog.seed("b.dvdevicecatalog.json", {"entries": [catalog_entry("Acme", "Seed B"), {"x": 1}]})
        prog.seed("c.dvdevicecatalog.json", "{ not json")
        server = Server(program=prog.program)
        data_dir = server.data_dir
        try:
            server.start()
            results = []
            threads = [threading.Thread(target=lambda: results.append(server.get("/api/device-catalog")))
                       for _ in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for r in results:
                self.assertEqual(r.status, 200, r.body)
                self.assertEqual(r.json()["counts"]["total"], 2)
            entry_a = [e for e in results[0].json()["entries"] if e["model"] == "Seed A"][0]
            self.assertEqual(len(entry_a["points"]), 2)
            self.assertEqual(delete(server, "/api/device-catalog/" + entry_a["id"]).status, 200)
            server.kill()
            server.start()
            listing = server.get("/api/device-catalog").json()
            self.assertEqual([e["model"] for e in listing["entries"]], ["Seed B"])
            types = server.get("/api/device-catalog-types").json()["types"]
            self.assertEqual(types[0], {"value": "wechselrichter", "label": "Wechselrichter"})
        finally:
            server.stop()
            prog.dir.cleanup()
        self.assertFalse(os.path.exists(data_dir.name))

    def test_program_works_with_empty_seed_folder_and_imports(self):
        prog = ProgramCopy()
        self.addCleanup(prog.dir.cleanup)
        with Server(program=prog.program) as s:
            self.assertEqual(s.get("/api/device-catalog").json()["counts"],
                             {"total": 0, "incomplete": 0, "complete": 0})
            first = s.post("/api/device-catalog-import", {"data": catalog_entry("Acme", "X")}).json()
            again = s.post("/api/device-catalog-import", {"data": catalog_entry("ACME", "x")}).json()
            self.assertEqual((first["created"], again["updated"]), (1, 1))
            bad = s.post("/api/device-catalog-import", {"data": {"schema": "nope"}})
            self.assertEqual((bad.status, bad.json()["error"]), (400, "Unbekanntes Katalog-Dateiformat."))
            missing = s.get("/api/device-catalog/unknown")
            self.assertEqual((missing.status, missing.json()["error"]), (404, "Katalogeintrag wurde nicht gefunden."))


LOXONE = """<?xml version="1.0" encoding="utf-8"?>
<Modbus Title="Acme WP 12" Baudrate="9600" Stopbits="1">
  <ModbusCmd Title="Vorlauf" ModbusCmd="3" ModbusAddress="100" ModbusDataType="1"
    SourceValLow="0" SourceValHigh="10" DestValLow="0" DestValHigh="1" Unit="&lt;v.1&gt; °C"/>
  <ModbusCmd Title="Sollwert" ModbusCmd="6" ModbusAddress="101" ModbusDataType="0"/>
  <ModbusCmd Title="Kaputt" ModbusCmd="3" ModbusAddress="x"/>
</Modbus>"""


class LoxoneRoutesTest(unittest.TestCase):
    def test_import_twice_and_limits(self):
        with Server() as s:
            first = s.post("/api/device-catalog-import-loxone", {"xml": LOXONE, "filename": "wp.xml"})
            self.assertEqual(first.json(), {"ok": True, "created": 1, "updated": 0, "total": 1,
                                            "manufacturer": "Acme", "model": "WP 12", "points": 2})
            second = s.post("/api/device-catalog-import-loxone", {"xml": LOXONE, "filename": "wp.xml"}).json()
            self.assertEqual((second["created"], second["updated"]), (0, 1))
            entry = s.get("/api/device-catalog").json()["entries"][0]
            self.assertIn("2 Datenpunkte, 1 ausgelassen", entry["notes"])
            self.assertTrue(entry["notes"].endswith("Verbindung laut Vorlage: Baudrate 9600, Stoppbits 1."))
            big = "<Modbus>" + "ä" * 2_000_000 + "</Modbus>"
            too_big = s.post("/api/device-catalog-import-loxone", {"xml": big})
            self.assertEqual((too_big.status, too_big.json()["error"]),
                             (400, "Die Loxone-Vorlage ist grösser als 2 MB."))
            doctype = s.post("/api/device-catalog-import-loxone",
                             {"xml": "<!DOCTYPE x [<!ENTITY a 'b'>]><x/>"})
            self.assertEqual(doctype.json()["error"],
                             "XML mit DOCTYPE/ENTITY wird aus Sicherheitsgründen nicht gelesen.")
            broken = s.post("/api/device-catalog-import-loxone", {"xml": "<Modbus>\n<a></Modbus>"})
            self.assertEqual(broken.status, 400)
            self.assertTrue(broken.json()["error"].startswith("Keine gültige XML-Datei: "))
            self.assertIn("line 2", broken.json()["error"])


class AiSettingsRoutesTest(unittest.TestCase):
    def test_key_is_masked_protected_and_never_echoed(self):
        server = Server().start()
        try:
            saved = server.post("/api/ai-settings", {"anthropic_api_key": "  " + SECRET + " ",
                                                     "provider": "Gemini"})
            self.assertEqual((saved.status, saved.json()["error"]), (400, "Ungültiger KI-Anbieter: 'Gemini'"))
            settings = server.get("/api/ai-settings").json()
            self.assertEqual(settings["providers"]["anthropic"],
                             {"has_api_key": True, "api_key_masked": "…3456"})
            self.assertEqual(settings["provider"], "anthropic")
            changed = server.post("/api/ai-settings", {"provider": " gemini "}).json()
            self.assertEqual(changed["provider"], "gemini")
            self.assertTrue(changed["providers"]["anthropic"]["has_api_key"])
            self.assertEqual(server.post("/api/ai-settings", {}).json(), changed)
            db = os.path.join(server.data_dir.name, "profiles.sqlite3")
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(db + suffix):
                    with open(db + suffix, "rb") as f:
                        self.assertNotIn(b"E2ESECRETVALUE", f.read(), suffix)
            deleted = server.post("/api/ai-settings", {"anthropic_api_key": None}).json()
            self.assertEqual(deleted["providers"]["anthropic"], {"has_api_key": False, "api_key_masked": None})
        finally:
            server.kill()
            log = server.output()
            self.assertNotIn(b"E2ESECRETVALUE", log)
            server.stop()


class DurabilityTest(unittest.TestCase):
    def test_kill_during_saves_and_imports_loses_nothing_answered(self):
        server = Server().start()
        answered = []
        stop = threading.Event()

        def saver(worker):
            i = 0
            while not stop.is_set():
                pid = "w%d-%d" % (worker, i)
                try:
                    r = server.post("/api/profile-library", {"profile": profile_doc(pid, 50), "id": pid}, timeout=10)
                    if r.status == 200:
                        answered.append(pid)
                    r = server.post("/api/device-catalog-import", {"data": catalog_entry("Kill", pid, 20)}, timeout=10)
                except OSError:
                    return
                i += 1

        threads = [threading.Thread(target=saver, args=(w,)) for w in range(4)]
        try:
            for t in threads:
                t.start()
            deadline = time.monotonic() + 120
            while len(answered) < 40 and time.monotonic() < deadline and any(t.is_alive() for t in threads):
                time.sleep(0.02)
            self.assertGreaterEqual(len(answered), 40, "the saves did not get going")
            server.process.send_signal(signal.SIGKILL)
            server.process.wait()
            stop.set()
            for t in threads:
                t.join()
            db = os.path.join(server.data_dir.name, "profiles.sqlite3")
            with sqlite3.connect(db) as conn:
                self.assertEqual(conn.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                stored = {row[0] for row in conn.execute("SELECT id FROM profiles")}
            self.assertTrue(set(answered) <= stored, set(answered) - stored)
            server.kill()
            server.port = free_port()  # the killed server's connections may still hold its port
            server.env["DVMODBUS_PORT"] = str(server.port)
            server.start()
            listed = server.get("/api/profile-library?q=w0-").json()["profiles"]
            self.assertTrue(all(p["point_count"] == 50 for p in listed))
            self.assertEqual(server.get("/api/device-catalog").status, 200)
        finally:
            stop.set()
            server.stop()


if __name__ == "__main__":
    unittest.main()
