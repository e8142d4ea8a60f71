// The fault finder in Chromium: a gateway that takes RTU frames only (Debian's pymodbus with
// RTU framing on a TCP port) is asked in Modbus TCP. The decoder's read fails, the card
// «Warum antwortet das Gerät nicht?» runs its checks with progress, names the framing first,
// and «Übernehmen» switches the transport, after which the decoder's read succeeds.
import { check, equal, requestBody, run, screenshot, startAll, startPymodbusPeer } from './harness.mjs';

await run('page fault finder', async ({ setBrowser }) => {
  const { device, program, browser } = await startAll(() => startPymodbusPeer(0, 'rtu_tcp'));
  setBrowser(browser);
  const { page } = browser;
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(device.port));
  await connect.locator('form').getByLabel('Timeout', { exact: true }).fill('300');

  await page.locator('#steps a', { hasText: 'Decoder' }).click();
  const decoder = page.locator('#view-decoder');
  await decoder.getByRole('button', { name: 'Lesen', exact: true }).click();
  await decoder.getByRole('alert').waitFor();
  const card = decoder.locator('section.fault-finder');
  await card.getByRole('heading', { name: 'Warum antwortet das Gerät nicht?' }).waitFor();

  const body = await requestBody(page, '/api/diagnose', () => card.getByRole('button', { name: 'Fehlersuche starten' }).click());
  equal(JSON.stringify(body.checks), JSON.stringify(['connection']), 'the series runs in parts');
  equal(JSON.stringify([body.unit_id, body.function, body.address, body.count]), JSON.stringify([1, 3, 0, 10]), 'the read under test');
  await card.getByText(/^Prüfung \d von 7: /).waitFor();
  await screenshot(page, 'fault-finder-running');
  const top = card.locator('li.finding.top');
  await top.waitFor({ timeout: 70000 });
  equal((await top.locator('h4').textContent()).trim(), 'Falsche Rahmenart', 'top finding');
  check((await top.textContent()).includes('Auf Modbus TCP antwortet das Gerät nicht, auf RTU über TCP schon.'), 'finding text');
  await top.getByText(/^Belege/).click();
  check((await top.locator('pre.frames').first().textContent()).includes('TX'), 'evidence frames');
  await screenshot(page, 'fault-finder-found');

  await top.getByRole('button', { name: 'Übernehmen: RTU über TCP' }).click();
  await decoder.locator('p.meta', { hasText: 'FC03 Holding Registers · 10 Register' }).waitFor();
  check(await card.isHidden(), 'the card is put away once the read works');
  equal(await connect.getByLabel('Übertragungsart').inputValue(), 'rtu_tcp', 'transport taken over');
  await screenshot(page, 'fault-finder-fixed');

  // The timing advice on the connection that works now, taken over into the connection.
  await page.locator('#steps a', { hasText: 'Verbindung' }).click();
  const timing = connect.locator('section.timing-advice');
  await timing.getByRole('button', { name: 'Zeitverhalten messen' }).click();
  const take = timing.getByRole('button', { name: /^Übernehmen: Timeout \d+ ms · Pause 0 ms$/ });
  await take.waitFor({ timeout: 60000 });
  equal((await timing.locator('.result-title').textContent()).trim(), '20 von 20 Anfragen beantwortet', 'advice reads');
  await take.click();
  const timeout = (await take.textContent()).match(/Timeout (\d+) ms/)[1];
  equal(await connect.locator('form').getByLabel('Timeout', { exact: true }).inputValue(), timeout, 'timeout taken over');
  await timing.scrollIntoViewIfNeeded();
  await screenshot(page, 'timing-advice');
  await connect.locator('details.sharing summary').click();
  await connect.locator('details.sharing').scrollIntoViewIfNeeded();
  await screenshot(page, 'sharing-options');
});
