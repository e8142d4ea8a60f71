// The commissioning flow in Chromium against the built program and Debian's pymodbus on
// loopback: connect and test, unit scan, decoder with take-over and comparison, expected-value
// search, register scan with stop, reload, address notation, refused requests, update notice
// and ending the tool.
import {
  check, equal, freePort, requestBody, run, screenshot, startAll, startPymodbus,
} from './harness.mjs';

await run('page workflow', async ({ setBrowser }) => {
  const { device, program, browser, update } = await startAll(startPymodbus, '0.7.0');
  setBrowser(browser);
  const { page } = browser;
  const view = (key) => page.locator(`#view-${key}`);
  const api = async (path, body) => (await fetch(`${program.base}${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  })).json();

  await page.goto(`${program.base}/`);
  equal((await page.textContent('.version')).trim(), 'Version 0.6.0', 'version shown');

  // The update notice: the fake list names 0.7.0; the program asked once with its user agent.
  const notice = page.getByRole('link', { name: 'Neue Version 0.7.0 verfügbar' });
  await notice.waitFor();
  equal(await notice.getAttribute('href'), `${update.url}/tools/modbus-brisel/#download`, 'download link');
  check(update.requests.some((r) => r.url === '/data/tools.json' && r.userAgent === 'Zelta-Modbus-Brisel/0.6.0'),
    `update request: ${JSON.stringify(update.requests)}`);
  equal((await page.textContent('#write-state')).trim(), 'Nur lesen', 'write badge');

  // 01 Verbindung
  const connect = view('connect');
  await connect.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(device));
  await connect.locator('form').getByLabel('Timeout', { exact: true }).fill('300');
  const connectBody = await requestBody(page, '/api/connect', () => connect.locator('form').getByLabel('Timeout', { exact: true }).press('Enter'));
  equal(JSON.stringify(connectBody.connection),
    JSON.stringify({ transport: 'tcp', host: '127.0.0.1', port: device, timeout_ms: 300, wait_ms: 0 }), 'connect request');
  const label = `127.0.0.1:${device} · Modbus TCP`;
  await connect.locator('.result-title', { hasText: label }).waitFor();
  await page.locator('.conn-text', { hasText: `${label} · Unit 1 · verbunden` }).waitFor();
  await connect.getByText(/^Verbindung steht · Unit 1 antwortet/).waitFor();
  await screenshot(page, 'connect');

  // 02 Unit-ID: units 1 and 2 answer, 3 and 4 stay silent
  await page.getByRole('link', { name: /Unit-ID/ }).click();
  const units = view('units');
  await units.getByLabel('End-ID').fill('4');
  await units.getByRole('button', { name: 'Unit-IDs suchen' }).click();
  await units.locator('.op-text', { hasText: 'Fertig · 2 gefunden' }).waitFor();
  const found = units.getByRole('table', { name: 'Gefundene Unit-IDs' });
  equal(await found.locator('tbody tr').count(), 2, 'found units');
  check((await found.textContent()).includes('Antwort · Rohwert 2000'), 'detail of unit 2');
  await screenshot(page, 'units');
  await units.getByRole('button', { name: 'Unit-ID 2 übernehmen' }).click();
  await page.waitForFunction(() => document.querySelector('#view-units .target .unit-input').value === '2');

  // 04 Decoder: unit 2 holds 2000 + i
  await page.getByRole('link', { name: /Decoder/ }).click();
  const decoder = view('decoder');
  await decoder.getByLabel('Adresse').fill('40');
  await decoder.getByLabel('Anzahl').fill('10');
  const readBody = await requestBody(page, '/api/read', () => decoder.getByRole('button', { name: 'Lesen' }).click());
  equal(readBody.unit_id, 2, 'unit id sent');
  equal(readBody.address, 40, 'address sent');
  await decoder.locator('.meta', { hasText: 'FC03 Holding Registers · 10 Register 40–49 · Unit 2' }).waitFor();
  const matrix16 = decoder.getByRole('table', { name: '16-Bit ab 40' });
  check((await matrix16.textContent()).includes('2040'), 'UInt16 at 40');
  await decoder.getByRole('radio', { name: 'Deutung ab 42' }).check();
  await decoder.getByRole('table', { name: '32-Bit ab 42' }).waitFor();
  // UInt32 ABCD of 2042, 2043
  check((await decoder.getByRole('table', { name: '32-Bit ab 42' }).textContent()).includes(String(2042 * 65536 + 2043)), 'UInt32 at 42');
  await decoder.getByRole('button', { name: 'UInt16 · AB ab 42 als Datenpunkt übernehmen' }).click();
  const pointRows = page.locator('#points tbody tr[data-id]');
  await pointRows.first().waitFor({ state: 'attached' });
  equal(await pointRows.count(), 1, 'points after the decoder');
  check((await pointRows.first().textContent()).includes('UInt16 Adr. 42'), 'point from the decoder');
  await screenshot(page, 'decoder');

  // The page's decoding at later registers follows the server's rules: compare with the
  // server's overview of the same block and with reference words.
  const decodingCheck = await page.evaluate(async (port) => {
    const m = await import('/static/decode.js');
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const read = await (await fetch('/api/read', {
      method: 'POST', body: JSON.stringify({ host: '127.0.0.1', port, unit_id: 1, address: 10, count: 6 }),
    })).json();
    const f32 = m.decodeValue([0x4366, 0x0000], 'float32', 'ABCD');
    const u64 = m.decodeValue([0xffff, 0xffff, 0xffff, 0xffff], 'uint64', 'ABCDEFGH');
    const i64 = m.decodeValue([0xffff, 0xffff, 0xffff, 0xffff], 'int64', 'ABCDEFGH');
    const text = m.decodeOverview([0x4142, 0x0043]).groups.find((g) => g.label === 'Text').rows.map((r) => r.value);
    return {
      overview: same(m.decodeOverview(read.values), read.decoding),
      f32, u64, i64, text, half: [0x3c00, 0x7c00, 0xfc00, 0x7e00].map((w) => m.decodeValue([w], 'float16', 'AB')),
    };
  }, device);
  equal(JSON.stringify(decodingCheck), JSON.stringify({
    overview: true, f32: 230, u64: '18446744073709551615', i64: -1, text: ['AB', 'BAC'], half: [1, 'inf', '-inf', 'nan'],
  }), 'decoding in the page');

  // "Vergleichen": a register changes between two reads (written through the API, with
  // write mode on, which the header shows).
  await api('/api/write-mode', { enabled: true });
  const written = await api('/api/write', {
    host: '127.0.0.1', port: device, unit_id: 2, address: 41, value: 777, confirmed: true,
  });
  equal(written.verified, true, 'register written for the comparison');
  await decoder.getByRole('button', { name: 'Vergleichen' }).click();
  await decoder.locator('.compare', { hasText: '1 von 10 Registern haben sich' }).waitFor();
  const changedRows = decoder.locator('table.registers tr.changed');
  equal(await changedRows.count(), 1, 'changed rows');
  check((await changedRows.textContent()).includes('777') && (await changedRows.textContent()).includes('vorher 2041'), 'changed row shows both values');
  await screenshot(page, 'decoder-compare');

  // 05 Zielwertsuche: 204.5 is register 45 (2045) × 0.1
  await page.getByRole('link', { name: /Zielwertsuche/ }).click();
  const match = view('match');
  await match.getByLabel('Erwarteter Wert').fill('204,5');
  await match.getByLabel('Messgrösse').selectOption('voltage');
  await match.getByLabel('Startadresse').fill('40');
  await match.getByLabel('Anzahl').fill('20');
  const matchBody = await requestBody(page, '/api/match-values', () => match.getByLabel('Erwarteter Wert').press('Enter'));
  equal(matchBody.expected_value, 204.5, 'expected value sent as a number');
  equal(matchBody.start_address, 40, 'start address of the search');
  const recommendation = match.locator('.recommendation');
  await recommendation.waitFor();
  check((await recommendation.textContent()).includes('UInt16 · AB ab 45 × 0.1 = 204.5'), `recommendation: ${await recommendation.textContent()}`);
  await screenshot(page, 'match');
  await recommendation.getByRole('button', { name: 'Als Datenpunkt übernehmen' }).click();
  await pointRows.nth(1).waitFor({ state: 'attached' });
  const matched = await pointRows.nth(1).textContent();
  check(matched.includes('Spannung Adr. 45') && matched.includes('0.1') && matched.includes('V'), `point from the search: ${matched}`);

  // 06 Register-Finder: stopped while the second request is in flight. The test holds that
  // request back until «Stopp» is pressed, so the order of events is fixed: the held answer
  // still counts, no request leaves after it, the progress ends at 40 of 300.
  await page.getByRole('link', { name: /Register-Finder/ }).click();
  const finder = view('finder');
  await finder.getByLabel('Funktion').selectOption('3');
  await finder.getByLabel('Startadresse').fill('0');
  await finder.getByLabel('Endadresse').fill('299');
  await finder.getByLabel('Adressen je Schritt').fill('20');
  await finder.getByLabel('Abfragepause').fill('20');
  // every address costs one request and the pause, a refused one four block requests more
  const estimate = await finder.locator('.estimate').textContent();
  check(estimate.includes('300 Adressen in 15 Schritten · 300 bis 1500 Anfragen ans Gerät · geschätzt ')
    && estimate.includes('Abfragepause 20 ms'), `estimate before the start: ${estimate}`);
  const scanRequests = [];
  let stopPressed;
  const pressed = new Promise((resolve) => { stopPressed = resolve; });
  let secondHeld;
  const held = new Promise((resolve) => { secondHeld = resolve; });
  await page.route('**/api/register-scan', async (route) => {
    scanRequests.push(JSON.parse(route.request().postData()));
    if (scanRequests.length === 2) {
      secondHeld();
      await pressed;
    }
    await route.continue();
  });
  await finder.getByRole('button', { name: 'Suche starten' }).click();
  await held;
  equal(JSON.stringify([scanRequests[0].start_address, scanRequests[0].end_address, scanRequests[0].capture_end_address,
    scanRequests[0].function]), JSON.stringify([0, 19, 299, 3]), 'first request of the register scan');
  await finder.locator('.op-text', { hasText: 'Prüfe 20–39' }).waitFor();
  await finder.getByRole('button', { name: 'Stopp' }).click();
  await finder.getByRole('button', { name: 'Wird angehalten …' }).waitFor();
  stopPressed();
  await finder.locator('.op-text', { hasText: 'Angehalten · 40 lesbar' }).waitFor();
  await page.unroute('**/api/register-scan');
  equal(JSON.stringify(scanRequests.map((r) => [r.start_address, r.end_address])), JSON.stringify([[0, 19], [20, 39]]),
    'requests of the stopped scan');
  const bar = finder.getByRole('progressbar', { name: 'Fortschritt: Register-Finder' });
  equal(JSON.stringify(await bar.evaluate((b) => [b.value, b.max])), JSON.stringify([40, 300]), 'progress after the stop');
  const runs = finder.getByRole('table', { name: 'Bereiche FC03' });
  equal((await runs.locator('tbody tr').first().locator('td').first().textContent()).trim(), '0–39',
    'readable range after the stop');
  check((await finder.textContent()).includes('angehalten bei 39'), 'the result says where it stopped');
  await screenshot(page, 'finder');
  await runs.getByRole('button', { name: '0–39 im Decoder öffnen' }).click();
  await decoder.locator('.meta', { hasText: '40 Register 0–39 · Unit 2' }).waitFor();

  // Reload: points, connection, unit and view survive
  await page.reload();
  await view('decoder').waitFor();
  equal(await pointRows.count(), 2, 'points after the reload');
  await page.getByRole('link', { name: /Verbindung/ }).click();
  equal(await connect.getByLabel('IP-Adresse oder Hostname').inputValue(), '127.0.0.1', 'host after the reload');
  equal(await connect.locator('form').getByLabel('Port', { exact: true }).inputValue(), String(device), 'port after the reload');
  equal(await connect.getByLabel('Unit-ID').inputValue(), '2', 'unit after the reload');
  // write mode, switched on through the API for the comparison, shows in the header
  await page.locator('#write-state', { hasText: /^Schreiben frei · (30:00|29:\d\d)$/ }).waitFor();
  await api('/api/write-mode', { enabled: false });

  // Address notation: shown differently, sent the same
  await page.locator('label[for="notation-modicon"]').click();
  check((await pointRows.first().textContent()).includes('400043'), 'Modicon address in the point list');
  await page.getByRole('link', { name: /Decoder/ }).click();
  equal(await decoder.getByLabel('Adresse').inputValue(), '400001', 'Modicon address in the decoder input');
  await decoder.getByLabel('Anzahl').fill('4');
  let body = await requestBody(page, '/api/read', () => decoder.getByRole('button', { name: 'Lesen' }).click());
  equal(body.address, 0, 'address sent in Modicon notation');
  await decoder.locator('.meta', { hasText: '4 Register 400001–400004' }).waitFor();
  await page.locator('label[for="notation-register"]').click();
  check((await pointRows.first().textContent()).includes('43'), 'register number in the point list');
  await decoder.getByLabel('Adresse').fill('41');
  body = await requestBody(page, '/api/read', () => decoder.getByRole('button', { name: 'Lesen' }).click());
  equal(body.address, 40, 'address sent for register number 41');
  await decoder.locator('.meta', { hasText: '4 Register 41–44' }).waitFor();
  await screenshot(page, 'notation');
  await page.locator('label[for="notation-protocol"]').click();

  // The point list: edit, reorder, delete with undo, and a new point typed in Modicon notation
  const points = page.locator('#points');
  // folded by default to a summary line; opened on demand
  check((await points.locator('.dock-summary').textContent()).includes('FC03 ×2'), 'summary of the folded list');
  await points.getByRole('button', { name: 'Liste anzeigen ▴' }).click();
  await points.getByRole('button', { name: '«Spannung Adr. 45» bearbeiten' }).click();
  const editor = page.locator('dialog[open]');
  await editor.getByLabel('Name').fill('L1 Spannung');
  await editor.getByLabel('Offset').fill('-0,5');
  await editor.getByRole('button', { name: 'Speichern' }).click();
  await points.locator('td.name', { hasText: 'L1 Spannung' }).waitFor();
  await points.getByRole('checkbox', { name: '«L1 Spannung» auswählen' }).check();
  await points.getByRole('button', { name: '↑ Nach oben' }).click();
  check((await pointRows.first().textContent()).includes('L1 Spannung'), 'moved up');
  check((await pointRows.first().textContent()).includes('-0.5'), 'offset edited');
  await points.getByRole('button', { name: 'Löschen' }).click();
  equal(await pointRows.count(), 1, 'points after deleting');
  await points.getByRole('button', { name: 'Rückgängig' }).click();
  equal(await pointRows.count(), 2, 'points after undo');
  check((await pointRows.first().textContent()).includes('L1 Spannung'), 'undo restores the place');
  await page.locator('label[for="notation-modicon"]').click();
  await points.getByRole('button', { name: 'Neuer Datenpunkt' }).click();
  await editor.getByLabel('Name').fill('Frequenz');
  await editor.getByLabel('Funktion').selectOption('4');
  await editor.getByLabel('Adresse').fill('400011');
  await editor.getByRole('button', { name: 'Speichern' }).click();
  await editor.getByRole('alert').filter({ hasText: 'Adresse: Modicon-Referenz für FC04 als 3xxxxx angeben' }).waitFor();
  await screenshot(page, 'editor');
  await editor.getByLabel('Adresse').fill('300011');
  await editor.getByLabel('Datentyp').selectOption('float32');
  await editor.getByLabel('Reihenfolge').selectOption('CDAB');
  await editor.getByRole('button', { name: 'Speichern' }).click();
  await pointRows.nth(2).waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brisel.page')).points[2]);
  equal(JSON.stringify([stored.name, stored.function, stored.address, stored.data_type, stored.order]),
    JSON.stringify(['Frequenz', 4, 10, 'float32', 'CDAB']), 'new point as stored');
  await screenshot(page, 'points');
  await page.locator('label[for="notation-protocol"]').click();

  // Refused requests: the server's German text beside the action, no spinner left behind
  await decoder.getByLabel('Anzahl').fill('200');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.getByRole('alert').filter({ hasText: 'Anzahl muss zwischen 1 und 125 liegen.' }).waitFor();
  equal(await decoder.getByRole('button', { name: 'Lesen' }).getAttribute('aria-busy'), null, 'read button not busy');
  const closed = await freePort();
  await page.getByRole('link', { name: /Verbindung/ }).click();
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(closed));
  await connect.getByRole('button', { name: 'Verbindung testen' }).click();
  await connect.getByRole('alert').filter({
    hasText: `Keine TCP-Verbindung zu 127.0.0.1:${closed} · Modbus TCP. Verbindung abgelehnt oder nicht erreichbar.`,
  }).waitFor();
  check(await connect.getByRole('button', { name: 'Verbindung testen' }).isEnabled(), 'connect button back');
  await screenshot(page, 'refused');

  // "Tool beenden" ends the program
  page.once('dialog', (dialog) => dialog.accept());
  await page.getByRole('button', { name: 'Tool beenden' }).click();
  await page.locator('#stopped-banner', { hasText: 'Der lokale Server wird beendet.' }).waitFor();
  const code = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);
  equal(code, 0, 'exit status after "Tool beenden"');
});
