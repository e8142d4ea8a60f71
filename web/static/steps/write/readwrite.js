// Step 09, the read/write card: FC23 writes a block of register words and reads another
// block in the same request (devices that take a command and answer its result this way).
// The words are typed or pasted like the block card's; the answer shows the written block
// before and after and the words read.
import { addressField, formatAddress } from '../../addresses.js';
import { post } from '../../api.js';
import { boundInput, confirmDialog, field, fill, h, messageLine, table } from '../../dom.js';
import { runAction } from '../../operation.js';
import { connectionLabel, connectionRequest, emit, numberOrText, unitId } from '../../state.js';
import { TOPIC } from '../../topics.js';
import { formStore } from '../../view.js';
import { blockValues } from './block.js';

const form = formStore('write-readwrite', { write_address: 0, values: '', read_address: 0, read_count: '1' });

const word = (v) => (v === null || v === undefined ? '–' : `${v} · 0x${Number(v).toString(16).toUpperCase().padStart(4, '0')}`);

function describe(ui) {
  return {
    write_address: ui.writeAddress.value(), values: blockValues(ui.values.value),
    read_address: ui.readAddress.value(), read_count: numberOrText(ui.readCount.value),
  };
}

function confirmReadWrite(body) {
  const last = Number(body.write_address) + body.values.length - 1;
  return confirmDialog({
    title: 'Lesen und Schreiben bestätigen',
    facts: [
      ['Gerät', `${connectionLabel()} · Unit ${unitId()}`],
      ['Funktion', 'FC23'],
      ['Schreiben', `Adresse ${body.write_address} – ${last} (${body.values.length} Register)`],
      ['Werte', h('dd', { class: 'mono' }, body.values.join(' '))],
      ['Lesen', `Adresse ${body.read_address}, ${body.read_count} Register`],
    ],
    warning: 'Die Werte werden sofort ins Gerät geschrieben und danach zurückgelesen.',
    confirm: 'Jetzt lesen und schreiben',
  });
}

async function write(ui, message) {
  const body = describe(ui);
  if (!body.values.length) throw new Error('Mindestens einen Wert zum Schreiben angeben.');
  if (!(await confirmReadWrite(body))) { message.info('Nicht geschrieben.'); return; }
  let record;
  try {
    record = await post('/api/read-write', { connection: connectionRequest(), unit_id: unitId(), ...body, confirmed: true });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  fill(ui.result, h('div', { class: 'card result' },
    h('p', { class: 'result-title' }, `Geschrieben · FC23 · ${record.registers.length} ab Adresse ${record.write_address} · Unit ${record.unit_id}`),
    table(['Adresse', 'Vorher', 'Geschrieben', 'Nachher'], record.comparison.map((row) => [
      formatAddress(row.address, 3), word(row.before), word(row.written), word(row.after)]),
    { class: 'grid compact', 'aria-label': 'Geschrieben vorher und nachher' }),
    table(['Adresse', 'Gelesen'], record.read_values.map((v, i) => [formatAddress(record.read_address + i, 3), word(v)]),
      { class: 'grid compact', 'aria-label': 'Gelesene Register' })));
  if (record.verified === true) message.ok('Gelesen, geschrieben und rückgelesen.');
  else if (record.verified === false) message.error('Geschrieben, aber rückgelesene Werte weichen ab.');
  else message.info('Gelesen und geschrieben; kein Rücklesen möglich.');
}

// The read/write card; its fieldset is locked with the write form while the write mode is off.
export function readWriteCard() {
  const message = messageLine();
  const writeAddress = addressField('Schreibadresse', { get: () => form.get('write_address'), set: (v) => form.set('write_address', v), fn: () => 3 });
  const readAddress = addressField('Leseadresse', { get: () => form.get('read_address'), set: (v) => form.set('read_address', v), fn: () => 3 });
  const readCount = boundInput(form, 'read_count', { inputmode: 'numeric' });
  const values = h('textarea', { rows: 2, class: 'mono', spellcheck: 'false' });
  values.value = form.get('values');
  values.addEventListener('input', () => form.set('values', values.value));
  const ui = { writeAddress, readAddress, readCount, values, result: h('div', {}) };
  const sendButton = h('button', { type: 'submit', class: 'danger' }, 'Lesen und schreiben …');
  const fieldset = h('fieldset', { class: 'block-form', disabled: true },
    h('legend', {}, 'Lesen und schreiben in einer Anfrage (FC23)'),
    h('div', { class: 'form-grid' }, writeAddress.root, readAddress.root,
      field('Anzahl lesen', readCount, { hint: 'Register 1–125' })),
    field('Schreibwerte', values, { wide: true, hint: 'Registerwörter dezimal oder 0x…, getrennt durch Tabulator, Semikolon oder Zeilenumbruch; höchstens 121.' }),
    h('div', { class: 'actions' }, sendButton, message.el));
  const formEl = h('form', { class: 'card', novalidate: true }, fieldset);
  formEl.addEventListener('submit', (event) => { event.preventDefault(); runAction(sendButton, message, () => write(ui, message)); });
  return { el: h('div', {}, formEl, ui.result), fieldset };
}
