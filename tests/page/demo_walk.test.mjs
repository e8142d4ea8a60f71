// A walk with the demo device started by the program (DVMODBUS_DEMO=1): the connection is
// filled in on the first visit, a failed read marks what the step still shows as out of
// date, the identification prefills the device profile, SunSpec enumerations carry their
// symbol, and the undo notice of the point list goes when a profile replaces the list.
import {
  check, equal, run, screenshot, startAll,
} from './harness.mjs';

process.env.DVMODBUS_DEMO = '1';

const STALE = 'Veraltet – letzte Abfrage fehlgeschlagen';

await run('page demo walk', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null);
  setBrowser(browser);
  const { page } = browser;
  page.on('dialog', (dialog) => dialog.accept());
  const status = await (await fetch(`${program.base}/api/demo-device`)).json();
  equal(status.running, true, 'demo device started with the program');
  const go = async (key) => {
    await page.evaluate((k) => { location.hash = k; }, key);
    await page.locator(`#view-${key}`).waitFor();
  };

  // the connection of the running demo device is entered; its card is in sight
  await page.goto(`${program.base}/`);
  const connect = page.locator('#view-connect');
  await connect.getByText(`Demo-Gerät läuft · Verbindung 127.0.0.1:${status.connection.port} und Unit-ID 1 eingetragen.`).waitFor();
  const form = connect.locator('form').first();
  equal(await form.getByLabel('IP-Adresse oder Hostname').inputValue(), '127.0.0.1', 'host filled in');
  equal(await form.getByLabel('Port', { exact: true }).inputValue(), String(status.connection.port), 'port filled in');
  const card = await connect.locator('.demo-device').boundingBox();
  const dock = await page.locator('#points').boundingBox();
  check(card.y + card.height <= dock.y, `demo card above the point list (card ends ${card.y + card.height}, list at ${dock.y})`);
  check(dock.height < 60, `point list folded to one line (${dock.height} px)`);

  // decoder: a read that fails leaves the earlier values marked as out of date
  await go('decoder');
  const decoder = page.locator('#view-decoder');
  await decoder.getByLabel('Anzahl').fill('4');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.locator('.meta', { hasText: '4 Register 0–3' }).waitFor();
  equal(await decoder.locator('.stale-note').count(), 0, 'no out-of-date note after a good read');
  await decoder.getByLabel(/^Adresse/).fill('60000');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.getByRole('alert').filter({ hasText: 'Modbus-Ausnahme 2' }).waitFor();
  await decoder.locator('.stale-note', { hasText: STALE }).waitFor();
  check(await decoder.locator('.results').evaluate((el) => el.classList.contains('stale')), 'old values greyed');
  await screenshot(page, 'decoder-stale');
  await decoder.getByLabel(/^Adresse/).fill('0');
  await decoder.locator('h2').click();  // keys without Alt act outside the text fields
  await page.keyboard.press('r');  // read again
  await decoder.locator('.meta', { hasText: '4 Register 0–3' }).waitFor();
  await decoder.locator('.stale-note').waitFor({ state: 'detached' });
  check(!(await decoder.locator('.results').evaluate((el) => el.classList.contains('stale'))), 'current again');
  await decoder.getByRole('button', { name: 'Float32 · ABCD ab 0 als Datenpunkt übernehmen' }).click();
  await decoder.getByRole('button', { name: 'Float32 · CDAB ab 0 als Datenpunkt übernehmen' }).click();

  // expected-value search: the same after a read of an unknown range (Alt+↓: next step)
  await page.keyboard.press('Alt+ArrowDown');
  await page.locator('#view-match').waitFor();
  const match = page.locator('#view-match');
  await match.getByLabel('Erwarteter Wert').fill('230');
  await match.getByLabel('Anzahl').fill('20');
  await match.getByRole('button', { name: 'Suchen', exact: true }).click();
  await match.locator('.recommendation').waitFor();
  await match.getByLabel('Startadresse').fill('60000');
  await match.getByRole('button', { name: 'Suchen', exact: true }).click();
  await match.locator('.stale-note', { hasText: STALE }).waitFor();

  // SunSpec on unit 2: units as written by hand and the symbol of an enumeration
  await page.evaluate(async () => { (await import('/static/state.js')).set('unit_id', '2'); });
  await go('sunspec');
  const sunspec = page.locator('#view-sunspec');
  await sunspec.getByRole('button', { name: 'SunSpec suchen' }).click();
  const model = sunspec.getByRole('table', { name: 'Punkte von Modell 103' });
  await model.waitFor();
  const state = await model.locator('tr', { hasText: 'Betriebszustand' }).textContent();
  check(/4\s*Einspeisung \(MPPT\)/.test(state) && state.includes('UInt16 · Aufzählung'), `operating state with its symbol: ${state}`);
  const text = await model.textContent();
  check(!/\bPct\b/.test(text) && !/\d C\b/.test(text) && !/uint16|enum16 →/.test(text), 'units and types in the page\'s spelling');
  // a unit id the server refuses: the models shown are marked out of date
  await page.evaluate(async () => { (await import('/static/state.js')).set('unit_id', '300'); });
  await sunspec.getByRole('button', { name: 'SunSpec suchen' }).click();
  await sunspec.getByRole('alert').waitFor();
  await sunspec.locator('.stale-note', { hasText: STALE }).waitFor();
  await screenshot(page, 'sunspec-stale');
  // identification of unit 1: Hersteller and Modell of the profile come from it; once the
  // demo device stops, what it shows is out of date
  await page.evaluate(async () => { (await import('/static/state.js')).set('unit_id', '1'); });
  await go('connect');
  await connect.getByRole('button', { name: 'Geräteidentifikation lesen' }).click();
  await connect.getByText(/^Identifikation gelesen/).waitFor();
  await fetch(`${program.base}/api/demo-device`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"enabled":false}' });
  await connect.getByRole('button', { name: 'Geräteidentifikation lesen' }).click();
  await connect.locator('.identification .stale-note', { hasText: STALE }).waitFor();

  // profile: identity prefilled; saved with the two points
  await go('profiles');
  const profiles = page.locator('#view-profiles');
  equal(await profiles.getByLabel('Hersteller').inputValue(), 'Zelta Demo', 'manufacturer from the identification');
  equal(await profiles.getByLabel('Modell').inputValue(), 'ZMB-3', 'model from the identification');
  await profiles.getByLabel('Name', { exact: true }).fill('Demo-Zähler');
  await profiles.getByRole('button', { name: 'Als Profil speichern' }).click();
  await profiles.getByText('Gespeichert: «Demo-Zähler» mit 2 Datenpunkten.').waitFor();

  // delete both points, then open the profile: the undo notice goes, undo cannot double
  const points = page.locator('#points');
  await points.getByRole('button', { name: 'Liste anzeigen ▴' }).click();
  await points.getByRole('checkbox', { name: 'Alle Datenpunkte auswählen' }).check();
  await points.getByRole('button', { name: 'Löschen' }).click();
  await points.getByRole('button', { name: 'Rückgängig' }).waitFor();
  await profiles.getByRole('button', { name: '«Demo-Zähler» öffnen' }).click();
  await profiles.getByText('«Demo-Zähler» geöffnet: 2 Datenpunkte und die Verbindung übernommen.').waitFor();
  equal(await points.getByRole('button', { name: 'Rückgängig' }).count(), 0, 'undo notice gone with the replaced list');
  equal(await points.locator('tbody tr[data-id]').count(), 2, 'points of the profile');
  const all = points.getByRole('checkbox', { name: 'Alle Datenpunkte auswählen' });
  equal(await all.evaluate((el) => el.indeterminate || el.checked), false, 'nothing selected after opening');
  await screenshot(page, 'profile-opened');

  // the dark theme chosen in the header stays after a reload; going back to the system's
  // light theme forgets the choice
  await page.locator('#theme-toggle').click();
  equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark', 'dark theme chosen');
  await page.reload();
  await page.locator('#view-profiles').waitFor();
  equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark', 'dark theme kept');
  check(await page.evaluate(() => getComputedStyle(document.body).backgroundColor !== 'rgb(244, 246, 249)'), 'dark background');
  await page.locator('#theme-toggle').click();
  equal(await page.evaluate(() => localStorage.getItem('brisel.theme')), null, 'system theme again');
});
