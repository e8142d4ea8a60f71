// Step 07 SunSpec: looks for the SunSpec marker, shows the device data and the models found,
// each opening into its points; single points or whole models go into the point list with
// address, type, scale and unit.
import { formatAddress, onNotation } from '../addresses.js';
import { post } from '../api.js';
import { typeLabel } from '../constants.js';
import { displayNumber } from '../decode.js';
import { fill, h, messageLine } from '../dom.js';
import { runAction } from '../operation.js';
import { addPoint } from '../points.js';
import { registerShortcut } from '../shortcuts.js';
import { connectionRequest, emit, setDeviceIdentity, unitId } from '../state.js';
import { TOPIC } from '../topics.js';
import { keepingResults, targetLine, viewHeader } from '../view.js';

const view = { key: 'sunspec', number: '07', title: 'SunSpec' };
const DEVICE_FIELDS = [['Mn', 'Hersteller'], ['Md', 'Modell'], ['SN', 'Seriennummer'], ['Vr', 'Firmware'], ['Opt', 'Optionen']];

// SunSpec units as a technician writes them; others (V, A, W, Hz, Wh …) stay.
const UNITS = { Pct: '%', C: '°C', F: '°F', Degrees: '°', VAr: 'var', Var: 'var', VArh: 'varh', Varh: 'varh', Secs: 's', mSecs: 'ms', Ohms: 'Ω', Wh_x: 'Wh' };
const unitText = (units) => UNITS[units] ?? units ?? '';

// The meaning of an enumerated or bitfield value, from the model definitions (the server
// answers the texts with the point).
function symbolText(p) {
  if (p.value_texts) return p.value_text || '';
  if (p.bit_names) return p.value_text || 'kein Bit gesetzt';
  return '';
}

// What a SunSpec type adds to the data type, in words.
const KIND = {
  enum16: 'Aufzählung', enum32: 'Aufzählung', bitfield16: 'Bitfeld', bitfield32: 'Bitfeld', bitfield64: 'Bitfeld',
  sunssf: 'Skalierungsfaktor', acc16: 'Zähler', acc32: 'Zähler', acc64: 'Zähler', pad: 'Füllregister',
};
const TEXT_OR_CODE = new Set(['string', 'enum16', 'enum32', 'bitfield16', 'bitfield32', 'sunssf']);

let current = null;  // { answer, unit }

function pointFrom(model, p, unit) {
  const point = {
    name: `${p.label} (${model.id})`, function: 3, address: p.address, unit_id: unit,
    data_type: p.data_type, order: p.order, scale: p.scale, offset: 0, unit: unitText(p.units),
  };
  if (p.data_type === 'string') point.length = p.size;
  if (p.bit_names) point.bit_names = p.bit_names;
  if (p.value_texts) point.value_texts = p.value_texts;
  return point;
}

function valueCell(p) {
  if (!p.implemented) return h('span', { class: 'muted' }, 'nicht implementiert');
  const value = typeof p.value === 'number' ? displayNumber(p.value) : String(p.value);
  const symbol = symbolText(p);
  return [`${value}${p.units && !TEXT_OR_CODE.has(p.sunspec_type) ? ` ${unitText(p.units)}` : ''}`,
    symbol ? h('span', { class: 'enum-text' }, symbol) : null];
}

