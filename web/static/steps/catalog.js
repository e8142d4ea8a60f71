// Bibliothek · Gerätekatalog: register maps of known devices, filtered by type and status
// and found by a search; an entry opens into its points, taken over into the point list
// singly or all at once; catalog files are imported, entries deleted.
import { formatAddress, onNotation } from '../addresses.js';
import { api, get, post } from '../api.js';
import { functionCode, kindLabel } from '../constants.js';
import { displayNumber } from '../decode.js';
import { boundInput, field, fill, h, messageLine, select, webLink } from '../dom.js';
import { runAction } from '../operation.js';
import { addPoint } from '../points.js';
import { unitId } from '../state.js';
import { formStore, viewHeader } from '../view.js';

const view = { key: 'catalog', title: 'Gerätekatalog', group: 'Bibliothek' };
const form = formStore('catalog', { q: '', type: '', status: '' });
const STATUS = [{ value: '', label: 'alle' }, { value: 'complete', label: 'mit Datenpunkten' }, { value: 'incomplete', label: 'ohne Datenpunkte' }];

let ui = null;
let entries = [];
let typeLabels = new Map();

// A catalog point as a point of the list; points without function or address cannot be read.
function usable(p) { return Number.isInteger(p.function) && Number.isInteger(p.address); }

// Adds the usable `points` of catalog `entry` to the point list for the current unit.
// Returns the line that tells the user what was taken over.
export function takeOverPoints(entry, points) {
  const unit = unitId();
  let taken = 0;
  for (const p of points.filter(usable)) {
    const point = {
      name: p.name, function: p.function, address: p.address, unit_id: unit, data_type: p.data_type, order: p.order,
      scale: p.scale ?? 1, offset: 0, unit: p.unit || '', quantity_kind: p.quantity_kind === 'other' ? 'free' : p.quantity_kind,
    };
    if (p.data_type === 'string') point.length = 1;
    addPoint(point);
    taken += 1;
  }
  const skipped = points.length - taken;
  return `${taken} Datenpunkte von ${entry.manufacturer} ${entry.model} übernommen${skipped ? ` · ${skipped} ohne Funktion oder Adresse übersprungen` : ''}.`;
}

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
    h('button', {
      type: 'button', class: 'small ghost', 'aria-label': `${entry.manufacturer} ${entry.model} löschen`,
      onclick: (e) => { e.preventDefault(); runAction(e.currentTarget, ui.message, () => remove(entry)); },
    }, 'Löschen'));
  const body = points.length ? h('table', { class: 'grid compact', 'aria-label': `Datenpunkte von ${entry.manufacturer} ${entry.model}` },
    h('thead', {}, h('tr', {}, ['Name', 'Adresse', 'Typ', 'Faktor', 'Einheit', 'Messgrösse', 'Konfidenz', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, points.map((p) => h('tr', {},
      h('td', {}, p.name, p.caveats ? h('div', { class: 'muted small' }, p.caveats) : null),
      h('td', { class: 'mono nowrap' }, usable(p) ? `${functionCode(p.function)} ${formatAddress(p.address, p.function)}` : '–'),
      h('td', {}, p.function === 1 || p.function === 2 || p.data_type === 'bool' ? p.data_type : `${p.data_type} ${p.order}`),
      h('td', { class: 'num' }, p.scale === null ? '–' : displayNumber(p.scale)),
      h('td', {}, p.unit), h('td', {}, kindLabel(p.quantity_kind)),
      h('td', {}, h('span', { class: `chip conf-${p.confidence}` }, p.confidence)),
      h('td', {}, usable(p) ? h('button', {
        type: 'button', class: 'small', 'aria-label': `${p.name} übernehmen`, onclick: () => takeOver(entry, [p]),
      }, 'Übernehmen') : null)))))
    : h('p', { class: 'muted' }, 'Dieser Eintrag hat noch keine Datenpunkte.');
  return h('details', { class: 'card model' }, head,
    entry.notes ? h('p', { class: 'muted' }, entry.notes) : null,
    entry.source_url || entry.source_note ? h('p', { class: 'small' }, 'Quelle: ', webLink(entry.source_url),
      entry.source_url && entry.source_note ? ' · ' : '', entry.source_note || '') : null, body);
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

function create() {
  const message = messageLine();
  const list = h('div', {});
  const counts = h('span', { class: 'muted' });
  const q = boundInput(form, 'q', { type: 'search', placeholder: 'Hersteller, Modell' });
  const type = select([{ value: '', label: 'alle Typen' }], form.get('type'));
  const status = select(STATUS, form.get('status'));
  type.addEventListener('change', () => { form.set('type', type.value); runAction(searchButton, message, refresh); });
  status.addEventListener('change', () => { form.set('status', status.value); runAction(searchButton, message, refresh); });
  const searchButton = h('button', { type: 'submit' }, 'Suchen');
  const filters = h('form', { class: 'card', novalidate: true },
    h('div', { class: 'form-grid' }, field('Suche', q), field('Gerätetyp', type), field('Status', status)),
    h('div', { class: 'actions' }, searchButton, counts, message.el));
  filters.addEventListener('submit', (e) => { e.preventDefault(); runAction(searchButton, message, refresh); });

  const importMessage = messageLine();
  const file = h('input', { type: 'file', accept: '.json,application/json', 'aria-label': 'Katalogdatei' });
  file.addEventListener('change', () => {
    const chosen = file.files && file.files[0];
    if (!chosen) return;
    runAction(searchButton, importMessage, async () => {
      let data;
      try {
        data = JSON.parse(await chosen.text());
      } catch {
        throw new Error('Die Datei ist kein gültiges JSON.');
      }
      const answer = await post('/api/device-catalog-import', { data });
      importMessage.ok(`Importiert: ${answer.created} neu, ${answer.updated} aktualisiert, ${answer.total} insgesamt.`);
      await refresh();
    }).finally(() => { file.value = ''; });
  });
  const loxone = h('input', { type: 'file', accept: '.xml,text/xml,application/xml', 'aria-label': 'Loxone-Vorlage' });
  loxone.addEventListener('change', () => {
    const chosen = loxone.files && loxone.files[0];
    if (!chosen) return;
    runAction(searchButton, importMessage, async () => {
      const answer = await post('/api/device-catalog-import-loxone', { xml: await chosen.text(), filename: chosen.name });
      importMessage.ok(`Loxone-Vorlage importiert: ${answer.manufacturer} ${answer.model} · ${answer.points} Datenpunkte (${answer.created} neu, ${answer.updated} aktualisiert).`);
      await focusEntry(answer.model || answer.manufacturer);
    }).finally(() => { loxone.value = ''; });
  });
  // Lists the entries found by `text` alone (filters cleared) and opens the entry when it is the only one.
  async function focusEntry(text) {
    ui.message.clear();
    q.value = text;
    form.set('q', text);
    type.value = ''; form.set('type', '');
    status.value = ''; form.set('status', '');
    await refresh();
    const block = ui.list.querySelector('details.model');
    if (block && entries.length === 1) block.open = true;
  }
  ui = { message, list, counts, focusEntry };
  get('/api/device-catalog-types').then((answer) => {
    typeLabels = new Map((answer.types || []).map((t) => [t.value, t.label]));
    fill(type, h('option', { value: '' }, 'alle Typen'), (answer.types || []).map((t) => h('option', { value: t.value }, t.label)));
    type.value = form.get('type');
    render();
  }).catch((error) => message.error(error.message));
  onNotation(render);
  return [viewHeader(view, 'Registerkarten bekannter Geräte. Ein Eintrag öffnet sich zu seinen Datenpunkten; diese lassen sich einzeln oder alle übernehmen.'),
    filters,
    h('div', { class: 'card' }, h('div', { class: 'actions' }, h('label', { class: 'file-button' }, 'Katalogdatei importieren …', file),
      h('label', { class: 'file-button' }, 'Loxone-Vorlage importieren …', loxone), importMessage.el)),
    list];
}

// `options.find`: show the entries found by this text (another view saved an entry there).
function show(options = {}) {
  if (!ui) return;
  runAction(h('button'), ui.message, options.find ? () => ui.focusEntry(options.find) : refresh);
}

export default { ...view, create, show };
