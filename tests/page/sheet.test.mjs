// Point lists from and to spreadsheets in Chromium: cells pasted from a spreadsheet read with
// guessed columns, a guess corrected, unusable rows listed with their reason; the list
// downloaded as CSV and read back from that file unchanged; a catalog entry made from a
// maker's CSV file and downloaded again.
import { readFileSync } from 'node:fs';
import {
  check, equal, run, screenshot, startAll,
} from './harness.mjs';

const PASTED = [
  'Bezeichnung\tRegister\tTyp\tFaktor\tEinheit\tWerttexte',
  'Betriebszustand\t40001\tUINT16\t\t\t1=Aus | 4=Einspeisung',
  'Wirkleistung\t40003\tINT32\t0,1\tW\t',
  'Abschnitt Netz\t\t\t\t\t',
  'Frequenz\t40010\tFLOAT\t\tHz\t',
  'Spannung\t40012\tdecimal\t\tV\t',
].join('\n');

const MAKER_CSV = 'Registerliste WP 300;;;\r\nAdresse (1-basiert);Name;Datentyp;Einheit\r\n'
  + '1;Vorlauftemperatur;S16;°C\r\n2;Rücklauftemperatur;S16;°C\r\n10;Verdichter;U16;\r\n';

await run('page point lists from and to spreadsheets', async ({ setBrowser }) => {
  const { program, browser } = await startAll(async () => null);
  setBrowser(browser);
  const { page } = browser;
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(`${program.base}/`);
  const dock = page.locator('#points');
  const points = () => page.evaluate(async () => (await import('/static/state.js')).state.points);

  // pasted cells: the register column is read as Modicon, the technician says 0-based
  await page.evaluate(async () => (await import('/static/state.js')).set('pointsOpen', true));
  await dock.getByRole('button', { name: 'Einlesen (CSV, kopierte Zeilen) …' }).click();
  const dialog = page.locator('dialog.sheet-dialog');
  await dialog.getByLabel('oder Zeilen einfügen').fill(PASTED);
  await dialog.getByRole('button', { name: 'Einlesen' }).click();
  await dialog.getByText('3 Datenpunkte erkannt · 2 Zeilen nicht verwendbar · getrennt mit Tabulator').waitFor();
  equal(await dialog.getByLabel('Adressen').inputValue(), 'modicon', 'notation guessed');
  equal(await dialog.getByLabel('Spalte für Name').inputValue(), '0', 'name column guessed');
  equal(await dialog.getByLabel('Spalte für Werttexte').inputValue(), '5', 'value text column guessed');
  const rejected = await dialog.locator('.sheet-rejected').textContent();
  check(rejected.includes('Zeile 4: Keine Adresse.'), `section row listed: ${rejected}`);
  check(rejected.includes('Zeile 6: Datentyp «decimal» ist unbekannt.'), `unknown type listed: ${rejected}`);
  await screenshot(page, 'sheet-import');
  await dialog.getByLabel('Adressen').selectOption('protocol');
  await dialog.getByText('Protokolladresse, wie sie gesendet wird (erstes Register 0)').waitFor();
  await dialog.getByRole('button', { name: 'Zur Punkteliste hinzufügen' }).click();
  await dock.getByText('3 Datenpunkte übernommen.').waitFor();
  const taken = await points();
  equal(taken.length, 3, 'points taken');
  equal(taken[0].address, 40001, 'address as corrected');
  equal(JSON.stringify(taken[0].value_texts), '{"1":"Aus","4":"Einspeisung"}', 'value texts kept');
  equal(taken[1].scale, 0.1, 'decimal comma');
  equal(taken[1].data_type, 'int32', 'type read');

  // download as CSV, empty the list, read the file back
  const [download] = await Promise.all([page.waitForEvent('download'), dock.getByRole('button', { name: 'Als CSV herunterladen' }).click()]);
  const file = await download.path();
  const csv = readFileSync(file, 'utf8');
  check(csv.startsWith('\ufeff"Name";"Funktion";"Adresse (0-basiert)"'), `own layout: ${csv.slice(0, 60)}`);
  await page.evaluate(async () => (await import('/static/state.js')).set('points', []));
  await dock.getByRole('button', { name: 'Einlesen (CSV, kopierte Zeilen) …' }).click();
  await dialog.getByLabel('CSV-Datei').setInputFiles(file);
  await dialog.getByText('3 Datenpunkte erkannt · 0 Zeilen nicht verwendbar · getrennt mit Semikolon').waitFor();
  await dialog.getByRole('button', { name: 'Zur Punkteliste hinzufügen' }).click();
  const strip = (list) => JSON.stringify(list.map(({ id, ...rest }) => rest));
  equal(strip(await points()), strip(taken), 'round trip through the file');

  // a catalog entry from a maker's file
  await page.locator('#steps a', { hasText: 'Gerätekatalog' }).click();
  const view = page.locator('#view-catalog');
  await view.getByRole('button', { name: 'Aus Tabelle (CSV) anlegen …' }).click();
  await dialog.getByLabel('CSV-Datei').setInputFiles({ name: 'wp300.csv', mimeType: 'text/csv', buffer: Buffer.from(MAKER_CSV, 'latin1') });
  await dialog.getByText('3 Datenpunkte erkannt · 1 Zeile nicht verwendbar').waitFor();
  equal(await dialog.getByLabel('Adressen').inputValue(), 'register', '1-based notation from the header');
  await dialog.getByLabel('Hersteller').fill('Zelta');
  equal(await dialog.getByLabel('Modell').inputValue(), 'wp300', 'model from the file name');
  await screenshot(page, 'sheet-catalog');
  await dialog.getByRole('button', { name: 'Als Katalogeintrag speichern' }).click();
  await view.getByText('Aus Tabelle angelegt: Zelta wp300.').waitFor();
  const entry = view.getByRole('table', { name: 'Datenpunkte von Zelta wp300' });
  const entryText = await entry.textContent();
  check(entryText.includes('Rücklauftemperatur'), `Windows-1252 read: ${entryText}`);
  check(entryText.includes('FC03 1'), `1-based address 2 is protocol address 1: ${entryText}`);
  const [entryDownload] = await Promise.all([page.waitForEvent('download'),
    view.getByRole('button', { name: 'Zelta wp300 als CSV herunterladen' }).click()]);
  const entryCsv = readFileSync(await entryDownload.path(), 'utf8');
  check(entryCsv.includes('"Konfidenz"') && entryCsv.includes('"Vorlauftemperatur";"FC03";"0";"int16"'), `catalog layout: ${entryCsv.slice(0, 300)}`);
  await screenshot(page, 'sheet-catalog-entry');
});
