// Bibliothek · Gerätekatalog: register maps of known devices, filtered by type and status
// and found by a search; an entry opens into its points, taken over into the point list
// singly or all at once; catalog files are imported, entries deleted.
import { formatAddress, onNotation } from '../addresses.js';
import { api, get, post } from '../api.js';
import { functionCode, kindLabel, typeLabel } from '../constants.js';
import { displayNumber, pointTextLines } from '../decode.js';
import { boundInput, field, fill, h, messageLine, select, webLink } from '../dom.js';
import { runAction } from '../operation.js';
import { takeOverPoints, usableCatalogPoint as usable } from '../points.js';
import { downloadSheet, openSheetImport } from '../pointsheet.js';
import { formStore, viewHeader } from '../view.js';

const view = { key: 'catalog', title: 'Gerätekatalog', group: 'Bibliothek' };
const form = formStore('catalog', { q: '', type: '', status: '' });
const STATUS = [{ value: '', label: 'alle' }, { value: 'complete', label: 'mit Datenpunkten' }, { value: 'incomplete', label: 'ohne Datenpunkte' }];

let ui = null;
let entries = [];
let typeLabels = new Map();
// The entries the technician has open: the list is drawn again when the device types arrive
// or after a search, and an open entry stays open.
const openEntries = new Set();

function takeOver(entry, points) { ui.message.ok(takeOverPoints(entry, points)); }

