// Step 09 Schreiben: the write-mode switch with its countdown, a point or a free address,
// the preview of the register words before anything is sent, a confirmation dialog naming
// device, address and words, and the answer with the read-back; below, the block card
// (block.js) for many registers or coils at once, the mask card (mask.js) for single bits and
// the read/write card (readwrite.js, FC23).
import { addressField, formatAddress } from '../../addresses.js';
import { post } from '../../api.js';
import { DATA_TYPES, TYPE_COUNTS, TYPE_LABELS, ordersFor } from '../../constants.js';
import { decodeText, decodeValue, displayNumber, displayValue } from '../../decode.js';
import {
  boundCheckbox, boundInput, boundSelect, confirmDialog, field, fill, h, messageLine, select,
} from '../../dom.js';
import { runAction } from '../../operation.js';
import { connectionLabel, connectionRequest, emit, numberOrText, on, set, state, unitId } from '../../state.js';
import { TOPIC } from '../../topics.js';
import { formStore, targetLine, viewHeader } from '../../view.js';
import { blockCard } from './block.js';
import { maskCard } from './mask.js';
import { readWriteCard } from './readwrite.js';

const view = { key: 'write', number: '09', title: 'Schreiben' };
const form = formStore('write', {
  point: '', function: '3', address: 0, data_type: 'uint16', order: '', scale: '1', offset: '0', length: '1',
  value: '', prefer_fc16: false,
});

let writeStatus = { enabled: false, remaining_s: 0, at: 0 };
let ui = null;

const remaining = () => Math.max(0, Math.round(writeStatus.remaining_s - (Date.now() - writeStatus.at) / 1000));

function renderMode() {
  if (!ui) return;
  const left = remaining();
  const on_ = left > 0;
  ui.fieldset.disabled = !on_;
  for (const set of ui.lockedSets) set.disabled = !on_;
  ui.section.classList.toggle('locked', !on_);
  ui.modeButton.textContent = on_ ? 'Schreibmodus beenden' : 'Schreiben freigeben';
  ui.modeButton.classList.toggle('danger', on_);
  ui.modeButton.setAttribute('aria-pressed', on_ ? 'true' : 'false');
  ui.modeText.textContent = on_
    ? `Schreibmodus aktiv · endet in ${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')} min`
    : 'Schreibmodus aus: das Tool liest nur. Die Freigabe gilt 30 Minuten.';
  ui.modeText.className = on_ ? 'mode-text armed' : 'mode-text';
}

on(TOPIC.writeMode, (status) => {
  writeStatus = { enabled: Boolean(status && status.enabled), remaining_s: status ? status.remaining_s : 0, at: Date.now() };
  renderMode();
});
setInterval(renderMode, 1000);

const COIL_ON = new Set(['ein', '1', 'true', 'on', 'an']);
const COIL_OFF = new Set(['aus', '0', 'false', 'off']);

// "EIN" or "AUS" for a typed coil value; anything else is refused, so that a slip such as
// "2" never switches a coil off.
function coilValue(text) {
  const t = String(text ?? '').trim();
  if (COIL_ON.has(t.toLowerCase())) return 'EIN';
  if (COIL_OFF.has(t.toLowerCase())) return 'AUS';
  throw new Error(t ? `Coil-Wert «${t.slice(0, 20)}» ist ungültig: EIN oder AUS eingeben (auch 1/0, true/false).`
    : 'Kein Coil-Wert angegeben: EIN oder AUS eingeben.');
}

// The request keys of the current form: from the chosen point, or the free fields.
function describe() {
  const fn = Number(ui.fn.value);
  const body = { function: fn, address: ui.address.value(), value: ui.value.value };
  if (fn === 1) body.value = coilValue(ui.value.value);
  if (fn === 3) {
    body.data_type = ui.dataType.value;
    if (ui.order.value) body.order = ui.order.value;
    body.scale = numberOrText(ui.scale.value) ?? 1;
    body.offset = numberOrText(ui.offset.value) ?? 0;
    if (body.data_type === 'string') body.length = numberOrText(ui.length.value) ?? 1;
    else body.value = numberOrText(ui.value.value) ?? '';
  }
  if (ui.fc16.querySelector('input').checked) body.prefer_fc16 = true;
  return body;
}

