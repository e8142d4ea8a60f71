// An RS485 device that answers late (unit 17 at 19200 Baud 8N1, 183 ms after the request)
// on a pseudo-terminal, in Chromium against the built program: the search names the late
// answer, skips the combination the port refuses and finds the device once the timeout is
// raised; the live monitor marks its values stale when the device goes away and is live
// again after «Jetzt erneut versuchen»; «Trennen» in the header closes the port. A second
// device behind an adapter that echoes: the echo is named, and suppressed once asked for.
import {
  check, equal, requestBody, run, screenshot, startAll, startRtuPtyDevice, until,
} from './harness.mjs';

await run('page RS485 search, stale monitor, disconnect', async ({ setBrowser }) => {
  const { device, program, browser } = await startAll(
    () => startRtuPtyDevice(19200, '8N1', ['--unit', '17', '--delay-ms', '183'], true));
  setBrowser(browser);
  const { page } = browser;
  const view = (key) => page.locator(`#view-${key}`);

  await page.goto(`${program.base}/#connect`);
  const connect = view('connect');
  await connect.getByLabel('Übertragungsart').selectOption('rtu_serial');
  await connect.getByLabel('Serielle Schnittstelle').fill(device.path);

  // 03: 19200 and 38400 Baud, 8N1 and the 1.5 stop bits a pseudo-terminal cannot set
  await page.getByRole('link', { name: /Einstellungen automatisch suchen/ }).click();
  const serial = view('serial');
  equal(await serial.getByLabel('End-ID').inputValue(), '32', 'default range up to unit 32');
  for (const baud of ['1200', '2400', '4800', '9600', '14400', '57600', '115200']) {
    await serial.getByRole('checkbox', { name: baud, exact: true }).uncheck();
  }
  for (const format of ['8E1', '8O1', '8N2', '7E1', '7O1', '7N2']) await serial.getByRole('checkbox', { name: format, exact: true }).uncheck();
  await serial.getByRole('checkbox', { name: 'Modbus ASCII', exact: true }).uncheck();
  await serial.getByRole('checkbox', { name: '8N1.5', exact: true }).check();
  await serial.getByLabel('Start-ID').fill('16');
  await serial.getByLabel('End-ID').fill('18');
  check((await serial.locator('.estimate').textContent()).startsWith('4 Kombinationen × 3 Unit-IDs'), 'estimate');
  await serial.getByRole('button', { name: 'Suche starten' }).click();
  const done = serial.locator('.op-text', { hasText: 'Fertig · 0 Treffer' });
  await done.waitFor({ timeout: 30000 });
  equal(await done.textContent(),
    'Fertig · 0 Treffer · 2 Kombinationen vom Adapter abgelehnt · Antwort kam zu spät – Timeout erhöhen', 'summary');
  const rows = serial.getByRole('table', { name: 'Geprüfte Kombinationen' }).locator('tbody tr');
  equal(await rows.count(), 4, 'every combination tried');
  check((await rows.nth(0).textContent()).includes('Unit 17: Antwort kam zu spät – Timeout erhöhen'), 'late answer named');
  for (const i of [2, 3]) {
    check((await rows.nth(i).textContent()).includes('lehnt diese Einstellungen ab (1,5 Stoppbits'), `refused combination ${i}`);
  }
  await screenshot(page, 'serial-late-and-refused');

  // the traffic record of the port: each frame with the setting it went with, the late answer marked
  await page.locator('#steps a[data-view="traffic"]').click();
  const traffic = page.locator('#view-traffic');
  const frames = traffic.getByRole('table', { name: 'Verkehr der Verbindung' }).locator('tbody tr');
  await frames.filter({ hasText: 'Verspätet: Antwort kam zu spät – Timeout erhöhen' }).first().waitFor();
  check(await frames.filter({ hasText: '19200 8N1' }).count() >= 3, 'frames at 19200 Baud');
  check(await frames.filter({ hasText: '38400 8N1' }).count() >= 3, 'frames at 38400 Baud');
  await screenshot(page, 'traffic-settings');
  await page.getByRole('link', { name: /Einstellungen automatisch suchen/ }).click();

  // the timeout raised: found and taken over
  await serial.getByLabel('Timeout pro Unit-ID (ms)').fill('400');
  await serial.getByRole('checkbox', { name: '38400', exact: true }).uncheck();
  await serial.getByRole('checkbox', { name: '8N1.5', exact: true }).uncheck();
  await serial.getByRole('button', { name: 'Suche starten' }).click();
  await serial.locator('.result-title', { hasText: `Übernommen: ${device.path} · 19200 Baud 8N1 · Unit 17` }).waitFor({ timeout: 30000 });
  check((await rows.nth(0).textContent()).includes('Timeout 400 ms'), 'raised timeout used');

  // 08: a value of unit 17, then the device goes away
  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({ name: 'Zählerstand', function: 3, address: 4, data_type: 'uint16', unit_id: 17 });
  });
  await page.getByRole('link', { name: /Live-Monitor/ }).click();
  const monitor = view('monitor');
  await monitor.getByLabel('Intervall').selectOption('1');
  await monitor.getByRole('button', { name: 'Start' }).click();
  const value = monitor.getByRole('table', { name: 'Live-Werte' }).locator('tbody tr').first();
  await value.locator('td.value strong', { hasText: '504' }).waitFor({ timeout: 15000 });
  const navMark = () => page.locator('#steps a', { hasText: 'Live-Monitor' }).textContent();
  check((await navMark()).includes('●'), 'monitor mark live');

  device.toggle();
  await monitor.locator('.stale-note', { hasText: 'Veraltet – die letzte Abfrage ist fehlgeschlagen.' }).waitFor({ timeout: 15000 });
  check((await value.getAttribute('class')).includes('stale'), 'row marked stale');
  equal(await value.locator('td.value').textContent(), '504', 'last value kept, not in bold');
  check((await navMark()).includes('!'), 'monitor mark shows the failure');
  await until('header tells the silent device',
    async () => (await page.locator('#connection-status .conn-text').textContent()).includes('Gerät antwortet nicht'));
  await screenshot(page, 'monitor-device-gone');

  device.toggle();
  await monitor.getByRole('button', { name: 'Jetzt erneut versuchen' }).click();
  await value.locator('td.value strong', { hasText: '504' }).waitFor({ timeout: 15000 });
  equal(await monitor.locator('.stale-note').count(), 0, 'stale note gone');
  check(!(await value.getAttribute('class')).includes('stale'), 'row live again');

  // «Trennen»: the monitor stops and the port is closed
  await page.locator('#connection-status').getByRole('button', { name: 'Trennen' }).click();
  await monitor.locator('.msg', { hasText: 'Verbindung getrennt' }).waitFor();
  await until('port closed', async () => {
    const rowsNow = (await (await page.request.get(`${program.base}/api/connections`)).json()).connections;
    return rowsNow.length === 1 && rowsNow[0].open === false;
  });
  await until('header shows the closed port',
    async () => (await page.locator('#connection-status .conn-text').textContent()).includes('getrennt'));
  await screenshot(page, 'header-disconnected');

  // A two-wire adapter that returns every request: named as an echo, then suppressed
  const echoing = await startRtuPtyDevice(19200, '8N1', ['--echo']);
  await page.getByRole('link', { name: /Verbindung/ }).first().click();
  await connect.getByLabel('Serielle Schnittstelle').fill(echoing);
  await page.getByRole('link', { name: /Decoder/ }).click();
  const decoder = view('decoder');
  await decoder.getByLabel('Unit', { exact: true }).fill('1');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.locator('.msg', { hasText: 'Echo erkannt: Als Antwort kam die eigene Anfrage zurück.' }).waitFor({ timeout: 15000 });
  await page.getByRole('link', { name: /Verbindung/ }).first().click();
  await connect.locator('details.rs485 > summary').click();
  await connect.getByLabel('Echo unterdrücken').check();
  await connect.getByLabel('Wiederholungen').fill('1');
  await screenshot(page, 'connect-rs485-settings');
  await page.getByRole('link', { name: /Decoder/ }).click();
  const body = await requestBody(page, '/api/read', () => decoder.getByRole('button', { name: 'Lesen' }).click());
  equal(JSON.stringify([body.connection.echo, body.connection.retries]), '[true,1]', 'RS485 settings sent');
  await decoder.getByRole('table', { name: 'Gelesene Werte' }).waitFor({ timeout: 15000 });
  check((await decoder.getByRole('table', { name: 'Gelesene Werte' }).textContent()).includes('500'), 'read behind the echo');
});
