// KI-Recherche in Chromium against the built program, both AI services faked on loopback: a
// stored key, a device lookup held open until its elapsed time shows, the suggestions with
// their confidence and sources, taken over into the point list, saved as a catalog entry that
// the catalog then shows, and a second lookup added to that entry after asking.
import {
  check, equal, requestBody, run, screenshot, startAiService, startAll,
} from './harness.mjs';

const SECRET = 'sk-ant-api03-PAGETESTKEY-424242';

const POINTS = [
  {
    name: 'Wirkleistung gesamt', quantity_kind: 'power', function: 4, function_guess_note: 'Input Register laut Tabelle',
    address: 52, address_notes: '30053 → 52', data_type: 'float32', order: 'CDAB', scale: null, unit: 'W', confidence: 'hoch',
    source_url: 'https://hersteller.example/handbuch.pdf', source_note: 'Tabelle 4', caveats: '',
  },
  {
    name: 'Spannung L1', quantity_kind: 'voltage', function: 4, address: 0, data_type: 'float32', order: 'AB',
    scale: 1, unit: 'V', confidence: 'mittel', source_url: '', source_note: 'übliche Belegung', caveats: 'Nicht im Handbuch gefunden.',
  },
  { name: 'Zählerstand Bezug', quantity_kind: 'energy', function: null, address: null, data_type: 'uint32', order: 'ABCD', unit: 'kWh', confidence: 'niedrig' },
];

const anthropicAnswer = (suggestions) => JSON.stringify({
  type: 'message', role: 'assistant',
  content: [{ type: 'server_tool_use', id: 's1', name: 'web_search', input: { query: 'Testwerk EZ-3 Modbus' } },
    { type: 'text', text: JSON.stringify(suggestions) }],
});

