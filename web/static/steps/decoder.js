// Step 04 Decoder: reads a block and shows every interpretation of it (type × order) at once,
// from the first register or from any register the user picks; any interpretation becomes a
// point. "Vergleichen" reads the same block again and marks the registers that changed.
import { addressField, addressName, formatAddress, formatRange, onNotation } from '../addresses.js';
import { post } from '../api.js';
import {
  FUNCTIONS, ORDERS, TYPE_COUNTS, TYPE_LABELS, functionCode,
} from '../constants.js';
import {
  decodeOverview, decodeValue, displayValue, hasPointTexts, hex, pointValueText,
} from '../decode.js';
import { boundInput, boundSelect, field, fill, formatTime, h, messageLine, uid } from '../dom.js';
import { faultFinderCard } from '../faultfinder.js';
import { runAction } from '../operation.js';
import { addPoint } from '../points.js';
import { registerShortcut } from '../shortcuts.js';
import {
  connectionRequest, emit, numberOrText, setLastRead, state, unitId,
} from '../state.js';
import { TOPIC } from '../topics.js';
import { formStore, keepingResults, navigate, targetLine, viewHeader } from '../view.js';

const view = { key: 'decoder', number: '04', title: 'Decoder' };
const form = formStore('decoder', { function: '3', address: 0, count: '10' });

let current = null;   // { answer, unit, at }
let previous = null;  // the read before, for "Vergleichen"
let offset = 0;
let readButton;
let submitRead;
let fnSelect;
let addressInput;
let countInput;
let compareButton;

const isRegisters = (fn) => fn === 3 || fn === 4;

function overviewAt(answer, at) {
  // the server's overview for the block start, the same rules for any later register
  return at === 0 ? answer.decoding : decodeOverview(answer.values.slice(at));
}

function valueCell(row, address, fn, changedValue) {
  const label = `${row.type} · ${row.order} ab ${formatAddress(address, fn)}`;
  return h('td', { class: ['value', changedValue && 'changed'] }, h('div', { class: 'cell' },
    h('span', { class: 'v', title: String(row.value) }, displayValue(row.value, row.data_type)),
    h('button', {
      type: 'button', class: 'add', 'aria-label': `${label} als Datenpunkt übernehmen`, title: 'Als Datenpunkt übernehmen',
      onclick: () => addPoint({
        name: `${row.type} ${addressName(address, fn)}`, function: fn, address, unit_id: current.unit,
        data_type: row.data_type, order: row.order,
        length: row.data_type === 'string' ? current.answer.values.length - offset : undefined,
      }),
    }, '+'),
    fn === 3 ? writeButton(label, {
      function: fn, address, data_type: row.data_type, order: row.order,
      length: row.data_type === 'string' ? current.answer.values.length - offset : undefined,
    }) : null));
}

// Opens step 09 with the free-address form filled for this register or coil.
function writeButton(label, prefill) {
  return h('button', {
    type: 'button', class: 'add', 'aria-label': `${label} schreiben`, title: 'In «Schreiben» öffnen',
    onclick: () => navigate('write', { prefill }),
  }, '✎');
}

