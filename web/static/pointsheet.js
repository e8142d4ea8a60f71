// Point lists from and to spreadsheets: the import dialog (a CSV file or cells pasted from a
// spreadsheet; the server reads them and guesses the columns, the technician corrects each
// and sees every row that cannot be used with its reason), taking the points into the point
// list or a new catalog entry, and the CSV download in the program's own layout.
import { NOTATIONS } from './addresses.js';
import { get, post } from './api.js';
import { DATA_TYPES, FUNCTIONS, TYPE_LABELS, kindLabel } from './constants.js';
import { displayNumber } from './decode.js';
import {
  download, field, fileNamePart, fill, h, isoDate, messageLine, select, uid,
} from './dom.js';
import { runAction } from './operation.js';
import { addPoints, replacePoints } from './points.js';
import { connectionLabel, on, state, unitId } from './state.js';
import { TOPIC } from './topics.js';

// Files of this size or more are refused by the server too; checked here before reading.
const MAX_FILE_BYTES = 10000000;
const CATALOG_MAX_POINTS = 300;

// The point keys a column can fill, in the order of the dialog; `catalog` only for entries.
const KEYS = [
  { key: 'name', label: 'Name' },
  { key: 'address', label: 'Adresse' },
  { key: 'function', label: 'Funktion' },
  { key: 'data_type', label: 'Datentyp' },
  { key: 'order', label: 'Reihenfolge' },
  { key: 'scale', label: 'Faktor' },
  { key: 'offset', label: 'Offset', points: true },
  { key: 'unit', label: 'Einheit' },
  { key: 'quantity_kind', label: 'Messgrösse' },
  { key: 'length', label: 'Länge (Register)', points: true },
  { key: 'unit_id', label: 'Unit-ID', points: true },
  { key: 'bit_names', label: 'Bitnamen' },
  { key: 'value_texts', label: 'Werttexte' },
  { key: 'address_notes', label: 'Adresshinweis', catalog: true },
  { key: 'scale_factor_address', label: 'Skalierungsregister', catalog: true },
  { key: 'scale_factor_type', label: 'Skalierungstyp', catalog: true },
  { key: 'confidence', label: 'Konfidenz', catalog: true },
  { key: 'caveats', label: 'Bemerkungen', catalog: true },
];
const keysFor = (purpose) => KEYS.filter((k) => (purpose === 'catalog' ? !k.points : !k.catalog));
const keyLabel = (key) => (KEYS.find((k) => k.key === key) || { label: key }).label;
const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const SEPARATORS = { tab: 'Tabulator', ';': 'Semikolon', ',': 'Komma' };
const NOTATION_HELP = {
  protocol: 'Protokolladresse, wie sie gesendet wird (erstes Register 0)',
  register: 'Registernummer ab 1 (Adresse = Nummer − 1)',
  modicon: '4xxxx/3xxxx/0xxxx/1xxxx: die erste Ziffer nennt die Funktion (40001 = FC03 Adresse 0)',
};

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Downloads `points` as CSV in the program's own layout ("points" or "catalog").
export async function downloadSheet(points, layout, name) {
  const answer = await post('/api/point-sheet/export', { points, layout });
  download(`${fileNamePart(name)}_${isoDate()}.csv`, answer.csv, 'text/csv;charset=utf-8');
  return answer.rows;
}

let dialog;

// The import dialog. `purpose` "points": the points go into the point list; "catalog": they
// become a catalog entry. Resolves with the saved entry's manufacturer and model (catalog)
// or the number of points taken (points), or null when the dialog is closed.
export function openSheetImport({ purpose = 'points' } = {}) {
  if (!dialog) {
    dialog = h('dialog', { class: 'dialog sheet-dialog' });
    document.body.append(dialog);
  }
  return new Promise((resolve) => {
    const ui = buildDialog(purpose, resolve);
    dialog.replaceChildren(ui);
    dialog.onclose = () => resolve(null);
    dialog.showModal();
  });
}

