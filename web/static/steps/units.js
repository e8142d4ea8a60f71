// Step 02 Unit-ID: which unit ids answer behind the target. The scan is split into short
// requests of a few ids each, so that progress is real and a stop takes effect at once.
import { addressField } from '../addresses.js';
import { post } from '../api.js';
import { FUNCTIONS, UNIT_SCAN_WARNINGS } from '../constants.js';
import { boundCheckbox, boundInput, boundSelect, field, fill, h, messageLine, table } from '../dom.js';
import { LongOperation, paceEstimate } from '../operation.js';
import { connectionRequest, emit, numberOrText, on, set, state } from '../state.js';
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

function warningFor(found, serial) {
  if (found.length >= 8 && found.every((f) => f.detail === found[0].detail)) return UNIT_SCAN_WARNINGS.same;
  if (!found.length) return serial ? UNIT_SCAN_WARNINGS.serial : UNIT_SCAN_WARNINGS.tcp;
  return null;
}

const STATUS_TEXT = {
  answer: 'Antwort', exception: 'Ausnahme', gateway_error: 'Gateway', no_response: 'keine Antwort',
  timeout: 'Zeitüberschreitung', connection_error: 'Verbindungsfehler',
};

function create() {
  const message = messageLine();
  const op = new LongOperation('Unit-Scan');
  const results = h('div', { class: 'results' });
  const estimate = h('p', { class: 'estimate' });
  const startId = boundInput(form, 'start_id', { inputmode: 'numeric' });
  const endId = boundInput(form, 'end_id', { inputmode: 'numeric' });
  const fn = boundSelect(form, 'function', FUNCTIONS.map((f) => ({ value: f.value, label: `${f.code} ${f.name}` })));
  const address = addressField('Testadresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => Number(fn.value) });
  fn.addEventListener('change', () => address.refresh());
  const delay = boundInput(form, 'delay_ms', { inputmode: 'numeric' });
  const button = h('button', { type: 'submit', class: 'primary' }, 'Unit-IDs suchen');

  const updateEstimate = () => {
    const a = Number(numberOrText(startId.value));
    const b = Number(numberOrText(endId.value));
    if (!Number.isInteger(a) || !Number.isInteger(b) || b < a) { estimate.textContent = ''; return; }
    const n = b - a + 1;
    const worst = n * perIdMs();
    estimate.textContent = `${n} Unit-IDs · höchstens ca. ${Math.ceil(worst / 1000)} s, wenn keine antwortet`;
  };
  for (const el of [startId, endId, delay]) el.addEventListener('input', updateEstimate);
  on('connection', updateEstimate);
  updateEstimate();

  let last = null;
  const render = () => {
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
  };
  on('unit_id', render);

  const formEl = h('form', { class: 'card', novalidate: true },
    targetLine(),
    h('div', { class: 'form-grid' },
      field('Start-ID', startId), field('End-ID', endId), field('Funktion', fn), address.root,
      field('Pause zwischen Unit-IDs', delay, { hint: '0–5000 ms', suffix: 'ms' }),
      boundCheckbox(form, 'reconnect_each', 'Für jede Unit-ID neu verbinden')),
    estimate,
    h('div', { class: 'actions' }, button, message.el),
    op.el);

  formEl.addEventListener('submit', (event) => {
    event.preventDefault();
    if (op.running) return;
    let testAddress;
    try { testAddress = address.value(); } catch (e) { message.error(e.message); return; }
    const first = numberOrText(startId.value) ?? 1;
    const lastId = numberOrText(endId.value) ?? 20;
    const connection = connectionRequest();
    const base = {
      connection, function: Number(fn.value), address: testAddress,
      delay_ms: numberOrText(delay.value), reconnect_each: Boolean(form.get('reconnect_each')),
    };
    last = null;
    render();
    op.run(button, message, async () => {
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
          emit('deviceTraffic');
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
      collected.warning = warningFor(collected.found, connection.transport === 'rtu_serial');
      last = collected;
      render();
      emit('navState', { key: 'units', text: String(collected.found.length), kind: collected.found.length ? 'ok' : 'warn' });
    }, { estimateMs: paceEstimate(perIdMs()) });
  });

  return [viewHeader(view, 'Welche Unit-IDs antworten hinter dieser Verbindung? Eine Ausnahme-Antwort zählt als vorhanden.'), formEl, results];
}

export default { ...view, create };
