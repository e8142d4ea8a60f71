// The demo device from step 01: started from the page, its connection filled in and tested
// over Modbus TCP, Modbus UDP and ASCII over TCP, then stopped again.
import { check, equal, run, screenshot, startAll } from './harness.mjs';

await run('page demo device', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null, '0.6.0');
  setBrowser(browser);
  const { page } = browser;
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByRole('button', { name: 'Demo-Gerät starten' }).click();
  await connect.getByText('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.').waitFor();
  const status = await (await fetch(`${program.base}/api/demo-device`)).json();
  equal(status.running, true, 'running after the click');
  const form = connect.locator('form');
  equal(await form.getByLabel('IP-Adresse oder Hostname').inputValue(), '127.0.0.1', 'host filled in');
  equal(await form.getByLabel('Port', { exact: true }).inputValue(), String(status.connection.port), 'port filled in');
  await form.getByRole('button', { name: 'Verbindung testen' }).click();
  await connect.locator('.result-title', { hasText: `127.0.0.1:${status.connection.port} · Modbus TCP` }).waitFor();
  // An open connection alone is no pass: the unit has to answer as well.
  await connect.getByText(/^Verbindung steht · Unit 1 antwortet/).waitFor();
  await form.getByLabel('Unit-ID').fill('7');
  await form.getByRole('button', { name: 'Verbindung testen' }).click();
  await connect.getByText('Verbindung steht, aber Unit 7 antwortet nicht', { exact: false }).waitFor();
  await connect.getByRole('button', { name: 'Weiter: 02 Unit-ID suchen' }).waitFor();
  // The unit that did not answer is an expected miss of a probe, no fault of the device, and
  // the connection it closed is not shown as cut off.
  const header = page.locator('#connection-status .conn-text');
  await header.filter({ hasText: /· 0 Fehler · [1-9]\d* ohne Treffer \(Suche\)/ }).waitFor();
  check(!(await header.textContent()).includes('getrennt'), `header after the probe: ${await header.textContent()}`);
  // The unit can be changed on the device line of any step and the header names it.
  await page.goto(`${program.base}/#decoder`);
  const line = page.locator('#view-decoder .target');
  equal(await line.getByLabel('Unit').inputValue(), '7', 'device line shows the unit');
  await line.getByLabel('Unit').fill('1');
  await page.locator('#connection-status .conn-text', { hasText: '· Unit 1 ·' }).waitFor();
  await page.goto(`${program.base}/#connect`);
  equal(await form.getByLabel('Unit-ID').inputValue(), '1', 'step 01 follows the device line');

  // UDP has no connection to open: only the unit's answer says the device is there.
  await form.getByLabel('Übertragungsart').selectOption('udp');
  await form.getByRole('button', { name: 'Verbindung testen' }).click();
  await connect.locator('.result-title', { hasText: `127.0.0.1:${status.connection.port} · Modbus UDP` }).waitFor();
  await connect.getByText(/^Verbindung steht · Unit 1 antwortet/).waitFor();
  await form.getByLabel('Unit-ID').fill('7');
  await form.getByRole('button', { name: 'Verbindung testen' }).click();
  await connect.getByText('Keine Antwort über UDP von Unit 7', { exact: false }).waitFor();
  await screenshot(page, 'connect-udp');
  await form.getByLabel('Unit-ID').fill('1');
  await form.getByLabel('Übertragungsart').selectOption('ascii_tcp');
  await form.getByRole('button', { name: 'Verbindung testen' }).click();
  await connect.locator('.result-title', { hasText: `127.0.0.1:${status.connection.port} · ASCII über TCP` }).waitFor();
  await connect.getByText(/^Verbindung steht · Unit 1 antwortet/).waitFor();
  check((await connect.locator('.demo-device .hint').textContent()).includes('ASCII über TCP, Modbus UDP'), 'demo card names its transports');
  await form.getByLabel('Übertragungsart').selectOption('ascii_serial');
  equal(await form.getByLabel('Datenformat').locator('option').allTextContents().then((o) => o.join(',')),
    '8N1,8E1,8O1,8N2,8N1.5,7E1 (nur ASCII),7O1 (nur ASCII),7N2 (nur ASCII)', 'data formats with the 7-bit ones');
  await screenshot(page, 'connect-ascii-serial');
  await form.getByLabel('Übertragungsart').selectOption('tcp');

  await connect.getByRole('button', { name: 'Demo-Gerät stoppen' }).click();
  await connect.getByText('Demo-Gerät gestoppt.').waitFor();
  equal((await (await fetch(`${program.base}/api/demo-device`)).json()).running, false, 'stopped');
});
