// Step 03 «Einstellungen automatisch suchen»: tries baud rates, data formats and the two
// serial framings (Modbus RTU, Modbus ASCII) on a serial port, one probe request per
// combination, the common ones first, and takes the first combination that answers over.
import { addressField } from '../addresses.js';
import { post } from '../api.js';
import {
  ASCII_SEARCH_FORMATS, COMMON_ASCII_SETTINGS, COMMON_SERIAL_SETTINGS, FUNCTIONS, RARE_SERIAL_FORMATS, SERIAL_BAUDRATES,
  SERIAL_FORMATS, asciiProbeTimeoutMs, isSerialTransport, rtuProbeTimeoutMs, sevenBits,
} from '../constants.js';
import { boundCheckbox, boundInput, boundSelect, field, fill, formatDuration, h, messageLine, uid } from '../dom.js';
import { LongOperation } from '../operation.js';
import { DATALIST_ID } from '../serialports.js';
import { emit, numberOrText, on, set, setConnection, state } from '../state.js';
import { TOPIC } from '../topics.js';
import { formStore, navigate, viewHeader } from '../view.js';

const view = { key: 'serial', number: '03', title: 'Einstellungen automatisch suchen' };
// Unit ids 1 to 32 hold the addresses that devices leave the factory with and that
// installers give on a small bus.
const form = formStore('serial', {
  start_id: '1', end_id: '32', function: '3', address: 0, stop_first: true, timeout_ms: '',
  bauds: SERIAL_BAUDRATES.map(String), formats: SERIAL_FORMATS.filter((f) => !RARE_SERIAL_FORMATS.includes(f)),
  framings: ['rtu', 'ascii'],
});
const LATE_TEXT = 'Antwort kam zu spät – Timeout erhöhen';

const FRAMINGS = [{ value: 'rtu', label: 'Modbus RTU' }, { value: 'ascii', label: 'Modbus ASCII' }];
const framingName = (framing) => (framing === 'ascii' ? 'ASCII' : 'RTU');

// Every chosen combination [baud, format, framing]: the common RTU and then the common ASCII
// ones first, then the rest by baud rate, RTU before ASCII. RTU runs only with 8 data bits;
// ASCII is tried with the formats an ASCII line uses (ASCII_SEARCH_FORMATS).
export function combinations(bauds, formats, framings = ['rtu']) {
  const fits = (f, framing) => (framing === 'rtu' ? !sevenBits(f) : ASCII_SEARCH_FORMATS.includes(f));
  const list = [];
  const add = (b, f, framing) => {
    if (!framings.includes(framing) || !bauds.includes(b) || !formats.includes(f) || !fits(f, framing)) return;
    if (!list.some(([x, y, z]) => x === b && y === f && z === framing)) list.push([b, f, framing]);
  };
  for (const [b, f] of COMMON_SERIAL_SETTINGS) add(b, f, 'rtu');
  for (const [b, f] of COMMON_ASCII_SETTINGS) add(b, f, 'ascii');
  for (const framing of ['rtu', 'ascii']) {
    for (const b of SERIAL_BAUDRATES) {
      for (const f of SERIAL_FORMATS) add(b, f, framing);
    }
  }
  return list;
}

let ui = null;  // the step's elements, built by create()

// ---- form ----

// A group of check boxes that stores the checked values under `key` of the form.
function checkGroup(legend, values, key, labelOf) {
  const boxes = values.map((v) => {
    const input = h('input', { type: 'checkbox', id: uid(), value: String(v), checked: form.get(key).includes(String(v)) });
    input.addEventListener('change', () => {
      form.set(key, [...fieldset.querySelectorAll('input:checked')].map((i) => i.value));
      updateEstimate();
    });
    return h('span', { class: 'check-inline' }, input, h('label', { for: input.id }, labelOf(v)));
  });
  const fieldset = h('fieldset', { class: 'checks' }, h('legend', {}, legend), boxes);
  return fieldset;
}

const chosenCombinations = () => combinations(form.get('bauds').map(Number), form.get('formats'), form.get('framings') || ['rtu']);

function idCount() {
  const a = Number(numberOrText(ui.startId.value));
  const b = Number(numberOrText(ui.endId.value));
  return Number.isInteger(a) && Number.isInteger(b) && b >= a ? b - a + 1 : 0;
}

// The technician's timeout, never below the one the baud rate (and the framing) needs.
function timeoutFor(baud, framing = 'rtu') {
  const own = Number(numberOrText(ui.timeout.value));
  const auto = framing === 'ascii' ? asciiProbeTimeoutMs(baud) : rtuProbeTimeoutMs(baud);
  return Number.isInteger(own) && own > auto ? Math.min(own, 10000) : auto;
}

// The timeout per id plus the pause of at least 20 ms between requests.
const comboMs = ([baud, , framing]) => idCount() * (timeoutFor(baud, framing) + 20) + 60;