function buildDialog(purpose, resolve) {
  const titleId = uid('dlg');
  const source = { request: null, name: '' };
  const message = messageLine();
  const result = h('div', { class: 'sheet-result' });
  const file = h('input', { type: 'file', accept: '.csv,.txt,.tsv,text/csv,text/plain', 'aria-label': 'CSV-Datei' });
  const paste = h('textarea', {
    rows: 5, spellcheck: false, class: 'mono', placeholder: 'Zeilen aus Excel, LibreOffice oder einem PDF kopieren und hier einfügen',
  });
  const readButton = h('button', { type: 'button', class: 'primary' }, 'Einlesen');
  const settings = { mapping: null, header_row: undefined, notation: undefined, function: 3, data_type: 'uint16' };
  const reread = () => runAction(readButton, message, () => readSheet(purpose, source, settings, result, message, resolve));
  file.addEventListener('change', async () => {
    const chosen = file.files && file.files[0];
    if (!chosen) return;
    if (chosen.size >= MAX_FILE_BYTES) { message.error('Die Datei ist zu gross: Punktelisten unter 10 MB werden eingelesen.'); return; }
    source.request = { data_base64: base64Of(await chosen.arrayBuffer()) };
    source.name = chosen.name.replace(/\.[^.]*$/, '');
    paste.value = '';
    Object.assign(settings, { mapping: null, header_row: undefined, notation: undefined });
    reread();
  });
  readButton.addEventListener('click', () => {
    if (!paste.value.trim() && !source.request) { message.error('Bitte eine CSV-Datei wählen oder Zeilen einfügen.'); return; }
    if (paste.value.trim()) {
      source.request = { text: paste.value };
      source.name = '';
      Object.assign(settings, { mapping: null, header_row: undefined, notation: undefined });
    }
    reread();
  });
  settings.reread = reread;
  const lead = purpose === 'catalog'
    ? 'Eine Registerliste des Herstellers als neuen Katalogeintrag anlegen.'
    : 'Eine Registerliste (CSV mit Tabulator, Semikolon oder Komma) oder kopierte Tabellenzeilen in die Punkteliste übernehmen.';
  dialog.setAttribute('aria-labelledby', titleId);
  return h('div', { class: 'sheet-import' },
    h('h2', { id: titleId }, purpose === 'catalog' ? 'Katalogeintrag aus Tabelle' : 'Datenpunkte aus Tabelle'),
    h('p', { class: 'muted' }, lead),
    h('div', { class: 'sheet-source' },
      h('label', { class: 'file-button' }, 'CSV-Datei wählen …', file),
      field('oder Zeilen einfügen', paste, { wide: true })),
    h('div', { class: 'actions' }, readButton,
      h('button', { type: 'button', onclick: () => dialog.close() }, 'Abbrechen'), message.el),
    result);
}

async function readSheet(purpose, source, settings, result, message, resolve) {
  const body = { ...source.request, purpose, unit_id: unitId(), function: settings.function, data_type: settings.data_type };
  if (settings.mapping) body.mapping = settings.mapping;
  if (settings.header_row !== undefined) body.header_row = settings.header_row;
  if (settings.notation) body.notation = settings.notation;
  const answer = await post('/api/point-sheet/read', body, { timeoutMs: 60000 });
  Object.assign(settings, { mapping: answer.mapping, header_row: answer.header_row, notation: answer.notation });
  fill(result, mappingForm(purpose, answer, settings), previewTable(answer), rowsReport(answer),
    takeOver(purpose, answer, source, resolve));
  const n = answer.points.length;
  const blank = answer.blank_rows ? ` · ${count(answer.blank_rows, 'leere Zeile', 'leere Zeilen')} übersprungen` : '';
  message.info(`${count(n, 'Datenpunkt', 'Datenpunkte')} erkannt · ${count(answer.rejected_count, 'Zeile', 'Zeilen')} nicht verwendbar${blank} · getrennt mit ${SEPARATORS[answer.separator]}`);
}

