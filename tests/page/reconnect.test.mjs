// Step 08 in Chromium while the device drops out: Debian's pymodbus is ended during live
// polling and started again on the same port. The page shows the error, the values come back
// once the pool's backoff allows the next connection attempt, and the connection status
// counts the reconnect.
import { check, equal, run, startAll, startPymodbusPeer } from './harness.mjs';

const INTERVAL_S = 1;

await run('page live polling across a device restart', async ({ setBrowser }) => {
  const { device, program, browser } = await startAll(() => startPymodbusPeer());
  setBrowser(browser);
  const { page } = browser;
  const status = async () => {
    const answer = await (await fetch(`${program.base}/api/connections`)).json();
    return answer.connections.find((row) => row.connection === `127.0.0.1:${device.port} · Modbus TCP`);
  };
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(device.port));
  // Unit 1 of the peer: holding register i holds 1000 + i.
  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({ name: 'Zähler', function: 3, address: 5, data_type: 'uint16' });
  });

  await page.locator('#steps a', { hasText: 'Live-Monitor' }).click();
  const monitor = page.locator('#view-monitor');
  await monitor.getByLabel('Intervall').selectOption(String(INTERVAL_S));
  await monitor.getByRole('button', { name: 'Start' }).click();
  const value = monitor.locator('tbody tr', { hasText: 'Zähler' }).locator('td.value');
  await value.filter({ hasText: '1005' }).waitFor();
  await monitor.getByText(/^Letzte Abfrage .* · 1 Wert · Abfragerunde \d+ ms$/).waitFor();
  const first = await status();
  equal(JSON.stringify([first.open, first.reconnects]), JSON.stringify([true, 0]), 'status while the device answers');

  // The device goes away: the connection is lost, then refused, and the page says so.
  await device.stop();
  const refused = `Keine TCP-Verbindung zu 127.0.0.1:${device.port} · Modbus TCP. Verbindung abgelehnt oder nicht erreichbar.`;
  const waiting = `Keine Verbindung zu 127.0.0.1:${device.port} · Modbus TCP – nächster Versuch in`;
  await monitor.getByRole('alert').filter({ hasText: new RegExp(`^(${literal(refused)}|${literal(waiting)})`) })
    .waitFor({ timeout: 30000 });
  const down = await status();
  check(!down.open && down.last_error.startsWith('Verbindung abgelehnt'), `status while the device is away: ${JSON.stringify(down)}`);

  // Back on the same port: the next attempt comes at most one backoff step after the last
  // refused one, and the next poll at most one interval later.
  const back = await startPymodbusPeer(device.port);
  const retryS = (await status()).retry_in_s;
  await monitor.getByText(/^Letzte Abfrage .* · 1 Wert · Abfragerunde \d+ ms$/)
    .waitFor({ timeout: (retryS + 2 * INTERVAL_S) * 1000 + 10000 });
  equal((await value.textContent()).trim(), '1005', 'value after the return');
  const again = await status();
  equal(JSON.stringify([again.open, again.reconnects, again.retry_in_s]), JSON.stringify([true, 1, 0]), 'status after the return');
  check(again.users.includes('Live-Monitor'), `users: ${again.users}`);
  await monitor.getByRole('button', { name: 'Stopp' }).click();
  await back.stop();
});

function literal(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