function renderInterpretations(box) {
  const { answer } = current;
  const fn = answer.function;
  const address = answer.address + offset;
  const overview = overviewAt(answer, offset);
  const before = previous && previous.answer.values.length === answer.values.length ? overviewAt(previous.answer, offset) : null;
  const beforeValue = (groupLabel, row) => {
    const group = before && before.groups.find((g) => g.label === groupLabel);
    const match = group && group.rows.find((r) => r.data_type === row.data_type && r.order === row.order);
    return match ? match.value : undefined;
  };
  const parts = [h('h3', {}, `Deutungen ab ${formatAddress(address, fn)}`)];
  for (const group of overview.groups) {
    if (group.label === 'Text') {
      parts.push(h('table', { class: 'grid matrix text', 'aria-label': `Text ab ${formatAddress(address, fn)}` },
        h('caption', {}, `Text (${group.count} Register)`),
        h('thead', {}, h('tr', {}, h('th', { scope: 'col', class: 'order' }, 'Reihenfolge'), h('th', { scope: 'col' }, 'Text'))),
        h('tbody', {}, group.rows.map((row) => h('tr', {}, h('th', { scope: 'row' }, row.order),
          valueCell(row, address, fn, before && beforeValue('Text', row) !== row.value))))));
      continue;
    }
    // one row per register order, one column per type: even 64-bit values fit side by side
    const orders = ORDERS[group.count];
    const types = [...new Set(group.rows.map((r) => r.data_type))];
    parts.push(h('table', { class: 'grid matrix', 'aria-label': `${group.label} ab ${formatAddress(address, fn)}` },
      h('caption', {}, `${group.label} · ${formatRange(address, address + group.count - 1, fn)}`),
      h('thead', {}, h('tr', {}, h('th', { scope: 'col', class: 'order' }, 'Reihenfolge'),
        types.map((type) => h('th', { scope: 'col' }, TYPE_LABELS[type])))),
      h('tbody', {}, orders.map((order) => h('tr', {}, h('th', { scope: 'row', class: 'mono' }, order),
        types.map((type) => {
          const row = group.rows.find((r) => r.data_type === type && r.order === order);
          const was = beforeValue(group.label, row);
          return valueCell(row, address, fn, before && was !== undefined && String(was) !== String(row.value));
        }))))));
  }
  if (!overview.groups.length) parts.push(h('p', { class: 'muted' }, 'Keine Deutung ab diesem Register.'));
  fill(box, ...parts);
}

// Points of the list with named bits or value texts, by their first address in this block.
function namedPoints(fn) {
  return new Map(state.points.filter((p) => p.function === fn && p.unit_id === current.unit && hasPointTexts(p))
    .map((p) => [p.address, p]));
}

// The meaning of the value that point `p` starting at `values[i]` holds, under its name.
function pointNote(p, values, i) {
  if (!p) return null;
  let value;
  if (!isRegisters(p.function)) value = Boolean(values[i]);
  else if (p.data_type === 'bool') value = values[i] !== 0;
  else {
    const words = values.slice(i, i + (TYPE_COUNTS[p.data_type] || 1));
    if (words.length < (TYPE_COUNTS[p.data_type] || 1)) return null;
    value = decodeValue(words, p.data_type, p.order);
    if (typeof value === 'number') value = value * Number(p.scale ?? 1) + Number(p.offset ?? 0);
  }
  return h('div', { class: 'point-text' }, `«${p.name}»: ${pointValueText(p, value) || 'kein Text zu diesem Wert'}`);
}