// One select per point key (the column that fills it), the header row, the notation of the
// addresses and what rows without a function or data type column get.
function mappingForm(purpose, answer, settings) {
  const columnOptions = [{ value: '', label: '– keine –' },
    ...answer.columns.map((c) => ({ value: c.index, label: `${c.index + 1} · ${c.title}` }))];
  const change = () => settings.reread();
  const selects = keysFor(purpose).map(({ key, label }) => {
    const control = select(columnOptions, answer.mapping[key] ?? '', { 'aria-label': `Spalte für ${label}` });
    control.addEventListener('change', () => {
      const mapping = { ...settings.mapping };
      const chosen = control.value === '' ? null : Number(control.value);
      for (const k of Object.keys(mapping)) if (chosen !== null && mapping[k] === chosen) mapping[k] = null;
      mapping[key] = chosen;
      settings.mapping = mapping;
      change();
    });
    return field(label, control);
  });
  const header = select([{ value: 0, label: 'keine' },
    ...Array.from({ length: 30 }, (_, i) => ({ value: i + 1, label: `Zeile ${i + 1}` }))], answer.header_row);
  header.addEventListener('change', () => { settings.header_row = Number(header.value); settings.mapping = null; change(); });
  const notation = select(NOTATIONS.map((n) => ({ value: n.value, label: n.label })), answer.notation);
  notation.addEventListener('change', () => { settings.notation = notation.value; change(); });
  const fn = select(FUNCTIONS.map((f) => ({ value: f.value, label: `${f.code} ${f.name}` })), settings.function);
  fn.addEventListener('change', () => { settings.function = Number(fn.value); change(); });
  const type = select(DATA_TYPES.map((t) => ({ value: t, label: TYPE_LABELS[t] })), settings.data_type);
  type.addEventListener('change', () => { settings.data_type = type.value; change(); });
  return h('div', { class: 'sheet-mapping' },
    h('h3', {}, 'Spalten'),
    h('div', { class: 'form-grid sheet-columns' }, selects),
    h('div', { class: 'form-grid' },
      field('Kopfzeile', header),
      field('Adressen', notation, { hint: NOTATION_HELP[answer.notation] }),
      field('Funktion ohne Spalte', fn),
      field('Datentyp ohne Spalte', type)));
}

function previewTable(answer) {
  const heads = answer.columns.map((c) => h('th', { scope: 'col' }, c.title,
    h('div', { class: c.key ? 'chip ok' : 'chip muted' }, c.key ? keyLabel(c.key) : 'nicht verwendet')));
  return h('div', { class: 'table-wrap sheet-preview' },
    h('table', { class: 'grid compact', 'aria-label': 'Vorschau der ersten Zeilen' },
      h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Zeile'), heads)),
      h('tbody', {}, answer.preview.map((r) => h('tr', {}, h('td', { class: 'num muted' }, String(r.row)),
        answer.columns.map((c) => h('td', {}, r.cells[c.index] ?? '')))))));
}

// The points found (first rows) and every row that gives none, with its reason.
function rowsReport(answer) {
  const parts = [];
  if (answer.points.length) {
    parts.push(h('details', { class: 'sheet-points' },
      h('summary', {}, count(answer.points.length, 'erkannter Datenpunkt', 'erkannte Datenpunkte')),
      h('div', { class: 'table-wrap' }, h('table', { class: 'grid compact', 'aria-label': 'Erkannte Datenpunkte' },
        h('thead', {}, h('tr', {}, ['Name', 'Funktion', 'Adresse', 'Typ', 'Faktor', 'Einheit', 'Messgrösse', 'Texte']
          .map((t) => h('th', { scope: 'col' }, t)))),
        h('tbody', {}, answer.points.slice(0, 200).map((p) => h('tr', {},
          h('td', {}, p.name), h('td', {}, p.function ? `FC0${p.function}` : '–'),
          h('td', { class: 'num mono' }, p.address ?? '–'),
          h('td', {}, `${TYPE_LABELS[p.data_type] || p.data_type}${p.order ? ` ${p.order}` : ''}`),
          h('td', { class: 'num' }, p.scale === null ? '–' : displayNumber(p.scale)), h('td', {}, p.unit),
          h('td', {}, kindLabel(p.quantity_kind)),
          h('td', { class: 'muted small' }, textsSummary(p)))))))));
  }
  if (answer.rejected_count) {
    const more = answer.rejected_count - answer.rejected.length;
    parts.push(h('details', { class: 'sheet-rejected', open: true },
      h('summary', {}, `${count(answer.rejected_count, 'Zeile', 'Zeilen')} nicht verwendbar`),
      h('ul', {}, answer.rejected.map((r) => h('li', {}, h('strong', {}, `Zeile ${r.row}: `), r.reason)),
        more > 0 ? h('li', { class: 'muted' }, `… und ${more} weitere`) : null)));
  }
  if (answer.notes_count) {
    const more = answer.notes_count - answer.notes.length;
    parts.push(h('details', { class: 'sheet-notes' },
      h('summary', {}, count(answer.notes_count, 'Hinweis', 'Hinweise')),
      h('ul', {}, answer.notes.map((r) => h('li', {}, h('strong', {}, `Zeile ${r.row}: `), r.text)),
        more > 0 ? h('li', { class: 'muted' }, `… und ${more} weitere`) : null)));
  }
  return h('div', { class: 'sheet-rows' }, parts);
}