function entryBlock(entry) {
  const points = entry.points || [];
  const head = h('summary', {},
    h('strong', {}, [entry.manufacturer, entry.model].filter(Boolean).join(' ')),
    h('span', { class: 'chip' }, typeLabels.get(entry.device_type) || entry.device_type || '–'),
    entry.verified ? h('span', { class: 'chip ok' }, 'geprüft') : null,
    h('span', { class: 'muted' }, `${entry.point_count} Datenpunkte`),
    points.length ? h('button', {
      type: 'button', class: 'small', 'aria-label': `Alle Datenpunkte von ${entry.manufacturer} ${entry.model} übernehmen`,
      onclick: (e) => { e.preventDefault(); takeOver(entry, points); },
    }, 'Alle übernehmen') : null,
    points.length ? h('button', {
      type: 'button', class: 'small ghost', 'aria-label': `${entry.manufacturer} ${entry.model} als CSV herunterladen`,
      onclick: (e) => {
        e.preventDefault();
        runAction(e.currentTarget, ui.message, () => downloadSheet(points, 'catalog', `katalog_${entry.manufacturer}_${entry.model}`));
      },
    }, 'Als CSV') : null,
    h('button', {
      type: 'button', class: 'small ghost', 'aria-label': `${entry.manufacturer} ${entry.model} löschen`,
      onclick: (e) => { e.preventDefault(); runAction(e.currentTarget, ui.message, () => remove(entry)); },
    }, 'Löschen'));
  const body = points.length ? h('table', { class: 'grid compact', 'aria-label': `Datenpunkte von ${entry.manufacturer} ${entry.model}` },
    h('thead', {}, h('tr', {}, ['Name', 'Adresse', 'Typ', 'Faktor', 'Einheit', 'Messgrösse', 'Konfidenz', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, points.map((p) => h('tr', {},
      h('td', {}, p.name, p.caveats ? h('div', { class: 'muted small' }, p.caveats) : null,
        pointTextLines(p).map((t) => h('div', { class: 'point-text' }, t))),
      h('td', { class: 'mono nowrap' }, usable(p) ? `${functionCode(p.function)} ${formatAddress(p.address, p.function)}` : '–'),
      h('td', {}, p.function === 1 || p.function === 2 || p.data_type === 'bool' ? typeLabel(p.data_type) : `${typeLabel(p.data_type)} ${p.order}`),
      h('td', { class: 'num' }, p.scale === null ? '–' : displayNumber(p.scale)),
      h('td', {}, p.unit), h('td', {}, kindLabel(p.quantity_kind)),
      h('td', {}, h('span', { class: `chip conf-${p.confidence}` }, p.confidence)),
      h('td', {}, usable(p) ? h('button', {
        type: 'button', class: 'small', 'aria-label': `${p.name} übernehmen`, onclick: () => takeOver(entry, [p]),
      }, 'Übernehmen') : null)))))
    : h('p', { class: 'muted' }, 'Dieser Eintrag hat noch keine Datenpunkte.');
  const block = h('details', { class: 'card model' }, head,
    entry.notes ? h('p', { class: 'muted' }, entry.notes) : null,
    entry.source_url || entry.source_note ? h('p', { class: 'small' }, 'Quelle: ', webLink(entry.source_url),
      entry.source_url && entry.source_note ? ' · ' : '', entry.source_note || '') : null, body);
  block.open = openEntries.has(entry.id);
  block.addEventListener('toggle', () => { if (block.open) openEntries.add(entry.id); else openEntries.delete(entry.id); });
  return block;
}

function render() {
  if (!ui) return;
  fill(ui.list, entries.length ? entries.map(entryBlock) : h('p', { class: 'muted' }, 'Keine Einträge gefunden.'));
}

async function refresh() {
  const params = new URLSearchParams();
  for (const key of ['q', 'type', 'status']) if (String(form.get(key)).trim()) params.set(key, String(form.get(key)).trim());
  const answer = await get(`/api/device-catalog${params.size ? `?${params}` : ''}`);
  entries = answer.entries || [];
  const c = answer.counts || {};
  ui.counts.textContent = `${entries.length} angezeigt · im Katalog ${c.total ?? 0} Einträge, ${c.complete ?? 0} mit Datenpunkten, ${c.incomplete ?? 0} ohne`;
  render();
}

async function remove(entry) {
  if (!window.confirm(`Katalogeintrag «${entry.manufacturer} ${entry.model}» löschen?`)) return;
  await api(`/api/device-catalog/${encodeURIComponent(entry.id)}`, { method: 'DELETE' });
  ui.message.info(`«${entry.manufacturer} ${entry.model}» gelöscht.`);
  await refresh();
}

// ---- form ----

// The filters: search text, device type and status; every change searches at once.
function buildFilters() {
  const { message } = ui;
  ui.q = boundInput(form, 'q', { type: 'search', placeholder: 'Hersteller, Modell' });
  ui.type = select([{ value: '', label: 'alle Typen' }], form.get('type'));
  ui.status = select(STATUS, form.get('status'));
  ui.type.addEventListener('change', () => { form.set('type', ui.type.value); runAction(ui.searchButton, message, refresh); });
  ui.status.addEventListener('change', () => { form.set('status', ui.status.value); runAction(ui.searchButton, message, refresh); });
  ui.searchButton = h('button', { type: 'submit' }, 'Suchen');
  const filters = h('form', { class: 'card', novalidate: true },
    h('div', { class: 'form-grid' }, field('Suche', ui.q), field('Gerätetyp', ui.type), field('Status', ui.status)),
    h('div', { class: 'actions' }, ui.searchButton, ui.counts, message.el));
  filters.addEventListener('submit', (e) => { e.preventDefault(); runAction(ui.searchButton, message, refresh); });
  return filters;
}

// A file input that hands the chosen file to `work` and is emptied afterwards.
function fileInput(attrs, message, work) {
  const input = h('input', { type: 'file', ...attrs });
  input.addEventListener('change', () => {
    const chosen = input.files && input.files[0];
    if (!chosen) return;
    runAction(ui.searchButton, message, () => work(chosen)).finally(() => { input.value = ''; });
  });
  return input;
}

// The import card: catalog files and Loxone templates.
function buildImport() {
  const importMessage = messageLine();
  const file = fileInput({ accept: '.json,application/json', 'aria-label': 'Katalogdatei' }, importMessage,
    (chosen) => importCatalogFile(chosen, importMessage));
  const loxone = fileInput({ accept: '.xml,text/xml,application/xml', 'aria-label': 'Loxone-Vorlage' }, importMessage,
    (chosen) => importLoxone(chosen, importMessage));
  const sheet = h('button', { type: 'button', onclick: () => importSheet(importMessage) }, 'Aus Tabelle (CSV) anlegen …');
  return h('div', { class: 'card' }, h('div', { class: 'actions' }, h('label', { class: 'file-button' }, 'Katalogdatei importieren …', file),
    h('label', { class: 'file-button' }, 'Loxone-Vorlage importieren …', loxone), sheet, importMessage.el));
}

// ---- submit ----

async function importCatalogFile(chosen, message) {
  let data;
  try {
    data = JSON.parse(await chosen.text());
  } catch {
    throw new Error('Die Datei ist kein gültiges JSON.');
  }
  const answer = await post('/api/device-catalog-import', { data });
  message.ok(`Importiert: ${answer.created} neu, ${answer.updated} aktualisiert, ${answer.total} insgesamt.`);
  await refresh();
}

async function importLoxone(chosen, message) {
  const answer = await post('/api/device-catalog-import-loxone', { xml: await chosen.text(), filename: chosen.name });
  message.ok(`Loxone-Vorlage importiert: ${answer.manufacturer} ${answer.model} · ${answer.points} Datenpunkte (${answer.created} neu, ${answer.updated} aktualisiert).`);
  await focusEntry(answer.model || answer.manufacturer);
}

async function importSheet(message) {
  const saved = await openSheetImport({ purpose: 'catalog' });
  if (!saved) return;
  await runAction(ui.searchButton, message, () => focusEntry(saved.model || saved.manufacturer));
  message.ok(`Aus Tabelle ${saved.created ? 'angelegt' : 'aktualisiert'}: ${[saved.manufacturer, saved.model].filter(Boolean).join(' ')}.`);
}

// Lists the entries found by `text` alone (filters cleared) and opens the entry when it is the only one.
async function focusEntry(text) {
  ui.message.clear();
  ui.q.value = text;
  form.set('q', text);
  ui.type.value = ''; form.set('type', '');
  ui.status.value = ''; form.set('status', '');
  await refresh();
  if (entries.length === 1) {
    openEntries.add(entries[0].id);
    render();
  }
}

// The device types from the server, for the filter and the entries' chips.
function loadTypes() {
  get('/api/device-catalog-types').then((answer) => {
    typeLabels = new Map((answer.types || []).map((t) => [t.value, t.label]));
    fill(ui.type, h('option', { value: '' }, 'alle Typen'), (answer.types || []).map((t) => h('option', { value: t.value }, t.label)));
    ui.type.value = form.get('type');
    render();
  }).catch((error) => ui.message.error(error.message));
}

function create() {
  ui = { message: messageLine(), list: h('div', {}), counts: h('span', { class: 'muted' }) };
  const filters = buildFilters();
  const imports = buildImport();
  loadTypes();
  onNotation(render);
  return [viewHeader(view, 'Registerkarten bekannter Geräte. Ein Eintrag öffnet sich zu seinen Datenpunkten; diese lassen sich einzeln oder alle übernehmen.'),
    filters, imports, ui.list];
}

// `options.find`: show the entries found by this text (another view saved an entry there).
function show(options = {}) {
  if (!ui) return;
  runAction(h('button'), ui.message, options.find ? () => focusEntry(options.find) : refresh);
}

export default { ...view, create, show };
