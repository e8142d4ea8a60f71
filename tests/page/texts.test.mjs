// Named bits and value texts in Chromium against the demo device: the SunSpec inverter's
// operating state and event bits shown as text and taken into the point list with their
// texts; the live monitor shows the text beside the value and marks the bits that change;
// the decoder names the value beside its register; the point editor edits the texts.
import {
  check, equal, run, screenshot, startAll,
} from './harness.mjs';

await run('page named bits and value texts', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null);
  setBrowser(browser);
  const { page } = browser;
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByRole('button', { name: 'Demo-Gerät starten' }).click();
  await connect.getByText('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.').waitFor();
  const go = (key) => page.goto(`${program.base}/#${key}`);
  const points = () => page.evaluate(async () => (await import('/static/state.js')).state.points);

  // SunSpec on unit 2: texts from the model definitions
  await page.evaluate(async () => { (await import('/static/state.js')).set('unit_id', '2'); });
  await go('sunspec');
  const sunspec = page.locator('#view-sunspec');
  await sunspec.getByRole('button', { name: 'SunSpec suchen' }).click();
  const model = sunspec.getByRole('table', { name: 'Punkte von Modell 103' });
  await model.waitFor();
  const state = await model.locator('tr', { hasText: 'Betriebszustand' }).textContent();
  check(state.includes('Einspeisung (MPPT)'), `operating state as text: ${state}`);
  const events = await model.locator('tr', { has: page.getByRole('cell', { name: 'Evt1', exact: true }) }).textContent();
  check(events.includes('kein Bit gesetzt'), `event bits: ${events}`);
  await sunspec.getByRole('button', { name: 'St von Modell 103 übernehmen' }).click();
  await sunspec.getByRole('button', { name: 'Evt1 von Modell 103 übernehmen' }).click();
  const taken = await points();
  equal(taken[0].value_texts['7'], 'Fehler (FAULT)', 'value texts taken with the point');
  equal(taken[1].bit_names['0'], 'Erdschluss (GROUND_FAULT)', 'bit names taken with the point');
  await screenshot(page, 'texts-sunspec');

  // the monitor: a measured value of the meter read as a bit word changes its low bits
  await page.evaluate(async () => {
    const { addPoint } = await import('/static/points.js');
    addPoint({
      name: 'Leistung als Bits', function: 3, address: 18, unit_id: 1, data_type: 'uint16',
      bit_names: { 0: 'Bit null', 1: 'Bit eins', 2: 'Bit zwei', 3: 'Bit drei', 4: 'Bit vier', 5: 'Bit fünf' },
    });
  });
  await go('monitor');
  const monitor = page.locator('#view-monitor');
  await monitor.getByRole('button', { name: 'Start' }).click();
  const row = (name) => monitor.locator('tr', { hasText: name });
  await row('Betriebszustand').locator('.value-text', { hasText: 'Einspeisung (MPPT)' }).waitFor();
  await row('Ereignisse').getByText('kein Bit gesetzt').waitFor();
  await row('Leistung als Bits').locator('.chip.bit.changed').first().waitFor({ timeout: 20000 });
  await screenshot(page, 'texts-monitor');
  await monitor.getByRole('button', { name: 'Stopp' }).click();

  // the decoder names the value of a listed point beside its first register
  await page.evaluate(async () => { (await import('/static/state.js')).set('unit_id', '2'); });
  await go('decoder');
  const decoder = page.locator('#view-decoder');
  await decoder.getByLabel('Adresse').fill('40107');
  await decoder.getByLabel('Anzahl').fill('4');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.locator('.point-text', { hasText: '«Betriebszustand (103)»: Einspeisung (MPPT)' }).waitFor();

  // the editor: texts edited, a wrong line refused
  await page.evaluate(async () => (await import('/static/state.js')).set('pointsOpen', true));
  const dock = page.locator('#points');
  await dock.getByRole('button', { name: '«Betriebszustand (103)» bearbeiten' }).click();
  const editor = page.locator('#points dialog');
  equal((await editor.getByLabel('Bedeutung der Werte').inputValue()).split('\n')[3], '4 = Einspeisung (MPPT)', 'texts in the editor');
  await editor.getByLabel('Bedeutung der Werte').fill('4 = Einspeisung\nfalsch');
  await editor.getByRole('button', { name: 'Speichern' }).click();
  await editor.getByText('Werte: «falsch» ist nicht in der Form «Nummer = Text».').waitFor();
  await editor.getByLabel('Bedeutung der Werte').fill('4 = Einspeisung\n7 = Störung');
  await screenshot(page, 'texts-editor');
  await editor.getByRole('button', { name: 'Speichern' }).click();
  equal(JSON.stringify((await points())[0].value_texts), '{"4":"Einspeisung","7":"Störung"}', 'edited texts');
  await dock.getByRole('button', { name: '«Ereignisse 1 (103)» bearbeiten' }).click();
  await editor.getByLabel('Bedeutung der Bits').fill('');
  await editor.getByRole('button', { name: 'Speichern' }).click();
  check(!('bit_names' in (await points())[1]), 'bit names removed when emptied');
});