function textsSummary(p) {
  const bits = Object.keys(p.bit_names || {}).length;
  const values = Object.keys(p.value_texts || {}).length;
  return [bits ? `${bits} Bitnamen` : '', values ? `${values} Werttexte` : ''].filter(Boolean).join(' · ');
}

function takeOver(purpose, answer, source, resolve) {
  const message = messageLine();
  const points = answer.points;
  if (purpose === 'catalog') return catalogForm(points, source, message, resolve);
  const add = h('button', { type: 'button', class: 'primary', disabled: !points.length }, 'Zur Punkteliste hinzufügen');
  const replace = h('button', { type: 'button', disabled: !points.length }, 'Punkteliste ersetzen');
  add.addEventListener('click', () => {
    const taken = addPoints(points);
    dialog.close();
    resolve(taken);
  });
  replace.addEventListener('click', () => {
    if (state.points.length && !window.confirm(`Die ${state.points.length} Datenpunkte der Liste durch ${points.length} aus der Tabelle ersetzen?`)) return;
    replacePoints(points, `${points.length} Datenpunkte aus der Tabelle übernommen.`);
    dialog.close();
    resolve(points.length);
  });
  return h('div', { class: 'actions sheet-take' }, add, replace, message.el);
}

function catalogForm(points, source, message, resolve) {
  const manufacturer = h('input', { type: 'text', autocomplete: 'off' });
  const model = h('input', { type: 'text', autocomplete: 'off', value: source.name });
  const type = select([{ value: 'sonstiges', label: 'Sonstiges' }], 'sonstiges');
  get('/api/device-catalog-types').then((answer) => {
    fill(type, (answer.types || []).map((t) => h('option', { value: t.value }, t.label)));
    type.value = 'sonstiges';
  }).catch(() => {});
  const save = h('button', { type: 'button', class: 'primary', disabled: !points.length }, 'Als Katalogeintrag speichern');
  save.addEventListener('click', () => runAction(save, message, async () => {
    if (!manufacturer.value.trim() && !model.value.trim()) throw new Error('Hersteller oder Modell ist erforderlich.');
    if (points.length > CATALOG_MAX_POINTS) {
      throw new Error(`Ein Katalogeintrag fasst höchstens ${CATALOG_MAX_POINTS} Datenpunkte – die Tabelle hat ${points.length}.`);
    }
    const entry = {
      schema: 'dravik-device-catalog-entry', schema_version: 1, manufacturer: manufacturer.value.trim(),
      model: model.value.trim(), device_type: type.value, source_note: 'Aus Tabelle importiert (CSV)', points,
    };
    const answer = await post('/api/device-catalog-import', { data: entry });
    dialog.close();
    resolve({ manufacturer: entry.manufacturer, model: entry.model, created: answer.created, updated: answer.updated });
  }));
  return h('div', { class: 'sheet-take' },
    h('div', { class: 'form-grid' }, field('Hersteller', manufacturer), field('Modell', model), field('Gerätetyp', type)),
    h('div', { class: 'actions' }, save, message.el));
}

// The dock's two buttons: import from a table, and the list as CSV (disabled while empty).
// A failed download says so beside them; otherwise they take no room from the dock's line.
export function sheetTools() {
  const importButton = h('button', {
    type: 'button', class: 'small', title: 'Datenpunkte aus einer Tabelle einlesen: CSV-Datei oder kopierte Zeilen', onclick: () => openSheetImport(),
  }, 'Einlesen (CSV, kopierte Zeilen) …');
  const exportButton = h('button', { type: 'button', class: 'small', title: 'Punkteliste als CSV (eigenes Format, liest sich wieder ein)' }, 'Als CSV herunterladen');
  const line = messageLine();
  line.el.hidden = true;
  const failed = {
    el: line.el,
    clear() { line.clear(); line.el.hidden = true; },
    error(text) { line.error(text); line.el.hidden = false; },
  };
  exportButton.addEventListener('click', () => runAction(exportButton, failed, async () => {
    await downloadSheet(state.points, 'points', `punkteliste_${connectionLabel().split(' · ')[0].replace(/:/g, '-')}`);
    updateExport();
  }));
  const updateExport = () => { exportButton.disabled = !state.points.length; };
  on(TOPIC.points, updateExport);
  updateExport();
  return [h('span', { class: 'muted small' }, 'Tabelle:'), importButton, exportButton, failed.el];
}
