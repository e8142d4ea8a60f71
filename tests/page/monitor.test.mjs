// Steps 07 to 10 in Chromium against the built program, Debian's pymodbus and a SunSpec
// device on loopback: live polling with read blocks, a failing point beside good ones, a
// trend, a recording as CSV; writing with preview, confirmation and verified read-back, and
// the refusal once write mode is off; both exports downloaded and parsed; SunSpec points
// taken over into the point list.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import {
  check, equal, requestBody, run, screenshot, startAll, startPymodbus, startSunspecDevice,
} from './harness.mjs';

async function downloaded(page, action) {
  const [download] = await Promise.all([page.waitForEvent('download'), action()]);
  return { name: download.suggestedFilename(), text: readFileSync(await download.path(), 'utf8') };
}

// The rows of a CSV text as a spreadsheet reads them (";" between quoted fields).
const csvRows = (text) => JSON.parse(spawnSync('/usr/bin/python3', ['-c',
  'import csv,io,json,sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read().lstrip("\\ufeff")), delimiter=";"))))'],
{ input: text, encoding: 'utf8' }).stdout);

await run('page monitor, writing, export, SunSpec', async ({ setBrowser }) => {
  const both = async () => {
    const [modbus, sunspec] = await Promise.all([startPymodbus(), startSunspecDevice()]);
    return { modbus, sunspec };
  };
  const { device, program, browser } = await startAll(both);
  setBrowser(browser);
  const { page } = browser;
  const view = (key) => page.locator(`#view-${key}`);
  const nav = (name) => page.locator('#steps a', { hasText: name }).click();

  await page.goto(`${program.base}/`);
  // 01 network scan over loopback only: the Modbus peer is found, confirmed and taken over
  const connect = view('connect');
  await connect.locator('details.netscan > summary').click();
  await connect.getByLabel('Bereich (CIDR)').fill('127.0.0.0/24');
  await connect.locator('details.netscan').getByLabel('Port').fill(String(device.modbus));
  const scanBody = await requestBody(page, '/api/network-scan', () => connect.getByRole('button', { name: 'Netzwerk scannen' }).click());
  equal(scanBody.cidr, '127.0.0.0/24', 'scanned range');
  const found = connect.getByRole('table', { name: 'Gefundene Geräte' });
  await found.waitFor({ timeout: 30000 });
  check((await connect.locator('.netscan .summary').textContent()).includes('254 Adressen geprüft'), 'scan summary');
  check((await found.textContent()).includes('✓ Modbus TCP'), `Modbus confirmed: ${await found.textContent()}`);
  await screenshot(page, 'netscan');
  await found.getByRole('button', { name: `127.0.0.1:${device.modbus} übernehmen` }).click();
  equal(await connect.getByLabel('IP-Adresse oder Hostname').inputValue(), '127.0.0.1', 'host taken over');
  equal(await connect.locator('form').getByLabel('Port', { exact: true }).inputValue(), String(device.modbus), 'port taken over');

  // Unit 1: holding register i holds 1000 + i, coil i is on for i % 3 == 0; from 100 on,
  // exception 2. Registers 10 and 12 are neighbours and share one read block.
  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({ name: 'Spannung', function: 3, address: 10, data_type: 'uint16', scale: 0.1, unit: 'V', quantity_kind: 'voltage' });
    addPoint({ name: 'Zähler', function: 3, address: 12, data_type: 'uint32', unit: 'kWh' });
    addPoint({ name: 'Fehlt', function: 3, address: 150, data_type: 'uint16' });
    addPoint({ name: 'Relais', function: 1, address: 3, data_type: 'bool' });
    // A name a spreadsheet would run as a formula: both CSV files carry it as text.
    addPoint({ name: '=HYPERLINK(1)', function: 3, address: 60, data_type: 'uint16', unit: 'V' });
    // 1021 × 0.1 is 102.10000000000001 in binary: shown and written as 102.1
    addPoint({ name: 'Strom', function: 3, address: 21, data_type: 'uint16', scale: 0.1, unit: 'A' });
  });

  // 08 Live-Monitor
  await nav('Live-Monitor');
  const monitor = view('monitor');
  await monitor.getByLabel('Intervall').selectOption('1');
  const pollBody = await requestBody(page, '/api/poll', () => monitor.getByRole('button', { name: 'Aufzeichnen' }).click());
  const blocks = pollBody.points.map((p) => [p.address, p.read_start, p.read_count, p.value_offset].join('/'));
  equal(JSON.stringify(blocks), JSON.stringify(['10/10/4/0', '12/10/4/2', '150/150/1/0', '3/3/1/0', '60/60/1/0', '21/21/1/0']), 'read blocks');
  const row = (name) => monitor.locator('tbody tr', { hasText: name });
  await row('Spannung').locator('td.value', { hasText: '101 V' }).waitFor();
  check((await row('Zähler').locator('td.value').textContent()).includes(`${1012 * 65536 + 1013} kWh`), 'uint32 value');
  check((await row('Zähler').locator('td.raw').textContent()).includes('1012 1013'), 'raw registers');
  equal((await row('Relais').locator('td.value').textContent()).trim(), 'EIN', 'coil value');
  await row('Fehlt').locator('.error', { hasText: 'Ausnahme 2 – unzulässige Datenadresse' }).waitFor();
  await row('Strom').locator('td.value', { hasText: /^102\.1 A$/ }).waitFor();
  await monitor.getByText(/^Aufzeichnung läuft · 3 Zeilen · 6 Datenpunkte/).waitFor({ timeout: 15000 });
  await monitor.getByRole('checkbox', { name: '«Spannung» im Diagramm zeigen' }).check();
  const inked = await page.evaluate(() => {
    const painted = (canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((v, i) => i % 4 === 3 && v > 0);
    return { chart: painted(document.querySelector('canvas.chart')), spark: painted(document.querySelector('#view-monitor tbody canvas.spark')) };
  });
  check(inked.chart && inked.spark, `trend drawn: ${JSON.stringify(inked)}`);
  // Volts and kilowatt-hours each get an axis of their own; a drag zooms, a double-click resets.
  await monitor.getByRole('checkbox', { name: '«Zähler» im Diagramm zeigen' }).check();
  await monitor.locator('canvas.unit-chart').nth(1).waitFor();
  equal(JSON.stringify(await monitor.locator('canvas.unit-chart').evaluateAll((list) => list.map((c) => c.dataset.unit))),
    JSON.stringify(['V', 'kWh']), 'one chart per unit');
  await monitor.locator('canvas.unit-chart').first().scrollIntoViewIfNeeded();
  const box = await monitor.locator('canvas.unit-chart').first().boundingBox();
  await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width - 12, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await monitor.getByText(/^Ausschnitt \d\d:\d\d:\d\d – \d\d:\d\d:\d\d/).waitFor();
  await screenshot(page, 'monitor-zoom');
  await monitor.locator('canvas.unit-chart').first().dblclick();
  await monitor.getByText('Ziehen vergrössert einen Zeitbereich · Doppelklick setzt zurück').waitFor();
  await screenshot(page, 'monitor');
  // Stopping says what was recorded and keeps the download available.
  await monitor.getByRole('button', { name: 'Aufzeichnung beenden' }).click();
  const summary = monitor.getByText(/^Aufzeichnung beendet: \d+ Zeilen · 6 Datenpunkte · \d\d:\d\d:\d\d – \d\d:\d\d:\d\d \(\d+ s\)\.$/);
  await summary.waitFor();
  const rowsInSummary = Number((await summary.textContent()).match(/(\d+) Zeilen/)[1]);
  await page.waitForTimeout(1500);  // polling goes on; the ended recording keeps its rows
  check((await summary.textContent()).includes(`${rowsInSummary} Zeilen`), 'ended recording unchanged');
  const recorded = await downloaded(page, () => monitor.getByRole('button', { name: 'CSV herunterladen' }).click());
  check(/^aufzeichnung_127\.0\.0\.1-\d+_\d{4}-\d\d-\d\d\.csv$/.test(recorded.name), `recording file name ${recorded.name}`);
  check(recorded.text.split('\r\n')[1].startsWith('"'), 'fields quoted as in the meter list');
  const recording = csvRows(recorded.text);
  equal(recording[0].join('|'), "Zeit|Zeit (s seit 1970)|Spannung [V]|Zähler [kWh]|Fehlt|Relais|'=HYPERLINK(1) [V]|Strom [A]", 'recording header');
  equal(recording.length - 1, rowsInSummary, 'recorded polls as the summary says');
  for (const values of recording.slice(1)) {
    check(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/.test(values[0]), `local time with offset: ${values[0]}`);
    check(Math.abs(Date.parse(values[0]) / 1000 - Number(values[1].replace(',', '.'))) < 1, `timestamps agree: ${values}`);
    equal(values.slice(2).join('|'), `101|${1012 * 65536 + 1013}||1|1060|102,1`, 'recorded values');
  }
  await monitor.getByRole('button', { name: 'Stopp' }).click();

  // 09 Schreiben: locked while write mode is off
  await nav('Schreiben');
  const write = view('write');
  const locked = () => write.locator('fieldset.write-form').evaluate((el) => el.disabled);
  check(await locked(), 'write form locked while write mode is off');
  await write.getByRole('button', { name: 'Schreiben freigeben' }).click();
  await page.locator('#write-state', { hasText: 'Schreiben frei' }).waitFor();
  check(!(await locked()), 'write form open');
  await write.getByLabel('Datenpunkt').selectOption({ label: 'Spannung' });
  await write.getByLabel('Wert', { exact: true }).fill('123,4');
  await write.getByRole('button', { name: 'Vorschau' }).click();
  await write.locator('.preview-line', { hasText: 'FC06 · 0x04D2' }).waitFor();
  await screenshot(page, 'write');
  await write.getByRole('button', { name: 'Schreiben …', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Schreiben bestätigen' });
  const dialogText = await dialog.textContent();
  check(dialogText.includes(`127.0.0.1:${device.modbus} · Modbus TCP · Unit 1`) && dialogText.includes('0x04D2')
    && dialogText.includes('Adresse 10'), `confirmation names device, address and words: ${dialogText}`);
  check(dialogText.includes('DatenpunktSpannung') && dialogText.includes('Wert jetzt101') && dialogText.includes('Neuer Wert123.4'),
    `confirmation names the point and sets the value read before against the new one: ${dialogText}`);
  check(!(await write.textContent()).includes('vom Datenpunkt'), 'the unit is stated once, on the device line');
  await screenshot(page, 'write-confirm');
  const writeBody = await requestBody(page, '/api/write', () => dialog.getByRole('button', { name: 'Jetzt schreiben' }).click());
  equal(JSON.stringify([writeBody.confirmed, writeBody.address, writeBody.value, writeBody.scale, writeBody.unit_id]),
    JSON.stringify([true, 10, 123.4, 0.1, 1]), 'write request');
  check(Array.isArray(writeBody.before) && writeBody.before.length === 1, `the word read before goes to the write log: ${JSON.stringify(writeBody.before)}`);
  const result = write.locator('.card.result');
  await result.getByText('bestätigt ✓').waitFor();
  check((await result.textContent()).includes('Rückgelesen1234'), `read-back shown: ${await result.textContent()}`);
  await screenshot(page, 'write-done');

  // A red button stays readable under the pointer.
  await write.getByRole('button', { name: 'Schreiben …', exact: true }).hover();
  const hovered = await write.getByRole('button', { name: 'Schreiben …', exact: true }).evaluate((el) => {
    const style = getComputedStyle(el);
    return [style.color, style.backgroundColor];
  });
  check(hovered[0] === 'rgb(255, 255, 255)' && !['rgb(238, 242, 246)', 'rgba(0, 0, 0, 0)'].includes(hovered[1]), `hover colours ${hovered}`);

  // A coil takes EIN or AUS only: a slip is refused, never previewed as AUS.
  await write.getByLabel('Datenpunkt').selectOption({ label: 'Freie Adresse' });
  await write.getByLabel('Funktion').selectOption('1');
  for (const slip of ['2', '15', 'abc']) {
    await write.getByLabel('Wert', { exact: true }).fill(slip);
    await write.getByRole('button', { name: 'Vorschau' }).click();
    await write.locator('.msg.error', { hasText: `Coil-Wert «${slip}» ist ungültig` }).waitFor();
  }
  for (const [typed, shown] of [['ein', 'EIN'], ['False', 'AUS'], ['1', 'EIN']]) {
    await write.getByLabel('Wert', { exact: true }).fill(typed);
    await write.getByRole('button', { name: 'Vorschau' }).click();
    await write.locator('.preview-line', { hasText: `FC05 · ${shown}` }).waitFor();
  }
  await write.getByLabel('Funktion').selectOption('3');

  // Write mode switched off elsewhere while the page still believes it on: the server refuses.
  await page.route('**/api/write-mode', (route) => (route.request().method() === 'GET'
    ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, enabled: true, remaining_s: 1700 }) })
    : route.continue()));
  await fetch(`${program.base}/api/write-mode`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"enabled": false}' });
  await write.getByLabel('Wert', { exact: true }).fill('99');
  await write.getByRole('button', { name: 'Schreiben …', exact: true }).click();
  await dialog.getByRole('button', { name: 'Jetzt schreiben' }).click();
  await write.locator('.msg.error', { hasText: 'Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren.' }).waitFor();
  await page.unroute('**/api/write-mode');
  const register10 = await (await fetch(`${program.base}/api/read`, {
    method: 'POST', body: JSON.stringify({ host: '127.0.0.1', port: device.modbus, address: 10, count: 1 }),
  })).json();
  equal(register10.values[0], 1234, 'refused write left the register');

  // 10 Export: the meter list carries the monitor's last values
  await nav('Export');
  const exporter = view('export');
  await exporter.getByRole('button', { name: 'Zählerliste erstellen' }).click();
  await exporter.getByRole('table', { name: 'Zählerliste' }).waitFor();
  await screenshot(page, 'export');
  const meter = await downloaded(page, () => exporter.getByRole('button', { name: 'CSV herunterladen' }).click());
  check(/^zaehlerliste_127\.0\.0\.1-\d+_\d{4}-\d\d-\d\d\.csv$/.test(meter.name), `meter list file name ${meter.name}`);
  const parsed = spawnSync('/usr/bin/python3', ['-c',
    'import csv,io,json,sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read().lstrip("\\ufeff")), delimiter=";"))))'],
  { input: meter.text, encoding: 'utf8' });
  const meterRows = JSON.parse(parsed.stdout);
  const column = (title) => meterRows[0].indexOf(title);
  equal(meterRows.length, 7, 'meter list rows');
  equal(meterRows[6][column('Letzter Wert')], '102,1', 'scaled value without binary noise, as in the recording');
  equal(meterRows[5][column('Bezeichnung')], "'=HYPERLINK(1)", `formula name as text: ${JSON.stringify(meterRows)}`);
  equal(meterRows[1][column('Bezeichnung')], 'Spannung', 'meter list name');
  check(/^101(,0)?$/.test(meterRows[1][column('Letzter Wert')]), `last value ${meterRows[1][column('Letzter Wert')]}`);
  equal(meterRows[4][column('KNX-DPT (Vorschlag)')], '1.001', 'coil DPT');
  equal(meterRows[3][column('Letzter Wert')], '', 'failing point without a value');

  await exporter.getByLabel('Name der Verbindung').fill('testgeraet');
  await exporter.getByRole('button', { name: 'YAML erzeugen' }).click();
  await exporter.getByRole('button', { name: 'Herunterladen', exact: true }).waitFor({ state: 'visible' });
  const yaml = await downloaded(page, () => exporter.getByRole('button', { name: 'Herunterladen', exact: true }).click());
  check(/^home-assistant_127\.0\.0\.1-\d+_\d{4}-\d\d-\d\d\.yaml$/.test(yaml.name), `YAML file name ${yaml.name}`);
  const loaded = spawnSync('/usr/bin/python3', ['-c', 'import json,sys,yaml; print(json.dumps(yaml.safe_load(sys.stdin)))'],
    { input: yaml.text, encoding: 'utf8' });
  check(loaded.status === 0, `YAML parses: ${loaded.stderr}`);
  const hub = JSON.parse(loaded.stdout).modbus[0];
  equal(hub.name, 'testgeraet', 'hub name');
  equal(hub.port, device.modbus, 'hub port');
  equal(hub.sensors.length, 5, 'sensors');
  equal(hub.binary_sensors.length, 1, 'binary sensors');
  equal(hub.sensors[0].address, 10, 'sensor address');

  // 07 SunSpec against the SunSpec device
  await nav('Verbindung');
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(device.sunspec));
  await nav('SunSpec');
  const sunspec = view('sunspec');
  await sunspec.getByRole('button', { name: 'SunSpec suchen' }).click();
  const facts = sunspec.locator('.device');
  await facts.waitFor();
  const factText = await facts.textContent();
  check(factText.includes('Zelta') && factText.includes('WR 5000') && factText.includes('ZX-000123') && factText.includes('1.4.2'),
    `device data: ${factText}`);
  const model = sunspec.locator('details.model', { hasText: '101 ·' });
  check((await model.textContent()).includes('nicht implementiert'), 'not implemented points shown');
  await screenshot(page, 'sunspec');
  const before = await page.locator('#points tbody tr[data-id]').count();
  await sunspec.getByRole('button', { name: 'PhVphA von Modell 101 übernehmen' }).click();
  await sunspec.getByRole('button', { name: 'Modell 101 ganz übernehmen' }).click();
  const points = await page.evaluate(() => JSON.parse(localStorage.getItem('brisel.page')).points);
  const voltage = points.find((p) => p.address === 40080);
  check(voltage && voltage.scale === 0.1 && voltage.unit === 'V' && voltage.data_type === 'uint16', `voltage point ${JSON.stringify(voltage)}`);
  const energy = points.find((p) => p.address === 40094);
  check(energy && energy.data_type === 'uint32' && energy.unit === 'Wh', `energy point ${JSON.stringify(energy)}`);
  // implemented points of the model, voltage listed once
  check(points.length - before >= 6 && points.length - before < 20, `points taken over: ${points.length - before}`);
});
