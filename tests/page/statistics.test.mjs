// The communication statistics against the demo device: the figures in «Verkehr» after reads
// that answer, raise exception 2 and get no answer, their reset, the summary in the header's
// connection badge, and the time of one poll round in the live monitor.
import { check, equal, run, screenshot, startAll } from './harness.mjs';

await run('page statistics', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null, '0.6.0');
  setBrowser(browser);
  const { page } = browser;

  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByRole('button', { name: 'Demo-Gerät starten' }).click();
  await connect.getByText('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.').waitFor();
  const port = (await (await fetch(`${program.base}/api/demo-device`)).json()).connection.port;
  const label = `127.0.0.1:${port} · Modbus TCP`;

  const read = (fields) => fetch(`${program.base}/api/read`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ connection: { host: '127.0.0.1', port, timeout_ms: 300 }, unit_id: 1, function: 3, address: 0, count: 2, ...fields }),
  });
  await page.locator('#steps a[data-view="traffic"]').click();
  const traffic = page.locator('#view-traffic');
  const card = traffic.locator('section.traffic-stats');
  await card.getByText('Noch keine Anfrage auf dieser Verbindung – die Statistik beginnt mit der ersten.').waitFor();
  equal(await card.getByRole('button', { name: 'Statistik zurücksetzen' }).isDisabled(), true, 'nothing to reset yet');

  for (const fields of [{}, {}, { address: 9000 }, { unit_id: 9 }, { address: 2 }]) await read(fields);
  const stats = await (await fetch(`${program.base}/api/statistics?${new URLSearchParams({ connection: label })}`)).json();
  // The read of 9000 also looks for a readable neighbour: several exceptions 2.
  const exceptions = stats.exceptions['2'];
  check(exceptions >= 1 && Object.keys(stats.exceptions).length === 1, `exception 2 counted by the server: ${JSON.stringify(stats.exceptions)}`);
  equal(stats.timeouts, 1, 'the silent unit counted by the server');

  const figure = (name) => card.locator('.stat', { has: page.locator('dt', { hasText: new RegExp(`^${name}$`) }) }).locator('dd');
  await figure('gesamt').filter({ hasText: String(stats.requests) }).waitFor();
  equal(await figure('Antworten').textContent(), String(stats.answers), 'answers shown');
  equal(await figure('Ausnahmen').textContent(), `${exceptions}Code 2: ${exceptions}`, 'exceptions by code');
  equal(await figure('Ohne Antwort').textContent(), '1', 'timeouts shown');
  equal(await figure('Neu verbunden').textContent(), String(stats.reconnects), 'reconnects shown');
  check(/^\d+(\.\d)? ms$/.test(await figure('Median').textContent()), 'median response time');
  check(await card.locator('.stat.fault').count() >= 2, 'faults marked');
  await screenshot(page, 'traffic-statistics');

  // The header's badge gives the summary on hover.
  const summary = page.locator('#connection-status summary');
  await page.waitForFunction(() => (document.querySelector('#connection-status summary').title || '').includes('Statistik seit'), null, { timeout: 10000 });
  const title = await summary.getAttribute('title');
  check(title.includes(`${stats.requests} Anfragen · ${stats.answers} Antworten · ${exceptions} Ausnahmen · 1 ohne Antwort`), `badge summary: ${title}`);

  await card.getByRole('button', { name: 'Statistik zurücksetzen' }).click();
  await card.getByText('Statistik zurückgesetzt.').waitFor();
  await figure('gesamt').filter({ hasText: /^0$/ }).waitFor();
  equal(await figure('Median').textContent(), '–', 'no response time after the reset');

  // A unit scan's probes are counted apart: expected misses are no fault of the device.
  const scanned = await fetch(`${program.base}/api/unit-scan`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ connection: { host: '127.0.0.1', port, timeout_ms: 300 }, start_id: 3, end_id: 4 }),
  });
  equal(scanned.status, 200, 'unit scan');
  await card.getByText(/^Ohne \d+ Anfragen? von Suchen \(Unit-Scan/).waitFor();
  equal(await figure('gesamt').textContent(), '0', 'probes not among the requests');

  // The live monitor: the time of a whole round beside the last poll.
  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({ name: 'Spannung L1', function: 3, address: 0, data_type: 'float32', unit: 'V' });
  });
  await page.locator('#steps a[data-view="monitor"]').click();
  const monitor = page.locator('#view-monitor');
  await monitor.getByRole('button', { name: 'Start' }).click();
  await monitor.getByText(/Letzte Abfrage .* · 1 Wert · Abfragerunde \d+ ms/).waitFor();
  await screenshot(page, 'monitor-round');
  await monitor.getByRole('button', { name: 'Stopp' }).click();
});
