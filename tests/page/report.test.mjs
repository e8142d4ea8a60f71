// The handover report against the demo device: site data typed, a write made beforehand,
// points with expected values and ranges, «Protokoll erstellen» (identification, function
// check, two readings, the day's writes, statistics), a tick, «Prüfen», saving into a new
// profile and a second report compared with the first; then printed with Chromium's PDF
// output and read back with pdftotext and pdfinfo.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  check, equal, run, screenshot, startAll,
} from './harness.mjs';

const pdfText = (file) => execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
const pdfPages = (file) => Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);

await run('page handover report', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null, '0.6.0');
  setBrowser(browser);
  const { page } = browser;
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByRole('button', { name: 'Demo-Gerät starten' }).click();
  await connect.getByText('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.').waitFor();
  const demo = (await (await fetch(`${program.base}/api/demo-device`)).json()).connection;

  // A write of this job, through the program: the report lists it from the write log.
  const api = (route, body) => fetch(`${program.base}${route}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  equal((await api('/api/write-mode', { enabled: true })).status, 200, 'write mode on');
  equal((await api('/api/write', { connection: demo, unit_id: 1, function: 3, address: 1000, value: 150, before: [100], confirmed: true })).status, 200, 'written');

  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({ name: 'Spannung L1', function: 3, address: 0, data_type: 'float32', unit: 'V', quantity_kind: 'voltage', check: { expected: '230', tolerance: '15' } });
    addPoint({ name: 'Frequenz', function: 3, address: 200, data_type: 'uint16', scale: 0.01, unit: 'Hz', quantity_kind: 'frequency', check: { min: '49,5', max: '50,5' } });
    addPoint({ name: 'Wandlerverhältnis', function: 3, address: 1000, data_type: 'uint16', check: { expected: '150' } });
    addPoint({ name: 'Leistung total', function: 3, address: 18, data_type: 'float32', unit: 'W', quantity_kind: 'power', check: { min: '100000' } });
    addPoint({ name: 'Energie Bezug', function: 3, address: 300, data_type: 'uint32', unit: 'Wh', quantity_kind: 'energy' });
  });

  await page.goto(`${program.base}/#report`);
  const view = page.locator('#view-report');
  await view.getByLabel('Kunde').fill('Muster Immobilien AG');
  await view.getByLabel('Anlage / Standort').fill('Wohnüberbauung Sonnenhalde, Haus B');
  await view.getByLabel('Installateur').fill('Elektro Brunner GmbH · R. Keller');
  await view.getByLabel('Bemerkungen').fill('Zähler im Technikraum UG, Wandler 150/5 A gesetzt.');
  await screenshot(page, 'report-form');
  await view.getByRole('button', { name: 'Protokoll erstellen' }).click();
  await view.getByText('Protokoll erstellt: 5 Datenpunkte, 1 Schreibvorgang.').waitFor({ timeout: 120000 });
  const doc = view.getByRole('article', { name: 'Inbetriebnahmeprotokoll' });
  const docText = await doc.textContent();
  for (const text of ['Muster Immobilien AG', 'Zelta', 'Demo-Zähler', 'Funktionsprüfung', 'Spannung L1', 'FC06', '100', '150', 'bestätigt', 'Unterschrift']) {
    check(docText.includes(text), `document names ${text}`);
  }
  const points = doc.getByRole('table', { name: 'Datenpunkte' });
  const rowOf = (name) => points.locator('tr', { hasText: name });
  check((await rowOf('Spannung L1').textContent()).includes('bestanden'), 'voltage within 230 ± 15');
  check((await rowOf('Leistung total').textContent()).includes('nicht bestanden'), 'power below its minimum');
  await doc.getByLabel('«Spannung L1» geprüft').check();
  await doc.getByLabel('«Frequenz» geprüft').check();

  // «Prüfen» reads once more and marks the acceptance results.
  const acceptance = view.getByRole('table', { name: 'Abnahmeprüfung' });
  await view.getByRole('button', { name: 'Prüfen' }).click();
  await view.getByText('3 von 4 Prüfungen bestanden.').waitFor();
  check((await acceptance.locator('tr', { hasText: 'Frequenz' }).textContent()).includes('bestanden'), 'frequency checked');
  await screenshot(page, 'report');
  await doc.getByRole('table', { name: 'Datenpunkte' }).scrollIntoViewIfNeeded();
  await screenshot(page, 'report-document');

  await view.getByRole('button', { name: 'Im Profil speichern' }).click();
  await view.getByText(/^Im Profil «Wohnüberbauung Sonnenhalde, Haus B» gespeichert \(1 Protokoll\)\.$/).waitFor();
  const saved = view.getByRole('table', { name: 'Gespeicherte Protokolle' });
  equal(await saved.locator('tbody tr').count(), 1, 'one stored report');
  // The checks went into the point list, so the profile keeps them for the next visit.
  const stored = await (await fetch(`${program.base}/api/profile-library`)).json();
  const payload = (await (await fetch(`${program.base}/api/profile-library/${stored.profiles[0].id}`)).json()).payload;
  equal(JSON.stringify(payload.points.find((p) => p.name === 'Frequenz').check), '{"min":"49,5","max":"50,5"}', 'check kept with the point');
  equal(payload.profile.site.customer, 'Muster Immobilien AG', 'site data kept');
  equal(payload.reports[0].points.filter((p) => p.verified).length, 2, 'ticks kept');

  // The next visit: a second report compares with the stored one.
  await view.getByRole('button', { name: 'Protokoll erstellen' }).click();
  await doc.getByRole('columnheader', { name: 'Letzter Besuch' }).waitFor({ timeout: 120000 });
  check((await rowOf('Wandlerverhältnis').textContent()).includes('gleich'), 'unchanged setting marked');

  // The write log under Diagnose, with its CSV.
  await page.goto(`${program.base}/#writelog`);
  const log = page.locator('#view-writelog');
  const logTable = log.getByRole('table', { name: 'Schreibprotokoll' });
  await logTable.locator('tbody tr', { hasText: 'FC06' }).waitFor();
  check((await logTable.textContent()).includes('bestätigt'), 'write listed as confirmed');
  await screenshot(page, 'writelog');
  const [download] = await Promise.all([page.waitForEvent('download'), log.getByRole('button', { name: 'Als CSV exportieren' }).click()]);
  const csv = readFileSync(await download.path(), 'utf8').split('\r\n');
  equal(csv[0], '"Nr.";"Zeit";"Verbindung";"Unit";"Funktion";"Adresse";"Gesendet";"Vorher";"Ergebnis";"Rückgelesen";"Meldung"', 'CSV head');
  check(/^"1";"[0-9.: ]+";"127\.0\.0\.1:\d+ · Modbus TCP";"1";"FC06 Register schreiben";"1000";"150";"100";"bestätigt";"150";""$/.test(csv[1]), `CSV row: ${csv[1]}`);
  await page.goto(`${program.base}/#report`);

  // Printed on A4 with Chromium's PDF output.
  await page.emulateMedia({ media: 'print' });
  await screenshot(page, 'report-print');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'brisel-report-'));
  const file = path.join(dir, 'protokoll.pdf');
  writeFileSync(file, await page.pdf({ format: 'A4', printBackground: true, preferCSSPageSize: true }));
  const text = pdfText(file);
  const pages = pdfPages(file);
  check(pages >= 1 && pages <= 4, `report has ${pages} pages`);
  check(text.includes(`Seite 1 von ${pages}`) && text.includes(`Seite ${pages} von ${pages}`), 'page numbers in the footer');
  for (const wanted of ['Inbetriebnahmeprotokoll', 'Wohnüberbauung Sonnenhalde, Haus B', 'Muster Immobilien AG', 'Elektro Brunner GmbH',
    'Demo-Zähler', 'Funktionsprüfung', 'Spannung L1', 'Frequenz', 'Wandlerverhältnis', 'nicht bestanden', 'Letzter Besuch',
    'Schreibvorgänge', 'FC06', 'bestätigt', 'Kommunikationsstatistik', 'Unterschrift', 'Kunde / Betreiber']) {
    check(text.includes(wanted), `PDF names ${wanted}`);
  }
  check(!text.includes('Keine Kommunikationsstatistik verfügbar') && text.includes('Antwortzeit min.'), 'statistics of the connection printed');
  check(!text.includes('Protokoll erstellen') && !text.includes('Tool beenden') && !text.includes('Toleranz ±'), 'no controls or navigation printed');
  if (process.env.BRISEL_PAGE_SHOTS) {
    execFileSync('pdftoppm', ['-png', '-r', '60', file, path.join(process.env.BRISEL_PAGE_SHOTS, 'report-pdf')]);
    writeFileSync(path.join(process.env.BRISEL_PAGE_SHOTS, 'report.txt'), `${pages} pages\n${text}`);
  }
});
