// The automatic search for serial settings in Chromium: the built program probes an RS485
// device on a pseudo-terminal that answers only at 19200 Baud 8N2; the page tries the
// chosen combinations in order, stops at the first that answers and takes it over. Then a
// Modbus ASCII device at 9600 Baud 7N2: the search goes on past every RTU combination and
// takes over the ASCII framing with the settings.
import {
  check, equal, run, screenshot, startAll, startRtuPtyDevice,
} from './harness.mjs';

await run('page serial search', async ({ setBrowser }) => {
  const { device: devicePath, program, browser } = await startAll(() => startRtuPtyDevice(19200, '8N2'), '0.6.0');
  setBrowser(browser);
  const { page } = browser;
  const view = (key) => page.locator(`#view-${key}`);
  const probes = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/rtu-probe')) probes.push(JSON.parse(request.postData()));
  });

  // the same version published: no update notice
  const checked = page.waitForResponse((r) => r.url().endsWith('/api/update-check'));
  await page.goto(`${program.base}/#connect`);
  equal((await (await checked).json()).update_available, false, 'update check with the same version');
  equal(await page.locator('#update-state').textContent(), '', 'no update notice');
  const connect = view('connect');
  await connect.getByLabel('Übertragungsart').selectOption('rtu_serial');
  // the computer's ports, or the hint that there is none
  await connect.locator('.ports table, .ports .notice').first().waitFor();
  await connect.getByLabel('Serielle Schnittstelle').fill(devicePath);

  await page.getByRole('link', { name: /Einstellungen automatisch suchen/ }).click();
  const serial = view('serial');
  equal(await serial.getByLabel('Serielle Schnittstelle').inputValue(), devicePath, 'port carried over');
  for (const baud of ['1200', '2400', '4800', '14400', '38400', '57600', '115200']) {
    await serial.getByRole('checkbox', { name: baud, exact: true }).uncheck();
  }
  await serial.getByLabel('End-ID').fill('2');
  // RTU with the four 8-bit formats, ASCII with 7E1, 7O1, 7N2 and 8N1
  check((await serial.locator('.estimate').textContent()).startsWith('16 Kombinationen × 2 Unit-IDs'), 'estimate');
  await serial.getByRole('button', { name: 'Suche starten' }).click();
  await serial.locator('.result-title', { hasText: `Übernommen: ${devicePath} · 19200 Baud 8N2 · Unit 1` }).waitFor({ timeout: 30000 });
  await serial.locator('.op-text', { hasText: 'Treffer bei 19200 Baud 8N2' }).waitFor();
  await screenshot(page, 'serial-search');
  check(probes.every((p) => p.framing === 'rtu'), 'RTU tried first');
  equal(probes.map((p) => `${p.connection.baudrate} ${p.connection.data_format}`).join(', '),
    '9600 8N1, 19200 8N1, 9600 8E1, 19200 8E1, 9600 8N2, 19200 8N2', 'combinations tried, common ones first');
  equal(JSON.stringify([probes[0].start_id, probes[0].end_id, probes[0].connection.serial_port]),
    JSON.stringify([1, 2, devicePath]), 'probe request');
  const rows = serial.getByRole('table', { name: 'Geprüfte Kombinationen' }).locator('tbody tr');
  equal(await rows.count(), 6, 'rows of the search');
  check((await rows.nth(0).textContent()).includes('keine Antwort'), 'first combination without answer');
  check((await rows.nth(5).textContent()).includes('Antwort von Unit 1'), 'answering combination');

  // the connection now uses the found settings: a read goes through
  await page.getByRole('link', { name: /Verbindung/ }).click();
  equal(await connect.getByLabel('Baudrate', { exact: true }).inputValue(), '19200', 'baud rate taken over');
  equal(await connect.getByLabel('Datenformat').inputValue(), '8N2', 'data format taken over');
  await page.getByRole('link', { name: /Decoder/ }).click();
  const decoder = view('decoder');
  await decoder.getByLabel('Anzahl').fill('3');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.locator('.meta', { hasText: 'FC03 Holding Registers · 3 Register 0–2 · Unit 1' }).waitFor();
  check((await decoder.getByRole('table', { name: 'Gelesene Werte' }).textContent()).includes('502'), 'values read over the serial line');
  await screenshot(page, 'serial-decoder');

  // A Modbus ASCII device on another line
  const asciiPath = await startRtuPtyDevice(9600, '7N2', ['--ascii']);
  probes.length = 0;
  await page.getByRole('link', { name: /Einstellungen automatisch suchen/ }).click();
  await serial.getByLabel('Serielle Schnittstelle').fill(asciiPath);
  await serial.getByRole('button', { name: 'Suche starten' }).click();
  await serial.locator('.result-title', { hasText: `Übernommen: ${asciiPath} · Modbus ASCII · 9600 Baud 7N2 · Unit 1` }).waitFor({ timeout: 30000 });
  await screenshot(page, 'serial-search-ascii');
  equal(probes.map((p) => `${p.connection.baudrate} ${p.connection.data_format} ${p.framing}`).slice(8).join(', '),
    '9600 7E1 ascii, 19200 7E1 ascii, 9600 8N1 ascii, 9600 7N2 ascii', 'common ASCII combinations after the RTU ones');
  check((await rows.nth(11).textContent()).includes('9600 7N2 · ASCII'), 'the answering row names the framing');
  await page.getByRole('link', { name: /Verbindung/ }).click();
  equal(await connect.getByLabel('Übertragungsart').inputValue(), 'ascii_serial', 'ASCII taken over');
  equal(await connect.getByLabel('Datenformat').inputValue(), '7N2', '7-bit format taken over');
  await page.getByRole('link', { name: /Decoder/ }).click();
  await decoder.getByLabel('Anzahl').fill('2');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.locator('.meta', { hasText: 'FC03 Holding Registers · 2 Register 0–1 · Unit 1' }).waitFor();
  check((await decoder.getByRole('table', { name: 'Gelesene Werte' }).textContent()).includes('501'), 'values read in ASCII');
  await page.getByRole('link', { name: /Verkehr/ }).click();
  await page.locator('#view-traffic td.hex', { hasText: ':010300000002FA CR LF' }).first().waitFor();
  await screenshot(page, 'traffic-ascii');
});