function updateEstimate() {
  const list = chosenCombinations();
  const ms = list.reduce((sum, combo) => sum + comboMs(combo), 0);
  ui.estimate.textContent = list.length
    ? `${list.length} Kombinationen × ${idCount()} Unit-IDs · höchstens ca. ${formatDuration(ms)}`
    : 'Mindestens eine Baudrate, ein Datenformat und ein Protokoll wählen (RTU braucht 8 Datenbits).';
}

function buildForm() {
  const portInput = h('input', { type: 'text', autocomplete: 'off', spellcheck: false, placeholder: 'z. B. COM3', list: DATALIST_ID });
  portInput.value = state.connection.serial_port || '';
  portInput.addEventListener('input', () => setConnection({ serial_port: portInput.value }));
  on(TOPIC.connection, () => { if (portInput.value !== state.connection.serial_port) portInput.value = state.connection.serial_port || ''; });
  ui.startId = boundInput(form, 'start_id', { inputmode: 'numeric' });
  ui.endId = boundInput(form, 'end_id', { inputmode: 'numeric' });
  ui.timeout = boundInput(form, 'timeout_ms', { inputmode: 'numeric', placeholder: 'automatisch' });
  ui.fn = boundSelect(form, 'function', FUNCTIONS.map((f) => ({ value: f.value, label: `${f.code} ${f.name}` })));
  ui.address = addressField('Testadresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => Number(ui.fn.value) });
  ui.fn.addEventListener('change', () => ui.address.refresh());
  const baudGroup = checkGroup('Baudraten', SERIAL_BAUDRATES, 'bauds', (b) => String(b));
  const formatGroup = checkGroup('Datenformate', SERIAL_FORMATS, 'formats', (f) => f);
  const framingGroup = checkGroup('Protokolle', FRAMINGS.map((f) => f.value), 'framings',
    (v) => FRAMINGS.find((f) => f.value === v).label);
  for (const el of [ui.startId, ui.endId, ui.timeout]) el.addEventListener('input', updateEstimate);
  updateEstimate();

  const transportNote = h('p', { class: 'notice' },
    'Die Suche prüft die serielle Schnittstelle direkt; der Treffer stellt die Verbindung auf RTU über USB oder Modbus ASCII um.');
  const showNote = () => { transportNote.hidden = isSerialTransport(state.connection.transport); };
  on(TOPIC.connection, showNote);
  showNote();

  ui.button = h('button', { type: 'submit', class: 'primary' }, 'Suche starten');
  return h('form', { class: 'card', novalidate: true },
    transportNote,
    h('div', { class: 'form-grid' },
      field('Serielle Schnittstelle', portInput, { wide: true }),
      field('Start-ID', ui.startId), field('End-ID', ui.endId), field('Funktion', ui.fn), ui.address.root,
      field('Timeout pro Unit-ID (ms)', ui.timeout, { hint: 'leer: aus der Baudrate; höher für langsame Geräte' })),
    h('div', { class: 'form-grid two' }, baudGroup, formatGroup),
    h('div', { class: 'form-grid two' }, framingGroup,
      h('p', { class: 'hint' }, 'ASCII wird mit 7E1, 7O1, 7N2 und 8N1 geprüft, RTU mit den Formaten mit 8 Datenbits.')),
    boundCheckbox(form, 'stop_first', 'Beim ersten Treffer anhalten'),
    ui.estimate,
    h('div', { class: 'actions' }, ui.button, ui.message.el),
    ui.op.el);
}

// ---- results ----

// Takes the combination of `answer` and its first unit over into the connection settings.
function takeOver(answer) {
  const ascii = answer.framing === 'ascii';
  setConnection({
    transport: ascii ? 'ascii_serial' : 'rtu_serial', serial_port: answer.serial_port, baudrate: String(answer.baudrate), data_format: answer.data_format,
  });
  set('unit_id', String(answer.found[0].unit_id));
  emit(TOPIC.navState, { key: 'serial', text: '✓', kind: 'ok' });
  fill(ui.takeOverBox,
    h('p', { class: 'result-title' }, `Übernommen: ${answer.serial_port} · ${ascii ? 'Modbus ASCII · ' : ''}${answer.baudrate} Baud ${answer.data_format} · Unit ${answer.found[0].unit_id}`),
    h('p', {}, `Antwortende Unit-IDs: ${answer.found.map((f) => f.unit_id).join(', ')}`),
    h('div', { class: 'actions' },
      h('button', { type: 'button', onclick: () => navigate('units') }, 'Weiter: 02 Unit-ID'),
      h('button', { type: 'button', onclick: () => navigate('decoder') }, 'Weiter: 04 Decoder')));
  ui.takeOverBox.hidden = false;
}

// The row of one combination with the probe's answer.
function renderProbe(row, answer) {
  const late = answer.late_units || [];
  row.className = answer.found.length ? 'hit' : late.length ? 'late' : '';
  const parts = [answer.found.length
    ? `Antwort von Unit ${answer.found.map((f) => f.unit_id).join(', ')} · ${answer.found[0].detail}`
    : 'keine Antwort'];
  if (late.length) parts.push(`Unit ${late.join(', ')}: ${LATE_TEXT}`);
  row.children[1].textContent = parts.join(' · ');
  row.children[2].textContent = `${formatDuration(answer.duration_ms)} · Timeout ${answer.timeout_ms} ms`;
}

// ---- search ----

// One probe request for combination `combo` over all unit ids of `base`; its row shows the answer.
async function probe(combo, base) {
  const [baud, format, framing] = combo;
  const c = state.connection;
  const row = h('tr', { class: 'running' }, h('td', {}, `${baud} ${format} · ${framingName(framing)}`), h('td', {}, 'läuft …'), h('td', {}, ''));
  ui.tbody.append(row);
  const connection = {
    serial_port: String(c.serial_port || '').trim(), baudrate: baud, data_format: format, timeout_ms: timeoutFor(baud, framing),
  };
  const wait = numberOrText(c.wait_ms);
  if (wait !== undefined) connection.wait_ms = wait;
  let answer;
  try {
    answer = await post('/api/rtu-probe', { ...base, auto_timeout: false, connection, framing }, { timeoutMs: 30000 + 2 * comboMs(combo) });
  } catch (error) {
    row.className = 'failed';
    row.children[1].textContent = error.message;
    // A combination the adapter refuses is skipped; a port that does not open at all ends the search.
    if (error.status === 503 && error.message.includes('lehnt diese Einstellungen ab')) return { row, answer: null };
    throw error;
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  renderProbe(row, answer);
  return { row, answer };
}

function submit(event) {
  event.preventDefault();
  const { op, message } = ui;
  if (op.running) return;
  let testAddress;
  try { testAddress = ui.address.value(); } catch (e) { message.error(e.message); return; }
  const list = chosenCombinations();
  if (!list.length) { message.error('Mindestens eine Baudrate, ein Datenformat und ein Protokoll wählen (RTU braucht 8 Datenbits).'); return; }
  fill(ui.tbody);
  ui.takeOverBox.hidden = true;
  const base = {
    start_id: numberOrText(ui.startId.value), end_id: numberOrText(ui.endId.value), function: Number(ui.fn.value), address: testAddress,
  };
  const totalMs = list.reduce((sum, combo) => sum + comboMs(combo), 0);
  op.run(ui.button, message, async () => {
    let hits = 0;
    let late = false;
    let refused = 0;
    for (let i = 0; i < list.length && !op.stopRequested; i++) {
      const [baud, format, framing] = list[i];
      const named = `${baud} Baud ${format}${framing === 'ascii' ? ' ASCII' : ''}`;
      op.progress(i, list.length, `Prüfe ${named} (${i + 1} von ${list.length}) · ${hits} Treffer`);
      const { row, answer } = await probe(list[i], base);
      if (!answer) { refused++; op.progress(i + 1, list.length); continue; }
      if ((answer.late_units || []).length) late = true;
      if (answer.found.length) {
        hits++;
        if (hits === 1) takeOver(answer);
        else row.children[1].append(' ', h('button', { type: 'button', class: 'small', onclick: () => takeOver(answer) }, 'Übernehmen'));
        if (form.get('stop_first')) {
          op.progress(list.length, list.length, `Treffer bei ${named}`);
          return;
        }
      }
      op.progress(i + 1, list.length);
    }
    const notes = [op.stopRequested ? `Angehalten · ${hits} Treffer` : `Fertig · ${hits} Treffer`];
    if (refused) notes.push(`${refused} ${refused === 1 ? 'Kombination' : 'Kombinationen'} vom Adapter abgelehnt`);
    if (late && !hits) notes.push(LATE_TEXT);
    op.progress(list.length, list.length, notes.join(' · '));
    if (!hits && !op.stopRequested) emit(TOPIC.navState, { key: 'serial', text: '!', kind: 'warn' });
  }, {
    estimateMs: (done, total, elapsed) => Math.max(0, totalMs - elapsed),
  });
}

function create() {
  ui = {
    message: messageLine(), op: new LongOperation('Serielle Suche'), estimate: h('p', { class: 'estimate' }),
    tbody: h('tbody'), takeOverBox: h('div', { class: 'result-box', hidden: true }),
  };
  const formEl = buildForm();
  formEl.addEventListener('submit', submit);
  const resultTable = h('table', { class: 'grid', 'aria-label': 'Geprüfte Kombinationen' },
    h('thead', {}, h('tr', {}, ['Kombination', 'Ergebnis', 'Zeit'].map((t) => h('th', { scope: 'col' }, t)))), ui.tbody);
  // The first hit is taken over; later hits (when the search goes on) offer their own button.
  const results = h('div', { class: 'results' }, ui.takeOverBox, resultTable);
  return [viewHeader(view, 'Probiert Baudrate, Datenformat und Protokoll (RTU oder ASCII) auf der RS485-Leitung durch, übliche Kombinationen zuerst, und übernimmt die erste, auf die ein Gerät antwortet.'), formEl, results];
}

export default { ...view, create };
