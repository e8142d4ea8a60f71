// Several devices at once: the demo meter (unit 1), the demo inverter (unit 2) and a pymodbus
// device that answers every read four seconds late, in one point list grouped by device.
// The live monitor polls each device in its own loop: the two demo devices keep their pace
// while the slow one is still answering. A profile keeps the three devices; an older profile
// without devices opens as it always did.
import {
  check, equal, run, screenshot, startAll, startPymodbusPeer,
} from './harness.mjs';

const SLOW_MS = 4000;

await run('page several devices', async ({ setBrowser }) => {
  const { device, program, browser } = await startAll(() => startPymodbusPeer(0, 'tcp', { delayMs: SLOW_MS }));
  setBrowser(browser);
  const { page } = browser;
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  const form = connect.locator('form');
  await connect.getByRole('button', { name: 'Demo-Gerät starten' }).click();
  await connect.getByText('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.').waitFor();
  const demoPort = Number(await form.getByLabel('Port', { exact: true }).inputValue());

  const add = (points) => page.evaluate(async (list) => {
    const { addPoint } = await import('/static/points.js');
    for (const p of list) addPoint(p);
  }, points);
  // The meter's points, then bound to it with «Gerät zuordnen …».
  await add([
    { name: 'Spannung L1', function: 3, address: 0, data_type: 'float32', unit: 'V' },
    { name: 'Frequenz', function: 3, address: 200, data_type: 'uint16', scale: 0.01, unit: 'Hz' },
  ]);
  const dock = page.locator('#points');
  await dock.getByRole('button', { name: 'Liste anzeigen ▴' }).click();
  await dock.getByRole('checkbox', { name: 'Alle Datenpunkte auswählen' }).check();
  await dock.getByRole('button', { name: 'Gerät zuordnen' }).click();
  const dialog = dock.locator('dialog');
  await screenshot(page, 'site-device-dialog');
  await dialog.getByRole('button', { name: 'Zuordnen' }).click();
  await dock.getByText(`2 Datenpunkte 127.0.0.1:${demoPort} · Modbus TCP · Unit 1 zugeordnet.`).waitFor();

  // In a list of devices, a new point belongs to the device it was found on: the inverter on
  // unit 2, then the slow pymodbus device.
  await form.getByLabel('Unit-ID').fill('2');
  await add([{ name: 'SunSpec-Kennung', function: 3, address: 40000, unit_id: 2, data_type: 'string', length: 2 },
    { name: 'Modell', function: 3, address: 40002, unit_id: 2, data_type: 'uint16' }]);
  await form.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await form.getByLabel('Port', { exact: true }).fill(String(device.port));
  await form.getByLabel('Unit-ID').fill('1');
  await form.getByLabel('Timeout').fill(String(SLOW_MS + 3000));
  await add([{ name: 'Langsames Register', function: 3, address: 5, data_type: 'uint16' }]);

  const heads = dock.locator('tr.device-group');
  equal(await heads.count(), 3, 'three device groups');
  const headTexts = await heads.allTextContents();
  check(headTexts[0].startsWith(`127.0.0.1:${demoPort} · Modbus TCP · Unit 1 · 2 Datenpunkte`), `meter group: ${headTexts[0]}`);
  check(headTexts[1].startsWith(`127.0.0.1:${demoPort} · Modbus TCP · Unit 2 · 2 Datenpunkte`), `inverter group: ${headTexts[1]}`);
  check(headTexts[2].startsWith(`127.0.0.1:${device.port} · Modbus TCP · Unit 1 · 1 Datenpunkt`), `slow group: ${headTexts[2]}`);
  const stored = await page.evaluate(async () => (await import('/static/state.js')).state.points);
  equal(JSON.stringify(stored.map((p) => [p.device.port, p.device.unit_id, p.unit_id])),
    JSON.stringify([[demoPort, 1, 1], [demoPort, 1, 1], [demoPort, 2, 2], [demoPort, 2, 2], [device.port, 1, 1]]), 'devices of the points');
  equal(stored[4].device.timeout_ms, SLOW_MS + 3000, 'the slow device keeps its time limit');
  await screenshot(page, 'site-point-list');
  await dock.getByRole('button', { name: 'Liste ausblenden ▾' }).click();

  // 08 Live-Monitor: one loop per device.
  await page.locator('#steps a', { hasText: 'Live-Monitor' }).click();
  const monitor = page.locator('#view-monitor');
  await monitor.getByLabel('Intervall').selectOption('1');
  await monitor.getByRole('button', { name: 'Start' }).click();
  const devices = monitor.getByRole('table', { name: 'Geräte' });
  await devices.waitFor();
  const rounds = () => devices.locator('tbody tr').evaluateAll((rows) => rows.map((r) => Number(r.dataset.rounds)));
  let counts = [];
  for (let i = 0; i < 400; i++) {
    counts = await rounds();
    if (counts[0] >= 6 && counts[1] >= 6) break;
    await page.waitForTimeout(100);
  }
  // Six rounds of each demo device while the slow one answered at most a third as often:
  // polled one after the other, every device would have as many rounds as the slow one.
  check(counts[0] >= 6 && counts[1] >= 6, `demo devices kept their pace: ${counts}`);
  check(counts[2] * 3 <= Math.min(counts[0], counts[1]), `the slow device did not hold them up: ${counts}`);
  const row = (name) => monitor.locator('table.monitor tbody tr', { hasText: name });
  await row('Langsames Register').locator('td.value', { hasText: '1005' }).waitFor({ timeout: 3 * SLOW_MS });
  await row('SunSpec-Kennung').locator('td.value', { hasText: 'SunS' }).waitFor();
  equal((await row('Modell').locator('td.value').textContent()).trim(), '1', 'inverter common model');
  equal((await row('Langsames Register').locator('td.device').textContent()).trim(), `127.0.0.1:${device.port} · Unit 1`, 'device column');
  const headings = await monitor.locator('table.monitor thead th').allTextContents();
  equal(headings[2], 'Gerät', 'device column heading');
  check((await devices.locator('tbody tr').nth(2).textContent()).includes('in Ordnung'), 'slow device in order');
  await screenshot(page, 'site-monitor');
  await monitor.getByRole('button', { name: 'Stopp' }).click();

  // The site as a profile: saved, the list emptied, opened again.
  await page.locator('#steps a', { hasText: 'Geräteprofile' }).click();
  const library = page.locator('#view-profiles');
  await library.getByLabel('Name').first().fill('Anlage Werkhof');
  await library.getByRole('button', { name: 'Als Profil speichern' }).click();
  await library.getByText('Gespeichert: «Anlage Werkhof» mit 5 Datenpunkten.').waitFor();
  await page.evaluate(async () => (await import('/static/points.js')).replacePoints([]));
  await library.getByRole('button', { name: '«Anlage Werkhof» öffnen' }).click();
  await library.getByText('«Anlage Werkhof» geöffnet: 5 Datenpunkte von 3 Geräten und die Verbindung übernommen.').waitFor();
  const reopened = await page.evaluate(async () => (await import('/static/state.js')).state.points);
  equal(JSON.stringify(reopened), JSON.stringify(stored), 'the site reopened as saved');
  equal(await heads.count(), 3, 'groups after opening');

  // A profile of one device, as saved before points had devices: it opens as ever.
  const older = {
    schema: 'dravik-modbus-profile', schema_version: 1,
    profile: { name: 'Zähler alt', connection: { transport: 'tcp', host: '127.0.0.1', port: demoPort }, unit_id: '1' },
    points: [{ id: 'p1', name: 'Spannung', function: 3, address: 0, unit_id: 1, data_type: 'float32', order: 'ABCD', scale: 1, offset: 0, unit: 'V', quantity_kind: 'voltage' }],
  };
  await page.evaluate(async (profile) => {
    const { post } = await import('/static/api.js');
    await post('/api/profile-library', { profile });
  }, older);
  await library.getByRole('button', { name: 'Suchen' }).click();
  await library.getByRole('button', { name: '«Zähler alt» öffnen' }).click();
  await library.getByText('«Zähler alt» geöffnet: 1 Datenpunkte und die Verbindung übernommen.').waitFor();
  const single = await page.evaluate(async () => (await import('/static/state.js')).state.points);
  equal(JSON.stringify(single), JSON.stringify(older.points), 'older profile points unchanged');
  equal(await heads.count(), 0, 'no device groups for one device');
  await screenshot(page, 'site-older-profile');
});
