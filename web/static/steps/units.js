// Step 02 Unit-ID: which unit ids answer behind the target. The scan is split into short
// requests of a few ids each, so that progress is real and a stop takes effect at once.
import { addressField } from '../addresses.js';
import { post } from '../api.js';
import { FUNCTIONS, UNIT_SCAN_WARNINGS, isSerialTransport } from '../constants.js';
import { boundCheckbox, boundInput, boundSelect, field, fill, h, messageLine, table } from '../dom.js';
import { LongOperation, paceEstimate } from '../operation.js';
import { connectionRequest, emit, numberOrText, on, set, state } from '../state.js';
import { TOPIC } from '../topics.js';
import { formStore, navigate, targetLine, viewHeader } from '../view.js';

const view = { key: 'units', number: '02', title: 'Unit-ID' };
const form = formStore('units', { start_id: '1', end_id: '20', function: '3', address: 0, delay_ms: '0', reconnect_each: false });

// Worst case of one id: the timeout, the pause between requests and the pause between ids.
function perIdMs() {
  const c = connectionRequest();
  const timeout = Number(c.timeout_ms) || 800;
  const wait = Number(c.wait_ms) || 0;
  const delay = Number(numberOrText(form.get('delay_ms'))) || 0;
  return timeout + wait + delay;
}

function chunkSize() {
  return Math.max(1, Math.min(16, Math.floor(3000 / Math.max(1, perIdMs()))));
}

function warningFor(found, transport) {
  if (found.length >= 8 && found.every((f) => f.detail === found[0].detail)) return UNIT_SCAN_WARNINGS.same;
  if (!found.length) {
    if (isSerialTransport(transport)) return UNIT_SCAN_WARNINGS.serial;
    return transport === 'udp' ? UNIT_SCAN_WARNINGS.udp : UNIT_SCAN_WARNINGS.tcp;
  }
  return null;
}

const STATUS_TEXT = {
  answer: 'Antwort', exception: 'Ausnahme', gateway_error: 'Gateway', no_response: 'keine Antwort',
  timeout: 'Zeitüberschreitung', connection_error: 'Verbindungsfehler',
};

let ui = null;    // the step's elements, built by create()
let last = null;  // the scan shown: { found, attempts, warning, stopped, total }

// ---- form ----

function updateEstimate() {
  const a = Number(numberOrText(ui.startId.value));
  const b = Number(numberOrText(ui.endId.value));
  if (!Number.isInteger(a) || !Number.isInteger(b) || b < a) { ui.estimate.textContent = ''; return; }
  const n = b - a + 1;
  const worst = n * perIdMs();
  ui.estimate.textContent = `${n} Unit-IDs · höchstens ca. ${Math.ceil(worst / 1000)} s, wenn keine antwortet`;
}