function modelBlock(model, unit) {
  const title = `${model.id} · ${model.name || model.label || 'unbekanntes Modell'}`;
  const take = (points) => { for (const p of points) addPoint(pointFrom(model, p, unit)); };
  const usable = model.points.filter((p) => p.sunspec_type !== 'sunssf');
  const body = model.error ? h('p', { class: 'error' }, model.error)
    : !model.known ? h('p', { class: 'muted' }, 'Keine Definition für dieses Modell.')
      : h('table', { class: 'grid compact', 'aria-label': `Punkte von Modell ${model.id}` },
        h('thead', {}, h('tr', {}, ['Punkt', 'Bezeichnung', 'Adresse', 'Typ', 'Skalierung', 'Wert', ''].map((t) => h('th', { scope: 'col' }, t)))),
        h('tbody', {}, model.points.map((p) => h('tr', { class: p.implemented ? '' : 'muted-row' },
          h('td', { class: 'mono' }, p.name), h('td', {}, p.label),
          h('td', { class: 'mono' }, formatAddress(p.address, 3)),
          h('td', { title: `SunSpec-Typ ${p.sunspec_type}` }, typeLabel(p.data_type), KIND[p.sunspec_type] ? h('span', { class: 'muted' }, ` · ${KIND[p.sunspec_type]}`) : null),
          h('td', { class: 'num' }, p.scale === 1 ? '' : `× ${displayNumber(p.scale)}`),
          h('td', { class: 'num' }, valueCell(p)),
          h('td', {}, p.sunspec_type === 'sunssf' ? null : h('button', {
            type: 'button', class: 'small', 'aria-label': `${p.name} von Modell ${model.id} übernehmen`, onclick: () => take([p]),
          }, 'Übernehmen'))))));
  return h('details', { class: 'card model', open: model.id !== 1 && model.known && !model.error },
    h('summary', {}, h('strong', {}, title),
      h('span', { class: 'muted' }, ` · Adresse ${formatAddress(model.address, 3)} · ${model.length} Register`),
      usable.length ? h('button', {
        type: 'button', class: 'small', 'aria-label': `Modell ${model.id} ganz übernehmen`,
        onclick: (e) => { e.preventDefault(); take(usable.filter((p) => p.implemented)); },
      }, 'Ganzes Modell übernehmen') : null),
    body);
}

function render(results) {
  if (!current) { fill(results); return; }
  const { answer, unit } = current;
  if (!answer.found) { fill(results, h('p', { class: 'warning' }, answer.hint)); return; }
  const device = answer.device || {};
  fill(results,
    h('div', { class: 'card device' },
      h('dl', { class: 'facts' }, DEVICE_FIELDS.filter(([key]) => key in device).map(([key, label]) => [
        h('dt', {}, label), h('dd', {}, String(device[key] ?? '–'))]),
      h('dt', {}, 'SunSpec-Basis'), h('dd', {}, `${formatAddress(answer.base, 3)} · ${answer.models.length} Modelle · ${answer.duration_ms} ms`))),
    answer.models.map((m) => modelBlock(m, unit)));
}

let searchButton;
registerShortcut({
  key: 'r', label: 'R', text: 'Nochmals suchen und lesen', view: view.key, where: `${view.number} ${view.title}`,
  run: () => { searchButton.click(); },
});

function create() {
  const message = messageLine();
  const results = h('div', { class: 'results' });
  const button = h('button', { type: 'button', class: 'primary' }, 'SunSpec suchen');
  button.setAttribute('aria-keyshortcuts', 'R');
  button.title = 'SunSpec-Kennung suchen und Modelle lesen (R)';
  searchButton = button;
  button.addEventListener('click', () => runAction(button, message, keepingResults(results, async () => {
    const unit = unitId();
    try {
      const answer = await post('/api/sunspec-scan', { connection: connectionRequest(), unit_id: unit }, { timeoutMs: 120000 });
      current = { answer, unit };
    } finally {
      emit(TOPIC.deviceTraffic);
    }
    render(results);
    const device = current.answer.found ? current.answer.device || {} : {};
    if (device.Mn || device.Md) setDeviceIdentity({ manufacturer: device.Mn || '', model: device.Md || '', firmware: device.Vr || '' });
    emit(TOPIC.navState, { key: 'sunspec', text: current.answer.found ? '✓' : '–', kind: current.answer.found ? 'ok' : '' });
  })));
  onNotation(() => render(results));
  return [viewHeader(view, 'Sucht die SunSpec-Kennung «SunS» und liest die Modellkette: Gerätedaten und Messwerte mit Skalierung und Einheit.'),
    h('div', { class: 'card' }, targetLine(), h('div', { class: 'actions' }, button, message.el)), results];
}

export default { ...view, create };