function fillFromPoint(id) {
  const p = state.points.find((q) => q.id === id);
  if (!p) return;
  const fn = p.function === 1 ? 1 : 3;
  ui.fn.value = String(fn); form.set('function', ui.fn.value);
  ui.address.setValue(p.address);
  ui.dataType.value = p.data_type === 'bool' ? 'uint16' : p.data_type; form.set('data_type', ui.dataType.value);
  refreshOrders(p.order || '');
  ui.scale.value = String(p.scale ?? 1); form.set('scale', ui.scale.value);
  ui.offset.value = String(p.offset ?? 0); form.set('offset', ui.offset.value);
  if (p.data_type === 'string') { ui.length.value = String(p.length || 1); form.set('length', ui.length.value); }
  // The point's unit becomes the unit of the device line: one unit, shown in one place.
  if (p.unit_id !== undefined && String(p.unit_id) !== String(state.unit_id)) set('unit_id', String(p.unit_id));
  updateFields();
}

function refreshOrders(value) {
  const orders = ordersFor(ui.dataType.value);
  fill(ui.order, h('option', { value: '' }, 'Standard'), orders.map((o) => h('option', { value: o }, o)));
  ui.order.value = orders.includes(value) ? value : '';
  form.set('order', ui.order.value);
}

function updateFields() {
  const coil = Number(ui.fn.value) === 1;
  for (const el of ui.registerOnly) el.hidden = coil;
  ui.lengthField.hidden = coil || ui.dataType.value !== 'string';
  ui.value.placeholder = coil ? 'EIN oder AUS' : 'Wert in Anzeigeeinheit';
  ui.address.refresh();
}

const chosenPoint = () => state.points.find((q) => q.id === ui.point.value) || null;

// The value in the device right before the write, in the form's type, scale and offset:
// what the confirmation sets against the new value (text, also when it cannot be read), and
// the words or coil states read, which the write log keeps beside the write (null: none).
async function currentValue(body, unit) {
  const fn = body.function;
  const count = fn === 1 ? 1 : body.data_type === 'string' ? Number(body.length) || 1 : TYPE_COUNTS[body.data_type] || 1;
  try {
    const answer = await post('/api/read', { connection: connectionRequest(), unit_id: unit, function: fn, address: body.address, count });
    const values = answer.values || [];
    const words = values.slice(0, count).map((v) => (fn === 1 ? Boolean(v) : v));
    if (fn === 1) return { text: values[0] ? 'EIN' : 'AUS', words };
    if (body.data_type === 'string') return { text: `«${decodeText(values, body.order)}»`, words };
    const raw = decodeValue(values, body.data_type, body.order || undefined);
    if (typeof raw !== 'number') return { text: String(raw), words };
    const scale = Number(body.scale ?? 1);
    const offset = Number(body.offset ?? 0);
    return { text: scale === 1 && offset === 0 ? displayValue(raw, body.data_type) : displayNumber(raw * scale + offset), words };
  } catch (error) {
    return { text: `nicht lesbar (${error.message})`, words: null };
  } finally {
    emit(TOPIC.deviceTraffic);
  }
}

async function preview() {
  const body = describe();
  const answer = await post('/api/encode-preview', body);
  fill(ui.preview, h('p', { class: 'preview-line' }, h('span', { class: 'muted' }, 'Vorschau: '),
    h('strong', {}, answer.function), ' · ', h('span', { class: 'mono' }, answer.hex)));
  return { body, answer };
}

function confirmWrite({ body, answer }, unit, point, before) {
  const fn = body.function;
  return confirmDialog({
    title: 'Schreiben bestätigen',
    facts: [
      ['Gerät', `${connectionLabel()} · Unit ${unit}`],
      ...(point ? [['Datenpunkt', h('dd', { class: 'point-name' }, point.name)]] : []),
      ['Ziel', `${fn === 1 ? 'Coil' : 'Register'} ${formatAddress(body.address, fn)} (Adresse ${body.address})`],
      ['Funktion', answer.function],
      ['Wert jetzt', h('dd', { class: 'value-before' }, before)],
      ['Neuer Wert', h('dd', { class: 'value-new' }, h('strong', {}, String(body.value)))],
      [fn === 1 ? 'Zustand' : 'Registerwörter', h('dd', { class: 'mono' }, answer.hex)],
    ],
    warning: 'Der Wert wird sofort ins Gerät geschrieben und danach zurückgelesen.',
    confirm: 'Jetzt schreiben',
  });
}