function renderRegisters(box, interpretations) {
  const { answer } = current;
  const fn = answer.function;
  const named = namedPoints(fn);
  const old = previous && previous.answer.function === fn && previous.answer.address === answer.address
    ? previous.answer.values : null;
  const name = uid('offset');
  const rows = answer.values.map((value, i) => {
    const address = answer.address + i;
    const changed = old && i < old.length && old[i] !== value;
    const addressText = formatAddress(address, fn);
    if (!isRegisters(fn)) {
      return h('tr', { class: changed ? 'changed' : '' },
        h('td', { class: 'mono' }, addressText),
        h('td', {}, value ? '1 (EIN)' : '0 (AUS)', changed ? h('span', { class: 'was' }, ` vorher ${old[i] ? 1 : 0}`) : null,
          pointNote(named.get(address), answer.values, i)),
        h('td', {}, h('button', {
          type: 'button', class: 'add', 'aria-label': `Bit ${addressText} als Datenpunkt übernehmen`,
          onclick: () => addPoint({ name: `${functionCode(fn)} ${addressName(address, fn)}`, function: fn, address, unit_id: current.unit, data_type: 'bool' }),
        }, '+'), fn === 1 ? writeButton(`Coil ${addressText}`, { function: 1, address }) : null));
    }
    const radio = h('input', {
      type: 'radio', name, checked: i === offset, 'aria-label': `Deutung ab ${addressText}`,
      onchange: () => { offset = i; renderInterpretations(interpretations); markSelected(); },
    });
    const signed = value > 32767 ? value - 65536 : value;
    const ascii = [value >> 8, value & 0xff].map((c) => (c >= 32 && c < 127 ? String.fromCharCode(c) : '·')).join('');
    return h('tr', { class: [changed && 'changed', i === offset && 'selected'], dataset: { index: String(i) } },
      h('td', { class: 'pick' }, radio),
      h('td', { class: 'mono' }, addressText),
      h('td', { class: 'num' }, String(value), changed ? h('span', { class: 'was' }, ` vorher ${old[i]}`) : null,
        pointNote(named.get(address), answer.values, i)),
      h('td', { class: 'mono' }, hex(value)),
      h('td', { class: 'num' }, String(signed)),
      h('td', { class: 'mono' }, ascii));
  });
  const headers = isRegisters(fn)
    ? [h('span', { class: 'sr-only' }, 'Deutung ab'), 'Adresse', 'Dez', 'Hex', 'Int16', 'ASCII']
    : ['Adresse', 'Wert', h('span', { class: 'sr-only' }, 'Übernehmen')];
  const tableEl = h('table', { class: 'grid registers', 'aria-label': 'Gelesene Werte' },
    h('thead', {}, h('tr', {}, headers.map((t) => h('th', { scope: 'col' }, t)))), h('tbody', {}, rows));
  function markSelected() {
    for (const tr of tableEl.querySelectorAll('tbody tr')) tr.classList.toggle('selected', Number(tr.dataset.index) === offset);
  }
  fill(box, tableEl);
}

function render(results) {
  if (!current) { fill(results); return; }
  const { answer } = current;
  const fn = answer.function;
  const interpretations = h('div', { class: 'interpretations' });
  const registers = h('div', { class: 'registers-box' });
  if (offset >= answer.values.length) offset = 0;
  renderRegisters(registers, interpretations);
  if (isRegisters(fn) && answer.values.length) renderInterpretations(interpretations);
  const unitNote = answer.response_unit_id !== null && answer.response_unit_id !== undefined
    && answer.response_unit_id !== answer.unit_id ? ` · Antwort von Unit ${answer.response_unit_id}` : '';
  const span = answer.values.length ? formatRange(answer.address, answer.address + answer.values.length - 1, fn) : formatAddress(answer.address, fn);
  let compareLine = null;
  if (previous && previous.answer.function === fn && previous.answer.address === answer.address) {
    const changed = answer.values.filter((v, i) => i < previous.answer.values.length && previous.answer.values[i] !== v).length;
    const seconds = Math.round((current.at - previous.at) / 1000);
    compareLine = h('p', { class: changed ? 'compare changed' : 'compare' }, changed
      ? `${changed} von ${answer.values.length} ${isRegisters(fn) ? 'Registern' : 'Bits'} haben sich in ${seconds} s geändert (markiert).`
      : `Keine Änderung seit dem letzten Lesen vor ${seconds} s.`);
  }
  fill(results,
    h('p', { class: 'meta' }, `${functionCode(fn)} ${answer.function_name} · ${answer.count} ${isRegisters(fn) ? 'Register' : 'Bits'} ${span} · Unit ${answer.unit_id}${unitNote} · gelesen ${formatTime(answer.timestamp)}`),
    answer.notice ? h('p', { class: 'notice', role: 'note' }, answer.notice) : null,
    compareLine,
    h('div', { class: isRegisters(fn) ? 'decoder-layout' : '' }, registers, isRegisters(fn) ? interpretations : null));
}