await run('page AI research', async ({ setBrowser }) => {
  let release = null;
  // the fake holds its answer until the test lets it go
  const answerNow = async () => {
    for (const deadline = Date.now() + 20000; !release && Date.now() < deadline;) await new Promise((r) => setTimeout(r, 50));
    check(release, 'lookup reached the AI service');
    release();
    release = null;
  };
  const answers = [
    { device_identified: true, general_notes: 'Registerkarte aus dem Handbuch.', warnings: ['Adressen am Gerät prüfen.'], points: POINTS },
    { device_identified: true, general_notes: '', warnings: [], points: [
      POINTS[0],
      { name: 'Netzfrequenz', quantity_kind: 'frequency', function: 4, address: 70, data_type: 'float32', order: 'CDAB', unit: 'Hz', confidence: 'hoch' }] },
  ];
  const ai = await startAiService(async () => {
    await new Promise((resolve) => { release = resolve; });
    return { status: 200, body: anthropicAnswer(answers.shift()) };
  });
  const { program, browser } = await startAll(async () => null, undefined, { aiUrl: ai.url });
  setBrowser(browser);
  const { page } = browser;
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
  const sent = [];
  page.on('request', (request) => sent.push(`${request.url()} ${request.postData() || ''}`));
  const received = [];
  page.on('response', async (response) => { received.push(await response.text().catch(() => '')); });

  await page.goto(`${program.base}/#research`);
  const research = page.locator('#view-research');
  await research.getByLabel('Anthropic-API-Schlüssel').fill(SECRET);
  await research.getByRole('button', { name: 'Einstellungen speichern' }).click();
  await research.getByText(/^hinterlegt \(/).first().waitFor();

  // the lookup runs until the fake answers: its elapsed time counts against the limit
  await research.getByLabel('Hersteller').fill('Testwerk');
  await research.getByLabel('Modell').fill('EZ-3');
  await research.getByRole('button', { name: 'Recherchieren' }).click();
  await research.getByText(/^Anthropic sucht … [1-9][.\d]* s von höchstens 45 s$/).waitFor({ timeout: 20000 });
  check(await research.getByRole('button', { name: 'Recherchieren' }).isDisabled(), 'lookup button busy while running');
  await screenshot(page, 'research-running');
  await answerNow();

  const table = research.getByRole('table', { name: 'Vorschläge' });
  await table.waitFor();
  await research.getByText('3 Vorschläge für Testwerk EZ-3 von Anthropic').waitFor();
  const rows = table.locator('tbody tr');
  equal(await rows.count(), 3, 'suggestion rows');
  const first = await rows.nth(0).textContent();
  for (const part of ['Wirkleistung gesamt', 'Float32 CDAB', 'hoch', 'Tabelle 4', '30053 → 52', 'Input Register laut Tabelle']) {
    check(first.includes(part), `first suggestion shows ${part}: ${first}`);
  }
  equal(await rows.nth(0).getByRole('link').getAttribute('href'), 'https://hersteller.example/handbuch.pdf', 'source link');
  check((await rows.nth(1).textContent()).includes('Float32 ABCD'), 'order of the width');
  check((await rows.nth(2).textContent()).includes('nicht lesbar'), 'a suggestion without address cannot be taken over');
  equal(await research.locator('.chip.conf-niedrig').count(), 1, 'confidence chips');
  check((await research.locator('.warning').allTextContents()).includes('Adressen am Gerät prüfen.'), 'warning shown');
  await screenshot(page, 'research-suggestions');

  // into the point list
  await research.getByRole('button', { name: 'Alle 2 übernehmen' }).click();
  await research.getByText('2 Datenpunkte übernommen · 1 ohne Funktion oder Adresse übersprungen.').waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brisel.page')));
  equal(stored.points.map((p) => `${p.name}/${p.function}/${p.address}/${p.data_type}/${p.order}/${p.scale}`).join(' '),
    'Wirkleistung gesamt/4/52/float32/CDAB/1 Spannung L1/4/0/float32/ABCD/1', 'points taken over');

  // saved as a catalog entry: the catalog point keeps no guess note and no source of its own
  await research.getByLabel('Gerätetyp im Katalog').selectOption('energiezaehler');
  const body = await requestBody(page, '/api/device-catalog-import',
    () => research.getByRole('button', { name: 'Als Katalogeintrag speichern' }).click());
  await research.getByText('Im Gerätekatalog gespeichert: «Testwerk EZ-3» · 1 neu, 0 aktualisiert, 1 insgesamt.').waitFor();
  const entry = body.data;
  equal(`${entry.schema}/${entry.schema_version}/${entry.device_type}/${entry.verified}`, 'dravik-device-catalog-entry/1/energiezaehler/false', 'entry head');
  equal(entry.points.length, 3, 'every suggestion saved');
  check(entry.points.every((p) => !('source_url' in p) && !('source_note' in p) && !('function_guess_note' in p)), 'catalog points without sources');
  equal(entry.source_url, 'https://hersteller.example/handbuch.pdf', 'entry source');
  check(entry.source_note.startsWith('KI-Recherche mit Anthropic vom '), `entry source note: ${entry.source_note}`);

  await research.getByRole('link', { name: 'Im Gerätekatalog zeigen' }).click();
  const catalog = page.locator('#view-catalog');
  const shown = catalog.locator('details.model[open]', { hasText: 'Testwerk EZ-3' });
  await shown.getByRole('table').waitFor();
  const shownText = await shown.textContent();
  for (const part of ['Energiezähler', 'Zählerstand Bezug', 'Spannung L1', '3 Datenpunkte']) check(shownText.includes(part), `catalog shows ${part}`);
  await screenshot(page, 'research-catalog');

  // a second lookup for the same device is added to the entry after asking
  await page.locator('#steps a', { hasText: 'KI-Recherche' }).click();
  await research.getByLabel('Nur diese Grösse').fill('Netzfrequenz');
  await research.getByRole('button', { name: 'Recherchieren' }).click();
  await answerNow();
  await research.getByText('2 Vorschläge für Testwerk EZ-3 von Anthropic').waitFor();
  await research.getByRole('button', { name: 'Als Katalogeintrag speichern' }).click();
  await research.getByText('Im Gerätekatalog gespeichert: «Testwerk EZ-3» · 0 neu, 1 aktualisiert, 1 insgesamt.').waitFor();
  check(dialogs.length === 1 && dialogs[0].includes('mit 3 Datenpunkten') && dialogs[0].includes('1 neuen der 2 Vorschläge'), `question before adding: ${dialogs}`);
  const listing = await (await fetch(`${program.base}/api/device-catalog?q=EZ-3`)).json();
  equal(listing.entries.length, 1, 'one entry for the device');
  equal(listing.entries[0].points.map((p) => p.name).join(', '), 'Wirkleistung gesamt, Spannung L1, Zählerstand Bezug, Netzfrequenz', 'points after adding');
  equal(listing.entries[0].device_type, 'energiezaehler', 'entry kept its type');

  // the key went to the service only
  equal(ai.requests.length, 2, 'requests to the AI service');
  equal(ai.requests[0].headers['x-api-key'], SECRET, 'key sent to the service');
  const carrying = sent.filter((text) => text.includes(SECRET));
  check(carrying.length === 1 && carrying[0].includes('/api/ai-settings'), `only saving the key sends it: ${carrying.length} requests`);
  check(!received.some((text) => text.includes(SECRET)), 'no answer carries the key');
});
