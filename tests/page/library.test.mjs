// The profile library in Chromium against the built program with a fresh data directory:
// save the current device, find it, download a backup, open the profile into an emptied
// point list, delete it after confirming, and restore it from the backup file.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  check, equal, run, screenshot, startAll,
} from './harness.mjs';

await run('page profile library', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null);
  setBrowser(browser);
  const { page } = browser;
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
  const view = page.locator('#view-profiles');

  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect form');
  await connect.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await connect.getByLabel('Port', { exact: true }).fill('1502');
  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({ name: 'Vorlauf', function: 4, address: 7, data_type: 'int16', scale: 0.1, unit: '°C', quantity_kind: 'temperature' });
    addPoint({ name: 'Leistung', function: 3, address: 20, data_type: 'float32', order: 'CDAB', unit: 'W' });
  });

  await page.locator('#steps a', { hasText: 'Geräteprofile' }).click();
  await view.getByText('Noch keine Geräteprofile gespeichert.').waitFor();
  await view.getByLabel('Name', { exact: true }).fill('Wärmepumpe Haus 3');
  await view.getByLabel('Projekt').fill('Sanierung Haus 3');
  await view.getByLabel('Hersteller').fill('Zelta');
  await view.getByRole('button', { name: 'Als Profil speichern' }).click();
  await view.getByText('Gespeichert: «Wärmepumpe Haus 3» mit 2 Datenpunkten.').waitFor();
  const list = view.getByRole('table', { name: 'Geräteprofile' });
  check((await list.textContent()).includes('Sanierung Haus 3'), 'profile listed');
  await screenshot(page, 'profiles');

  // search
  await view.getByLabel('Suche').fill('nichts');
  await view.getByRole('button', { name: 'Suchen' }).click();
  await view.getByText('Kein Geräteprofil passt zu «nichts».').waitFor();
  await view.getByLabel('Suche').fill('haus');
  await view.getByRole('button', { name: 'Suchen' }).click();
  await list.waitFor();

  // backup
  const [download] = await Promise.all([page.waitForEvent('download'),
    view.getByRole('button', { name: 'Sicherung herunterladen' }).click()]);
  const backupPath = await download.path();
  const backup = JSON.parse(readFileSync(backupPath, 'utf8'));
  equal(backup.schema, 'dravik-modbus-profile-library', 'backup schema');
  equal(backup.profiles.length, 1, 'profiles in the backup');
  equal(backup.profiles[0].payload.points[1].order, 'CDAB', 'point kept in the backup');

  // open into an emptied list: no question asked, points and connection come back
  await page.evaluate(async () => {
    const { set, setConnection } = await import('/static/state.js');
    set('points', []);
    setConnection({ host: '', port: '502' });
  });
  await view.getByRole('button', { name: '«Wärmepumpe Haus 3» öffnen' }).click();
  await view.getByText('«Wärmepumpe Haus 3» geöffnet: 2 Datenpunkte und die Verbindung übernommen.').waitFor();
  equal(dialogs.length, 0, 'no question for an empty list');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brisel.page')));
  equal(stored.points.map((p) => `${p.name}/${p.function}/${p.address}/${p.scale}`).join(' '), 'Vorlauf/4/7/0.1 Leistung/3/20/1', 'points opened');
  equal(`${stored.connection.host}:${stored.connection.port}`, '127.0.0.1:1502', 'connection opened');
  // opening again asks before the list is replaced
  await view.getByRole('button', { name: '«Wärmepumpe Haus 3» öffnen' }).click();
  for (const deadline = Date.now() + 10000; dialogs.length < 1 && Date.now() < deadline;) await page.waitForTimeout(50);
  await view.getByText('«Wärmepumpe Haus 3» geöffnet').waitFor();
  check(dialogs.length === 1 && dialogs[0].includes('ersetzen'), `question before replacing: ${dialogs}`);

  // delete after confirming, then restore from the backup file
  await view.getByRole('button', { name: '«Wärmepumpe Haus 3» löschen' }).click();
  await view.getByText('«Wärmepumpe Haus 3» gelöscht.').waitFor();
  check(dialogs[1] && dialogs[1].includes('löschen'), 'delete asked');
  await view.getByLabel('Suche').fill('');
  await view.getByRole('button', { name: 'Suchen' }).click();
  await view.getByText('Noch keine Geräteprofile gespeichert.').waitFor();
  await view.getByLabel('Sicherungsdatei').setInputFiles(backupPath);
  await view.getByText('Eingespielt: 1 neu, 0 aktualisiert, 1 insgesamt.').waitFor();
  await list.waitFor();
  check((await list.textContent()).includes('Wärmepumpe Haus 3'), 'profile restored');

  // Device catalog: import a file, find the entry, take its readable point over, delete it.
  const entryFile = path.join(mkdtempSync(path.join(os.tmpdir(), 'brisel-catalog-')), 'testwerk.dvdevicecatalog.json');
  writeFileSync(entryFile, JSON.stringify({
    schema: 'dravik-device-catalog-entry', schema_version: 1, manufacturer: 'Testwerk', model: 'TW-1', device_type: 'energiezaehler',
    points: [
      { name: 'Wirkleistung', quantity_kind: 'power', function: 4, address: 30, data_type: 'float32', order: 'ABCD', unit: 'W', confidence: 'hoch' },
      { name: 'Fehlercode', quantity_kind: 'other', function: 3, address: null, data_type: 'uint16', unit: '' },
    ],
  }));
  await page.locator('#steps a', { hasText: 'Gerätekatalog' }).click();
  const catalog = page.locator('#view-catalog');
  await catalog.getByLabel('Katalogdatei').setInputFiles(entryFile);
  await catalog.getByText('Importiert: 1 neu, 0 aktualisiert, 1 insgesamt.').waitFor();
  await catalog.getByLabel('Suche').fill('Testwerk');
  await catalog.getByLabel('Gerätetyp').selectOption('energiezaehler');
  await catalog.getByRole('button', { name: 'Suchen' }).click();
  const entry = catalog.locator('details.model', { hasText: 'Testwerk TW-1' });
  await entry.waitFor();
  // The list is drawn again when the device types arrive: the filtered one is the last.
  await page.waitForFunction(() => document.querySelectorAll('#view-catalog details.model').length === 1, null, { timeout: 10000 })
    .catch(() => {});
  equal(await catalog.locator('details.model').count(), 1, 'entries found');
  await entry.locator('summary strong').click();
  await entry.getByRole('table').waitFor();
  await screenshot(page, 'catalog');
  const pointsBefore = await page.locator('#points tbody tr[data-id]').count();
  await entry.getByRole('button', { name: 'Alle Datenpunkte von Testwerk TW-1 übernehmen' }).click();
  await catalog.getByText('1 Datenpunkte von Testwerk TW-1 übernommen · 1 ohne Funktion oder Adresse übersprungen.').waitFor();
  equal(await page.locator('#points tbody tr[data-id]').count(), pointsBefore + 1, 'catalog point in the list');
  check((await page.locator('#points tbody tr[data-id]').last().textContent()).includes('Wirkleistung'), 'catalog point name');
  await entry.getByRole('button', { name: 'Testwerk TW-1 löschen' }).click();
  await catalog.getByText('«Testwerk TW-1» gelöscht.').waitFor();
  await catalog.getByText('Keine Einträge gefunden.').waitFor();

  // A Loxone template: imported, shown opened with its points
  const templateFile = path.join(path.dirname(entryFile), 'acme_em340.xml');
  writeFileSync(templateFile, `<?xml version="1.0" encoding="utf-8"?>
<ModbusServer Title="Acme EM 340 DIN" Comment="" Address="" Port="502" Baudrate="9600" Stopbits="1" Parity="">
  <ModbusCmd Title="Leistung" ModbusCmd="4" ModbusAddress="12" ModbusDataType="36" Unit="&lt;v&gt; W"
     SourceValLow="0" SourceValHigh="1" DestValLow="0" DestValHigh="1"/>
  <ModbusCmd Title="Relais" ModbusCmd="5" ModbusAddress="3" ModbusDataType="4"/>
</ModbusServer>
`);
  await catalog.getByLabel('Loxone-Vorlage').setInputFiles(templateFile);
  await catalog.getByText(/^Loxone-Vorlage importiert: Acme EM 340 DIN · \d+ Datenpunkte \(1 neu, 0 aktualisiert\)\.$/).waitFor();
  const imported = catalog.locator('details.model', { hasText: 'Acme EM 340 DIN' });
  await imported.getByRole('table').waitFor();
  check((await imported.textContent()).includes('Leistung'), 'template point shown');
  await screenshot(page, 'loxone');

  // KI-Recherche: a key is stored and shown masked only; without a key the lookup says so
  await page.locator('#steps a', { hasText: 'KI-Recherche' }).click();
  const research = page.locator('#view-research');
  await research.getByLabel('Modell').fill('WP 9');
  await research.getByRole('button', { name: 'Recherchieren' }).click();
  await research.getByText('Kein Anthropic-API-Schlüssel hinterlegt. Bitte zuerst in den KI-Einstellungen ergänzen.').waitFor();
  const secret = 'sk-test-0123456789abcdef';
  const answers = [];
  page.on('response', async (response) => {
    if (response.url().includes('/api/')) answers.push(await response.text().catch(() => ''));
  });
  await research.getByLabel('Anthropic-API-Schlüssel').fill(secret);
  await research.getByRole('button', { name: 'Einstellungen speichern' }).click();
  await research.getByText(/^hinterlegt \(/).first().waitFor();
  await page.reload();
  await research.getByText(/^hinterlegt \(/).first().waitFor();
  check(!answers.some((text) => text.includes(secret)), 'no answer carries the stored key');
  // with a key, the service (a loopback port where nothing listens) fails and says so
  await research.getByRole('button', { name: 'Recherchieren' }).click();
  await research.locator('.msg.error').waitFor({ timeout: 60000 });
  check((await research.locator('.msg.error').textContent()).length > 10, 'lookup failure shown');
  await screenshot(page, 'research');
  await research.getByRole('button', { name: 'Anthropic-Schlüssel entfernen' }).click();
  await research.getByText('Anthropic-Schlüssel entfernt.').waitFor();
  equal((await research.locator('small.hint').first().textContent()).trim(), 'kein Schlüssel', 'key removed');
});
