// Step 09, the block card: a block of registers (FC16) or coils (FC15) from values typed or
// pasted from a spreadsheet (tab, semicolon or line separated), the preview of every word
// at its address, a confirmation, and the block before and after with the differences marked.
import { addressField, formatAddress } from '../../addresses.js';
import { post } from '../../api.js';
import { DATA_TYPES, TYPE_LABELS, ordersFor } from '../../constants.js';
import { boundSelect, confirmDialog, field, fill, h, messageLine, table } from '../../dom.js';
import { runAction } from '../../operation.js';
import { connectionLabel, connectionRequest, emit, unitId } from '../../state.js';
import { TOPIC } from '../../topics.js';
import { formStore } from '../../view.js';

const form = formStore('write-block', { function: '16', address: 0, data_type: '', order: '', values: '' });
const WORDS = '';  // the data type choice for plain register words

// The values of the text field: cells split at tabs, semicolons and line ends; a decimal
// comma of a spreadsheet becomes a point.
export function blockValues(text) {
  return String(text || '').split(/[\t;\r\n]+/).map((v) => v.trim()).filter((v) => v !== '')
    .map((v) => (/^-?\d+,\d+$/.test(v) ? v.replace(',', '.') : v));
}

function describe(ui) {
  const fn = Number(ui.fn.value);
  const body = { function: fn, address: ui.address.value(), values: blockValues(ui.values.value) };
  if (fn === 16 && ui.dataType.value !== WORDS) {
    body.data_type = ui.dataType.value;
    if (ui.order.value) body.order = ui.order.value;
  }
  return body;
}

const cell = (v) => (typeof v === 'boolean' ? (v ? 'EIN' : 'AUS') : v === null || v === undefined ? '–'
  : `${v} · 0x${Number(v).toString(16).toUpperCase().padStart(4, '0')}`);

async function preview(ui) {
  const body = describe(ui);
  const answer = await post('/api/write-block', { connection: connectionRequest(), unit_id: unitId(), ...body, preview: true });
  fill(ui.preview, h('p', { class: 'preview-line' }, h('span', { class: 'muted' }, 'Vorschau: '),
    h('strong', {}, answer.function), ` · ${answer.registers.length} ${body.function === 15 ? 'Coils' : 'Register'}`),
  table(['Adresse', 'Wert'], answer.registers.map((v, i) => [
    h('span', { class: 'mono' }, formatAddress(answer.address + i, body.function === 15 ? 1 : 3)), h('span', { class: 'mono' }, cell(v))]),
  { 'aria-label': 'Vorschau des Blocks', class: 'grid compact' }));
  return { body, answer };
}

function confirmBlock({ body, answer }) {
  const last = answer.address + answer.registers.length - 1;
  return confirmDialog({
    title: 'Block schreiben bestätigen',
    facts: [
      ['Gerät', `${connectionLabel()} · Unit ${unitId()}`],
      ['Funktion', answer.function],
      ['Bereich', `Adresse ${answer.address} – ${last} (${answer.registers.length} ${body.function === 15 ? 'Coils' : 'Register'})`],
    ],
    warning: 'Der Block wird sofort ins Gerät geschrieben und danach zurückgelesen.',
    confirm: 'Block jetzt schreiben',
  });
}

function showResult(ui, record) {
  const fn = record.function === 'FC15' ? 1 : 3;
  const mark = (row) => (row.differs === true ? h('span', { class: 'chip warn' }, 'abweichend ✗')
    : row.changed === true ? h('span', { class: 'chip ok' }, 'geändert') : row.changed === false ? h('span', { class: 'muted' }, 'gleich')
      : h('span', { class: 'chip muted' }, 'nicht rückgelesen'));
  fill(ui.result, h('div', { class: 'card result' },
    h('p', { class: 'result-title' }, `Geschrieben · ${record.function} · ${record.registers.length} ab Adresse ${record.address} · Unit ${record.unit_id}`),
    table(['Adresse', 'Vorher', 'Geschrieben', 'Nachher', ''], record.comparison.map((row) => h('tr', { class: row.differs ? 'differs' : '' },
      h('td', { class: 'mono' }, formatAddress(row.address, fn)), h('td', { class: 'mono' }, cell(row.before)),
      h('td', { class: 'mono' }, cell(row.written)), h('td', { class: 'mono' }, cell(row.after)), h('td', {}, mark(row)))),
    { 'aria-label': 'Block vorher und nachher' })));
}