function buildForm() {
  ui.startId = boundInput(form, 'start_id', { inputmode: 'numeric' });
  ui.endId = boundInput(form, 'end_id', { inputmode: 'numeric' });
  ui.fn = boundSelect(form, 'function', FUNCTIONS.map((f) => ({ value: f.value, label: `${f.code} ${f.name}` })));
  ui.address = addressField('Testadresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => Number(ui.fn.value) });
  ui.fn.addEventListener('change', () => ui.address.refresh());
  ui.delay = boundInput(form, 'delay_ms', { inputmode: 'numeric' });
  ui.button = h('button', { type: 'submit', class: 'primary' }, 'Unit-IDs suchen');
  for (const el of [ui.startId, ui.endId, ui.delay]) el.addEventListener('input', updateEstimate);
  on(TOPIC.connection, updateEstimate);
  updateEstimate();
  return h('form', { class: 'card', novalidate: true },
    targetLine(),
    h('div', { class: 'form-grid' },
      field('Start-ID', ui.startId), field('End-ID', ui.endId), field('Funktion', ui.fn), ui.address.root,
      field('Pause zwischen Unit-IDs', ui.delay, { hint: '0–5000 ms', suffix: 'ms' }),
      boundCheckbox(form, 'reconnect_each', 'Für jede Unit-ID neu verbinden')),
    ui.estimate,
    h('div', { class: 'actions' }, ui.button, ui.message.el),
    ui.op.el);
}

// ---- results ----

function render() {
  const { results } = ui;
  if (!last) { fill(results); return; }
  const { found, attempts, warning, stopped, total } = last;
  const current = String(state.unit_id);
  const foundTable = found.length
    ? table(['Unit-ID', 'Antwort', 'Zeit', ''], found.map((f) => [
      h('strong', {}, String(f.unit_id)), f.detail, `${f.latency_ms} ms`,
      String(f.unit_id) === current
        ? h('span', { class: 'chip ok' }, 'verwendet')
        : h('button', {
          type: 'button', class: 'small', 'aria-label': `Unit-ID ${f.unit_id} übernehmen`,
          onclick: () => { set('unit_id', String(f.unit_id)); render(); },
        }, 'Übernehmen'),
    ]), { 'aria-label': 'Gefundene Unit-IDs' })
    : null;
  fill(results,
    h('p', { class: 'summary' }, `${found.length} von ${attempts.length} geprüften Unit-IDs antworten`,
      stopped ? ` · angehalten nach ${attempts.length} von ${total}` : ''),
    warning ? h('p', { class: 'warning', role: 'note' }, warning) : null,
    foundTable,
    found.length && String(found[0].unit_id) === current
      ? h('div', { class: 'actions' }, h('button', { type: 'button', onclick: () => navigate('decoder') }, 'Weiter: 04 Decoder'))
      : null,
    attempts.length ? h('details', { class: 'attempts' }, h('summary', {}, `Alle Versuche (${attempts.length})`),
      table(['Unit-ID', 'Status', 'Detail', 'Zeit'], attempts.map((a) => [
        String(a.unit_id), STATUS_TEXT[a.status] || a.status, a.detail, `${a.latency_ms} ms`,
      ]), { class: 'grid compact' })) : null);
}

// ---- scan ----

// Scans ids `first`–`lastId` in requests of a few ids each, showing what has answered so far.
async function scanAll(op, base, first, lastId) {
  const valid = [first, lastId].every((id) => Number.isInteger(id) && id >= 0 && id <= 247) && lastId >= first;
  const total = valid ? lastId - first + 1 : 1;
  const collected = { found: [], attempts: [], warning: null, stopped: false, total };
  const absorb = (answer) => {
    collected.found.push(...answer.found);
    collected.attempts.push(...answer.attempts);
    last = { ...collected };
    render();
  };
  const scan = async (startAt, endAt) => {
    try {
      absorb(await post('/api/unit-scan', { ...base, start_id: startAt, end_id: endAt },
        { timeoutMs: 30000 + 2 * perIdMs() * (valid ? endAt - startAt + 1 : 1) }));
    } finally {
      emit(TOPIC.deviceTraffic);
    }
  };
  if (!valid) {
    // the server checks the range and answers with its own German message
    await scan(first, lastId);
    return;
  }
  const size = chunkSize();
  const brokeOff = () => !base.reconnect_each && collected.attempts.some((a) => a.status === 'connection_error');
  let next = first;
  while (next <= lastId && !op.stopRequested && !brokeOff()) {
    const end = Math.min(lastId, next + size - 1);
    op.progress(next - first, total,
      `Prüfe Unit-ID ${end > next ? `${next}–${end}` : next} von ${first}–${lastId} · ${collected.found.length} gefunden`);
    await scan(next, end);
    next = end + 1;
  }
  collected.stopped = next <= lastId;
  op.progress(next - first, total, collected.stopped
    ? `Angehalten bei Unit-ID ${next - 1} · ${collected.found.length} gefunden`
    : `Fertig · ${collected.found.length} gefunden`);
  collected.warning = warningFor(collected.found, base.connection.transport);
  last = collected;
  render();
  emit(TOPIC.navState, { key: 'units', text: String(collected.found.length), kind: collected.found.length ? 'ok' : 'warn' });
}

function submit(event) {
  event.preventDefault();
  const { op, message } = ui;
  if (op.running) return;
  let testAddress;
  try { testAddress = ui.address.value(); } catch (e) { message.error(e.message); return; }
  const first = numberOrText(ui.startId.value) ?? 1;
  const lastId = numberOrText(ui.endId.value) ?? 20;
  const base = {
    connection: connectionRequest(), function: Number(ui.fn.value), address: testAddress,
    delay_ms: numberOrText(ui.delay.value), reconnect_each: Boolean(form.get('reconnect_each')),
  };
  last = null;
  render();
  op.run(ui.button, message, () => scanAll(op, base, first, lastId), { estimateMs: paceEstimate(perIdMs()) });
}

function create() {
  ui = {
    message: messageLine(), op: new LongOperation('Unit-Scan'), results: h('div', { class: 'results' }),
    estimate: h('p', { class: 'estimate' }),
  };
  const formEl = buildForm();
  on(TOPIC.unitId, render);
  formEl.addEventListener('submit', submit);
  return [viewHeader(view, 'Welche Unit-IDs antworten hinter dieser Verbindung? Eine Ausnahme-Antwort zählt als vorhanden.'), formEl, ui.results];
}

export default { ...view, create };
