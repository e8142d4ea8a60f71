// Step 09, the mask card: one holding register changed bit by bit with FC22 (mask write).
// The device computes (word AND and-mask) OR (or-mask AND NOT and-mask); the preview reads
// the word now and shows the result before anything is sent.
import { addressField, formatAddress } from '../../addresses.js';
import { post } from '../../api.js';
import { boundInput, confirmDialog, field, fill, h, messageLine, table } from '../../dom.js';
import { runAction } from '../../operation.js';
import { connectionLabel, connectionRequest, emit, unitId } from '../../state.js';
import { TOPIC } from '../../topics.js';
import { formStore } from '../../view.js';

const form = formStore('write-mask', { address: 0, and_mask: '0xFFFF', or_mask: '0x0000' });

const hex = (v) => `0x${Number(v).toString(16).toUpperCase().padStart(4, '0')}`;
const bits = (v) => Number(v).toString(2).padStart(16, '0').replace(/(\d{4})(?=\d)/g, '$1 ');

function describe(ui) {
  return { address: ui.address.value(), and_mask: ui.andMask.value.trim(), or_mask: ui.orMask.value.trim() };
}

async function preview(ui) {
  const body = describe(ui);
  let answer;
  try {
    answer = await post('/api/mask-write', { connection: connectionRequest(), unit_id: unitId(), ...body, preview: true });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  fill(ui.preview, table(['', 'Wort', 'Bits'], [
    ['Jetzt', hex(answer.before), h('span', { class: 'mono' }, bits(answer.before))],
    ['Danach', hex(answer.result), h('span', { class: 'mono' }, bits(answer.result))],
  ], { class: 'grid compact', 'aria-label': 'Vorschau der Maske' }));
  return { body, answer };
}

function confirmMask({ body, answer }) {
  return confirmDialog({
    title: 'Maske schreiben bestätigen',
    facts: [
      ['Gerät', `${connectionLabel()} · Unit ${unitId()}`],
      ['Register', `${formatAddress(body.address, 3)} (Adresse ${body.address})`],
      ['Funktion', 'FC22'],
      ['Wort jetzt', h('dd', { class: 'mono' }, hex(answer.before))],
      ['Wort danach', h('dd', { class: 'mono' }, h('strong', {}, hex(answer.result)))],
    ],
    warning: 'Die Maske wird sofort ins Gerät geschrieben und danach zurückgelesen.',
    confirm: 'Maske jetzt schreiben',
  });
}

async function write(ui, message) {
  const shown = await preview(ui);
  if (!(await confirmMask(shown))) { message.info('Nicht geschrieben.'); return; }
  let record;
  try {
    record = await post('/api/mask-write', { connection: connectionRequest(), unit_id: unitId(), ...shown.body, confirmed: true });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  const row = record.comparison[0];
  fill(ui.result, h('div', { class: 'card result' },
    h('p', { class: 'result-title' }, `Geschrieben · FC22 · ${formatAddress(record.address, 3)} · Unit ${record.unit_id}`),
    table(['Vorher', 'Erwartet', 'Nachher'], [[hex(row.before), hex(row.written),
      row.after === null || row.after === undefined ? '–' : hex(row.after)]], { class: 'grid compact', 'aria-label': 'Maske vorher und nachher' })));
  if (record.verified === true) message.ok('Maske geschrieben und rückgelesen.');
  else if (record.verified === false) message.error('Maske geschrieben, aber das rückgelesene Wort weicht ab.');
  else message.info('Maske geschrieben; kein Rücklesen möglich.');
}

// The mask card; its fieldset is locked with the write form while the write mode is off.
export function maskCard() {
  const message = messageLine();
  const address = addressField('Register', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => 3 });
  const andMask = boundInput(form, 'and_mask', { class: 'mono', spellcheck: 'false' });
  const orMask = boundInput(form, 'or_mask', { class: 'mono', spellcheck: 'false' });
  const ui = { address, andMask, orMask, preview: h('div', { class: 'preview' }), result: h('div', {}) };
  for (const input of [andMask, orMask]) input.addEventListener('input', () => fill(ui.preview));
  const previewButton = h('button', { type: 'button' }, 'Maske prüfen');
  const writeButton = h('button', { type: 'submit', class: 'danger' }, 'Maske senden');
  const fieldset = h('fieldset', { class: 'block-form', disabled: true },
    h('legend', {}, 'Bits setzen und löschen (FC22)'),
    h('div', { class: 'form-grid' }, address.root,
      field('UND-Maske', andMask, { hint: 'Bits auf 1 bleiben; dezimal oder 0x…' }),
      field('ODER-Maske', orMask, { hint: 'Bits auf 1 werden gesetzt, wo die UND-Maske 0 hat' })),
    ui.preview,
    h('div', { class: 'actions' }, previewButton, writeButton, message.el));
  previewButton.addEventListener('click', () => runAction(previewButton, message, () => preview(ui)));
  const formEl = h('form', { class: 'card', novalidate: true }, fieldset);
  formEl.addEventListener('submit', (event) => { event.preventDefault(); runAction(writeButton, message, () => write(ui, message)); });
  return { el: h('div', {}, formEl, ui.result), fieldset };
}