async function write(ui, message) {
  const shown = await preview(ui);
  if (!(await confirmBlock(shown))) { message.info('Nicht geschrieben.'); return; }
  let record;
  try {
    record = await post('/api/write-block', { connection: connectionRequest(), unit_id: unitId(), ...shown.body, confirmed: true });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  showResult(ui, record);
  if (record.verified === true) message.ok('Block geschrieben und rückgelesen.');
  else if (record.verified === false) message.error('Block geschrieben, aber rückgelesene Werte weichen ab.');
  else message.info('Block geschrieben; kein Rücklesen möglich.');
}

// The block card; its fieldset is locked with the write form while the write mode is off.
export function blockCard() {
  const message = messageLine();
  const fn = boundSelect(form, 'function', [{ value: 16, label: 'FC16 Holding Register' }, { value: 15, label: 'FC15 Coils' }]);
  const address = addressField('Startadresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => (Number(fn.value) === 15 ? 1 : 3) });
  const dataType = boundSelect(form, 'data_type', [{ value: WORDS, label: 'Registerwörter (dezimal oder 0x…)' },
    ...DATA_TYPES.filter((t) => t !== 'bool' && t !== 'string').map((t) => ({ value: t, label: TYPE_LABELS[t] || t }))]);
  const order = h('select', {});
  const values = h('textarea', { rows: 4, class: 'mono', spellcheck: 'false' });
  values.value = form.get('values');
  values.addEventListener('input', () => { form.set('values', values.value); fill(ui.preview); });
  const refreshOrders = () => {
    const orders = dataType.value === WORDS ? [] : ordersFor(dataType.value);
    fill(order, h('option', { value: '' }, 'Standard'), orders.map((o) => h('option', { value: o }, o)));
    order.value = orders.includes(form.get('order')) ? form.get('order') : '';
  };
  order.addEventListener('change', () => form.set('order', order.value));
  const typeFields = [field('Datentyp', dataType), field('Reihenfolge', order)];
  const updateFields = () => {
    for (const f of typeFields) f.hidden = Number(fn.value) === 15;
    address.refresh();
    fill(ui.preview);
  };
  dataType.addEventListener('change', () => { form.set('order', ''); refreshOrders(); fill(ui.preview); });
  fn.addEventListener('change', updateFields);
  // Names apart from the single write's ("Vorschau", "Schreiben …", "Funktion"), so that
  // each control is found by its own name.
  const previewButton = h('button', { type: 'button' }, 'Block prüfen');
  const writeButton = h('button', { type: 'submit', class: 'danger' }, 'Block senden');
  const ui = { fn, address, dataType, order, values, preview: h('div', { class: 'preview' }), result: h('div', {}) };
  const fieldset = h('fieldset', { class: 'block-form', disabled: true },
    h('legend', {}, 'Block schreiben'),
    h('div', { class: 'form-grid' }, field('Art', fn), address.root, ...typeFields),
    field('Blockwerte', values, { wide: true, hint: 'Aus einer Tabelle einfügen: getrennt durch Tabulator, Semikolon oder Zeilenumbruch. Coils: EIN/AUS oder 1/0.' }),
    ui.preview,
    h('div', { class: 'actions' }, previewButton, writeButton, message.el));
  previewButton.addEventListener('click', () => runAction(previewButton, message, () => preview(ui)));
  const formEl = h('form', { class: 'card', novalidate: true }, fieldset);
  formEl.addEventListener('submit', (event) => { event.preventDefault(); runAction(writeButton, message, () => write(ui, message)); });
  refreshOrders();
  updateFields();
  return { el: h('div', {}, formEl, ui.result), fieldset };
}
