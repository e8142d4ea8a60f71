// Diagnose · Anfrage senden: one request of any function code with its data as hex, the
// request and answer PDUs, the frame as sent, the time and the decoded fields; presets for
// the diagnostic functions, the function check of the unit and a history of the last
// requests. Requests that write ask for confirmation first (and need the write mode).
import { post } from '../api.js';
import { confirmDialog, field, fill, h, messageLine, table } from '../dom.js';
import { runAction } from '../operation.js';
import { connectionLabel, connectionRequest, emit, unitId } from '../state.js';
import { functionCheckCard } from '../functioncheck.js';
import { TOPIC } from '../topics.js';
import { formStore, targetLine, viewHeader } from '../view.js';

const view = { key: 'request', title: 'Anfrage senden', group: 'Diagnose' };
const form = formStore('request', { preset: '', function: '3', data: '00 00 00 0A' });
const HISTORY_SIZE = 20;

// Function codes that only read; FC08 only with sub-function 0. Everything else writes.
const READ_ONLY = new Set([1, 2, 3, 4, 7, 11, 12, 17, 20, 24, 43]);

const PRESETS = [
  { label: 'FC03 Holding Register lesen', function: 3, data: '00 00 00 0A' },
  { label: 'FC04 Input Register lesen', function: 4, data: '00 00 00 0A' },
  { label: 'FC07 Ausnahmestatus lesen', function: 7, data: '' },
  { label: 'FC08 · 00 Abfragedaten zurückgeben', function: 8, data: '00 00 A5 37' },
  { label: 'FC08 · 0B Busnachrichten', function: 8, data: '00 0B 00 00' },
  { label: 'FC08 · 0C Kommunikationsfehler', function: 8, data: '00 0C 00 00' },
  { label: 'FC08 · 0D Ausnahmeantworten', function: 8, data: '00 0D 00 00' },
  { label: 'FC08 · 0E Servernachrichten', function: 8, data: '00 0E 00 00' },
  { label: 'FC08 · 0F Nachrichten ohne Antwort', function: 8, data: '00 0F 00 00' },
  { label: 'FC08 · 10 NAK-Antworten', function: 8, data: '00 10 00 00' },
  { label: 'FC08 · 11 Besetzt-Antworten', function: 8, data: '00 11 00 00' },
  { label: 'FC08 · 12 Zeichenüberläufe', function: 8, data: '00 12 00 00' },
  { label: 'FC08 · 01 Kommunikation neu starten (schreibt)', function: 8, data: '00 01 00 00' },
  { label: 'FC08 · 0A Zähler löschen (schreibt)', function: 8, data: '00 0A 00 00' },
  { label: 'FC11 Ereigniszähler lesen', function: 11, data: '' },
  { label: 'FC12 Ereignisprotokoll lesen', function: 12, data: '' },
  { label: 'FC17 Server-ID lesen', function: 17, data: '' },
  { label: 'FC43 Geräteidentifikation (Basis)', function: 43, data: '0E 01 00' },
];

const history = [];
let ui = null;

const pad = (n) => String(n).padStart(2, '0');
const fc = (n) => `FC${pad(n)}`;

// True when the request does not only read: it needs the write mode and a confirmation.
function writes(fn, data) {
  if (fn === 8) return data.replace(/[^0-9a-f]/gi, '').slice(0, 4) !== '0000';
  return !READ_ONLY.has(fn);
}

function confirmRequest(fn, data) {
  return confirmDialog({
    title: 'Anfrage bestätigen',
    facts: [['Gerät', `${connectionLabel()} · Unit ${unitId()}`], ['Funktion', fc(fn)], ['Daten', h('dd', { class: 'mono' }, data || '–')]],
    warning: 'Diese Anfrage kann das Gerät verändern. Sie wird sofort gesendet.',
    confirm: 'Jetzt senden',
  });
}

// The decoded fields as a definition list; lists joined, objects as JSON.
function decodedList(decoded) {
  if (!decoded) return h('p', { class: 'muted' }, 'Keine Dekodierung für diese Funktion.');
  const text = (v) => (Array.isArray(v) ? v.map((x) => (typeof x === 'object' ? JSON.stringify(x) : String(x))).join(' ')
    : typeof v === 'boolean' ? (v ? 'ja' : 'nein') : v === null ? '–' : String(v));
  return h('dl', { class: 'facts' }, Object.entries(decoded).map(([k, v]) => [h('dt', {}, k), h('dd', { class: 'mono' }, text(v))]));
}