function showResult(record) {
  const verified = record.verified === true ? h('span', { class: 'chip ok' }, 'bestätigt ✓')
    : record.verified === false ? h('span', { class: 'chip warn' }, 'abweichend ✗')
      : h('span', { class: 'chip muted' }, 'nicht rückgelesen');
  const words = (list) => (list ? list.map((w) => (typeof w === 'boolean' ? (w ? 'EIN' : 'AUS') : String(w))).join(' ') : '–');
  fill(ui.result, h('div', { class: 'card result' },
    h('p', { class: 'result-title' }, `Geschrieben · ${record.function} · Adresse ${record.address} · Unit ${record.unit_id} `, verified),
    h('dl', { class: 'facts' },
      h('dt', {}, 'Verbindung'), h('dd', {}, record.connection),
      h('dt', {}, 'Geschrieben'), h('dd', { class: 'mono' }, words(record.registers)),
      h('dt', {}, 'Rückgelesen'), h('dd', { class: 'mono' }, words(record.readback)),
      h('dt', {}, 'Zeit'), h('dd', {}, new Date(record.time * 1000).toLocaleTimeString('de-CH')))));
}

async function setMode(enabled) {
  const status = await post('/api/write-mode', { enabled });
  emit(TOPIC.writeMode, status);
}

// ---- form ----

const pointOptions = () => [{ value: '', label: 'Freie Adresse' }, ...state.points.map((p) => ({ value: p.id, label: p.name }))];