async function read(results, { compare = false } = {}) {
  let request;
  if (compare && current) {
    const a = current.answer;
    request = { function: a.function, address: a.address, count: a.count };
  } else {
    request = { function: Number(fnSelect.value), address: addressInput.value(), count: numberOrText(countInput.value) };
  }
  const unit = unitId();
  let answer;
  try {
    answer = await post('/api/read', { connection: connectionRequest(), unit_id: unit, ...request });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  if (compare && current) previous = current;
  else { previous = null; offset = 0; }
  current = { answer, unit, at: Date.now() };
  setLastRead(answer);
  render(results);
}

function create() {
  const message = messageLine();
  const results = h('div', { class: 'results' });
  fnSelect = boundSelect(form, 'function', FUNCTIONS.map((f) => ({ value: f.value, label: `${f.code} ${f.name}` })));
  addressInput = addressField('Adresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => Number(fnSelect.value) });
  fnSelect.addEventListener('change', () => addressInput.refresh());
  countInput = boundInput(form, 'count', { inputmode: 'numeric' });
  readButton = h('button', { type: 'submit', class: 'primary' }, 'Lesen');
  compareButton = h('button', { type: 'button', disabled: true }, 'Vergleichen');
  const formEl = h('form', { class: 'card', novalidate: true },
    targetLine(),
    h('div', { class: 'form-grid' },
      field('Funktion', fnSelect), addressInput.root,
      field('Anzahl', countInput, { hint: 'Register 1–125, Bits 1–2000' })),
    h('div', { class: 'actions' }, readButton, compareButton, message.el));
  // a read that failed offers the fault finder on the same read
  const finder = faultFinderCard({
    read: () => ({ function: Number(fnSelect.value), address: addressInput.value(), count: numberOrText(countInput.value) }),
    applyRead: (fix) => show({ read: {
      function: fix.function ?? Number(fnSelect.value), address: fix.address ?? addressInput.value(), count: fix.count ?? countInput.value,
    } }),
  });
  const afterRead = () => {
    compareButton.disabled = !current;
    // after a failed read the finder is offered; a read that works again puts it away
    if (message.el.classList.contains('error')) finder.reveal();
    else finder.hide();
  };
  // one read at a time: "Lesen" and "Vergleichen" wait for each other
  const idle = () => !readButton.dataset.running && !compareButton.dataset.running;
  submitRead = () => (idle() ? runAction(readButton, message, keepingResults(results, () => read(results))).then(afterRead) : undefined);
  formEl.addEventListener('submit', (event) => { event.preventDefault(); submitRead(); });
  compareButton.addEventListener('click', () => {
    if (idle()) runAction(compareButton, message, keepingResults(results, () => read(results, { compare: true }))).then(afterRead);
  });
  compareButton.title = 'Denselben Bereich nochmals lesen und geänderte Register markieren (V)';
  readButton.title = 'Bereich lesen (R)';
  readButton.setAttribute('aria-keyshortcuts', 'R');
  compareButton.setAttribute('aria-keyshortcuts', 'V');
  onNotation(() => render(results));
  return [viewHeader(view, 'Einen Bereich lesen und alle Deutungen auf einen Blick sehen. Eine Zeile links wählt das Register, ab dem gedeutet wird.'), formEl, finder.el, results];
}

const where = `${view.number} ${view.title}`;
registerShortcut({ key: 'r', label: 'R', text: 'Nochmals lesen', view: view.key, where, run: () => { submitRead(); } });
registerShortcut({
  key: 'v', label: 'V', text: 'Vergleichen: denselben Bereich nochmals lesen', view: view.key, where,
  run: () => { if (!compareButton.disabled) compareButton.click(); },
});

// Options: `read` = { function, address, count } fills the form and reads at once.
function show(options = {}) {
  if (!options.read) return;
  fnSelect.value = String(options.read.function);
  form.set('function', fnSelect.value);
  addressInput.setValue(options.read.address);
  countInput.value = String(options.read.count);
  form.set('count', countInput.value);
  submitRead();
}

export default { ...view, create, show };