function showAnswer(a) {
  const outcome = a.exception !== null ? h('span', { class: 'chip warn' }, `Ausnahme ${a.exception}`)
    : h('span', { class: 'chip ok' }, 'Antwort');
  fill(ui.result, h('div', { class: 'card result' },
    h('p', { class: 'result-title' }, `${fc(a.function)} · ${a.function_name} · ${a.elapsed_ms} ms `, outcome),
    h('p', { class: 'meta' }, `${a.connection} · Unit ${a.unit_id}`),
    h('dl', { class: 'facts' },
      h('dt', {}, 'Anfrage (PDU)'), h('dd', { class: 'mono' }, a.request_pdu),
      h('dt', {}, 'Rahmen gesendet'), h('dd', { class: 'mono' }, a.request_frame),
      h('dt', {}, 'Antwort (PDU)'), h('dd', { class: 'mono' }, a.response_pdu),
      a.exception_text ? [h('dt', {}, 'Ausnahme'), h('dd', {}, a.exception_text)] : null),
    a.exception === null ? decodedList(a.decoded) : null));
}

function renderHistory() {
  if (!history.length) { fill(ui.history); return; }
  fill(ui.history, h('h3', {}, 'Letzte Anfragen'), table(['Zeit', 'Funktion', 'Anfrage', 'Antwort', 'ms', ''],
    history.map((entry) => [
      new Date(entry.time * 1000).toLocaleTimeString('de-CH'), fc(entry.function),
      h('span', { class: 'mono' }, entry.request_pdu), h('span', { class: 'mono' }, entry.response_pdu),
      String(entry.elapsed_ms),
      h('button', {
        type: 'button', class: 'small', onclick: () => setRequest(entry.function, entry.request_pdu.split(' ').slice(1).join(' ')),
      }, 'Übernehmen')]), { 'aria-label': 'Letzte Anfragen' }));
}

function setRequest(fn, data) {
  ui.fn.value = String(fn); form.set('function', ui.fn.value);
  ui.data.value = data; form.set('data', data);
}

async function send() {
  const fn = Number(ui.fn.value);
  const data = ui.data.value.trim();
  const body = { connection: connectionRequest(), unit_id: unitId(), function: fn, data };
  if (writes(fn, data)) {
    if (!(await confirmRequest(fn, data))) { ui.message.info('Nicht gesendet.'); return; }
    body.confirmed = true;
  }
  let answer;
  try {
    answer = await post('/api/raw-request', body);
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  showAnswer(answer);
  history.unshift(answer);
  history.length = Math.min(history.length, HISTORY_SIZE);
  renderHistory();
}

function create() {
  const message = messageLine();
  const preset = h('select', {}, h('option', { value: '' }, 'Eigene Anfrage'),
    PRESETS.map((p, i) => h('option', { value: String(i) }, p.label)));
  const fn = h('input', { type: 'text', inputmode: 'numeric', value: form.get('function'), size: 4 });
  const data = h('input', { type: 'text', class: 'mono', value: form.get('data'), size: 40, spellcheck: 'false' });
  fn.addEventListener('input', () => form.set('function', fn.value));
  data.addEventListener('input', () => form.set('data', data.value));
  preset.addEventListener('change', () => { const p = PRESETS[Number(preset.value)]; if (p) setRequest(p.function, p.data); });
  const sendButton = h('button', { type: 'submit', class: 'primary' }, 'Senden');
  ui = { fn, data, message, result: h('div', {}), history: h('div', { class: 'card' }) };
  const formEl = h('form', { class: 'card', novalidate: true }, targetLine(),
    h('div', { class: 'form-grid' }, field('Vorlage', preset), field('Funktionscode', fn, { hint: '1–127' }),
      field('Daten (hex)', data, { wide: true, hint: 'ohne Funktionscode, Leerzeichen erlaubt' })),
    h('div', { class: 'actions' }, sendButton, message.el));
  formEl.addEventListener('submit', (event) => { event.preventDefault(); runAction(sendButton, message, send); });
  return [viewHeader(view, 'Eine Anfrage mit beliebigem Funktionscode senden und die Antwort roh und dekodiert sehen. Funktionen, die schreiben, brauchen die Schreibfreigabe und eine Bestätigung.'),
    formEl, ui.result,
    functionCheckCard(),
    ui.history];
}

export default { ...view, create };