// The write form inside its fieldset (locked while the write mode is off).
function buildForm(message) {
  const point = select(pointOptions(), form.get('point'));
  point.addEventListener('change', () => { form.set('point', point.value); if (point.value) fillFromPoint(point.value); });
  const fn = boundSelect(form, 'function', [{ value: 3, label: 'FC03 Holding Register' }, { value: 1, label: 'FC01 Coil' }]);
  const address = addressField('Adresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => Number(fn.value) });
  const dataType = boundSelect(form, 'data_type', DATA_TYPES.filter((t) => t !== 'bool').map((t) => ({ value: t, label: TYPE_LABELS[t] || t })));
  const order = h('select', {});
  order.addEventListener('change', () => form.set('order', order.value));
  const scale = boundInput(form, 'scale', { inputmode: 'decimal' });
  const offset = boundInput(form, 'offset', { inputmode: 'decimal' });
  const length = boundInput(form, 'length', { inputmode: 'numeric' });
  const value = boundInput(form, 'value', {});
  const fc16 = boundCheckbox(form, 'prefer_fc16', 'Auch ein einzelnes Register mit FC16 schreiben');
  const previewButton = h('button', { type: 'button' }, 'Vorschau');
  const writeButton = h('button', { type: 'submit', class: 'danger' }, 'Schreiben …');
  const lengthField = field('Textlänge', length, { suffix: 'Reg.' });
  const registerOnly = [field('Datentyp', dataType), field('Reihenfolge', order), field('Faktor', scale), field('Offset', offset), fc16];
  const previewBox = h('div', { class: 'preview' });
  const fieldset = h('fieldset', { class: 'write-form', disabled: true },
    h('legend', { class: 'sr-only' }, 'Wert schreiben'),
    h('div', { class: 'form-grid' }, field('Datenpunkt', point), field('Funktion', fn), address.root,
      field('Wert', value, { hint: 'in der Anzeigeeinheit' }), lengthField),
    h('div', { class: 'form-grid' }, registerOnly),
    previewBox,
    h('div', { class: 'actions' }, previewButton, writeButton, message.el));
  Object.assign(ui, {
    fieldset, point, fn, address, dataType, order, scale, offset, length, lengthField,
    value, fc16, registerOnly, preview: previewBox, previewButton, writeButton,
  });
  return h('form', { class: 'card', novalidate: true }, targetLine(), fieldset);
}

// The write-mode card: the switch and its countdown.
function buildModeCard() {
  const modeMessage = messageLine();
  const modeButton = h('button', { type: 'button', class: 'primary' }, 'Schreiben freigeben');
  const modeText = h('span', { class: 'mode-text' });
  modeButton.addEventListener('click', () => runAction(modeButton, modeMessage, () => setMode(remaining() <= 0)));
  Object.assign(ui, { modeButton, modeText });
  return h('div', { class: 'card mode' }, h('div', { class: 'actions' }, modeButton, modeText, modeMessage.el));
}

// The point choice follows the point list.
function renderPointOptions() {
  const current = ui.point.value;
  fill(ui.point, pointOptions().map((o) => h('option', { value: o.value }, o.label)));
  ui.point.value = state.points.some((p) => p.id === current) ? current : '';
}

// ---- write ----

// Preview, confirmation, the write itself and its answer with the read-back.
async function write(message) {
  const shown = await preview();
  const unit = unitId();
  const before = await currentValue(shown.body, unit);
  if (!(await confirmWrite(shown, unit, chosenPoint(), before.text))) { message.info('Nicht geschrieben.'); return; }
  let record;
  try {
    record = await post('/api/write', { connection: connectionRequest(), unit_id: unit, ...shown.body, before: before.words, confirmed: true });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  showResult(record);
  if (record.verified === true) message.ok('Geschrieben und rückgelesen.');
  else if (record.verified === false) message.error('Geschrieben, aber der rückgelesene Wert weicht ab.');
  else message.info('Geschrieben; kein Rücklesen möglich.');
}

function create() {
  const message = messageLine();
  ui = { result: h('div', {}) };
  const modeCard = buildModeCard();
  const formEl = buildForm(message);
  const block = blockCard();
  const mask = maskCard();
  const readWrite = readWriteCard();
  ui.lockedSets = [block.fieldset, mask.fieldset, readWrite.fieldset];
  ui.section = h('div', { class: 'write-step' }, modeCard, formEl, ui.result, block.el, mask.el, readWrite.el);
  refreshOrders(form.get('order'));
  ui.dataType.addEventListener('change', () => { refreshOrders(''); updateFields(); });
  ui.fn.addEventListener('change', updateFields);
  for (const input of [ui.fn, ui.dataType, ui.order, ui.scale, ui.offset, ui.length, ui.value]) input.addEventListener('input', () => fill(ui.preview));
  ui.previewButton.addEventListener('click', () => runAction(ui.previewButton, message, preview));
  formEl.addEventListener('submit', (event) => {
    event.preventDefault();
    runAction(ui.writeButton, message, () => write(message));
  });
  on(TOPIC.points, renderPointOptions);
  updateFields();
  renderMode();
  return [viewHeader(view, 'Einen Wert oder einen Block in Register oder Coils schreiben. Vor dem Senden zeigt die Vorschau die Registerwörter; danach wird zurückgelesen.'), ui.section];
}

// A free address with its function, type and order, as the decoder hands it over: the value
// is left empty for the technician, and the form is shown with the value field in focus.
function prefill({ function: fn, address, data_type: dataType, order, length }) {
  ui.point.value = ''; form.set('point', '');
  ui.fn.value = String(fn === 1 ? 1 : 3); form.set('function', ui.fn.value);
  ui.address.setValue(address);
  if (fn !== 1 && DATA_TYPES.includes(dataType) && dataType !== 'bool') {
    ui.dataType.value = dataType; form.set('data_type', dataType);
  }
  if (dataType === 'string' && length) { ui.length.value = String(length); form.set('length', ui.length.value); }
  refreshOrders(order || '');
  ui.value.value = ''; form.set('value', '');
  fill(ui.preview);
  updateFields();
  ui.value.focus();
}

// Options: `prefill` = { function, address, data_type, order, length } fills the free-address form.
function show(options = {}) {
  renderMode();
  if (options.prefill) prefill(options.prefill);
}

export default { ...view, create, show };
