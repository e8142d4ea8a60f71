// Device identification and the traffic view against the demo device: the objects read in
// step 01, the matching catalog entry's points taken over, then the frames of the connection
// in "Verkehr" with pause, export and clear.
import { readFileSync } from 'node:fs';
import { check, equal, run, startAll } from './harness.mjs';

const catalogEntry = {
  schema: 'dravik-device-catalog-entry', schema_version: 1, manufacturer: 'ZELTA DEMO', model: 'zmb-3',
  device_type: 'energiezaehler',
  points: [
    { name: 'Spannung L1', function: 3, address: 0, data_type: 'float32', order: 'ABCD', unit: 'V' },
    { name: 'Frequenz', function: 4, address: 200, data_type: 'uint16', scale: 0.01, unit: 'Hz' },
  ],
};

await run('page identification and traffic', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null, '0.6.0');
  setBrowser(browser);
  const { page } = browser;
  const imported = await fetch(`${program.base}/api/device-catalog-import`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ data: catalogEntry }),
  });
  equal(imported.status, 200, 'catalog entry imported');

  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByRole('button', { name: 'Demo-Gerät starten' }).click();
  await connect.getByText('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.').waitFor();
  const port = (await (await fetch(`${program.base}/api/demo-device`)).json()).connection.port;

  const card = connect.locator('section.identification');
  await card.getByLabel('Umfang').selectOption('regular');
  await card.getByRole('button', { name: 'Geräteidentifikation lesen' }).click();
  const objects = card.getByRole('table', { name: 'Identifikationsobjekte' });
  await objects.waitFor();
  equal(await objects.locator('tbody tr').count(), 7, 'regular objects');
  await objects.getByRole('cell', { name: 'Demo-Zähler' }).waitFor();
  check((await card.locator('.result-title').textContent()).startsWith('Konformitätsstufe 0x83'), 'conformity level shown');

  // The catalog entry matches manufacturer and model whatever their case.
  await card.getByText('Im Gerätekatalog: ZELTA DEMO zmb-3.').waitFor();
  await card.getByRole('button', { name: '2 Datenpunkte übernehmen' }).click();
  await card.getByText('2 Datenpunkte von ZELTA DEMO zmb-3 übernommen.').waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brisel.page')).points.map((p) => p.name));
  equal(stored.join(','), 'Spannung L1,Frequenz', 'points in the list');

  await page.locator('#steps a[data-view="traffic"]').click();
  const traffic = page.locator('#view-traffic');
  const rows = traffic.getByRole('table', { name: 'Verkehr der Verbindung' }).locator('tbody tr');
  await traffic.getByText(`127.0.0.1:${port} · Modbus TCP`).first().waitFor();
  await rows.filter({ hasText: 'FC43' }).first().waitFor();
  check(await rows.filter({ hasText: 'Antwort' }).count() >= 1, 'answers listed');

  await traffic.getByRole('button', { name: 'Pause' }).click();
  await traffic.getByRole('button', { name: 'Weiter' }).waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'),
    traffic.getByRole('button', { name: 'Als Text exportieren' }).click()]);
  const text = readFileSync(await download.path(), 'utf8');
  check(download.suggestedFilename().startsWith('verkehr_127.0.0.1_'), `export name ${download.suggestedFilename()}`);
  check(new RegExp(`^Verkehr 127\\.0\\.0\\.1:${port} · Modbus TCP · exportiert \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n`).test(text), 'export head with the date');
  check(/\n\d+\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\tTX\t/.test(text), 'frames with their date');
  check(/\tTX\t1\tFC43\t00 .. 00 00 00 05 01 2B 0E 02 00\t/.test(text), 'request line in the export');

  await traffic.getByRole('button', { name: 'Leeren' }).click();
  await traffic.getByText('Noch kein Verkehr auf dieser Verbindung.').waitFor();
  await traffic.getByRole('button', { name: 'Weiter' }).click();
  // Cleared stays cleared: newer frames come, the old ones do not come back.
  const read = await fetch(`${program.base}/api/read`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ connection: { host: '127.0.0.1', port }, unit_id: 1, function: 3, address: 0, count: 2 }),
  });
  equal(read.status, 200, 'read for new traffic');
  await rows.filter({ hasText: 'FC03' }).first().waitFor();
  equal(await rows.filter({ hasText: 'FC43' }).count(), 0, 'old frames not shown again');

  // Each frame decoded beside its hex, on one line; the answer carries the request's addresses.
  await rows.filter({ hasText: 'Adresse 0 · Anzahl 2' }).first().waitFor();
  await rows.filter({ hasText: /Adresse 0–1 · Werte \d+ \d+/ }).first().waitFor();
  equal(await rows.first().locator('td.hex').evaluate((el) => getComputedStyle(el).whiteSpace), 'nowrap', 'hex not wrapped');
  // A miss on unit 9 and the filter by unit, function and outcome.
  await fetch(`${program.base}/api/read`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ connection: { host: '127.0.0.1', port, timeout_ms: 300 }, unit_id: 9, function: 4, address: 5, count: 1 }),
  });
  await rows.filter({ hasText: 'FC04' }).first().waitFor();
  await traffic.locator('.traffic-filter').getByLabel('Unit').selectOption('1');
  equal(await rows.filter({ hasText: 'FC04' }).count(), 0, 'unit filter hides unit 9');
  await traffic.locator('.traffic-filter').getByLabel('Unit').selectOption('');
  await traffic.locator('.traffic-filter').getByLabel('Funktion').selectOption('4');
  equal(await rows.filter({ hasText: 'FC03' }).count(), 0, 'function filter hides FC03');
  check(await rows.filter({ hasText: 'FC04' }).count() >= 1, 'function filter keeps FC04');
  await traffic.locator('.traffic-filter').getByLabel('Funktion').selectOption('');
  await traffic.locator('.traffic-filter').getByLabel('Ergebnis').selectOption('answer');
  check(await rows.filter({ hasText: 'Keine Antwort' }).count() === 0 && await rows.count() >= 1, 'outcome filter');
  check((await traffic.getByText(/^\d+ von \d+ Rahmen$/).count()) === 1, 'count of shown frames');
});
