// Step 06 Register-Finder: walks an address range in short requests and shows which
// registers answer, as readable ranges and gaps; a readable range opens in the decoder.
import { addressField, formatAddress, formatRange, onNotation } from '../addresses.js';
import { post } from '../api.js';
import { REGISTER_SCAN_WARNINGS, functionCode } from '../constants.js';
import { boundInput, boundSelect, field, fill, formatDuration, h, messageLine, table } from '../dom.js';
import { LongOperation, paceEstimate } from '../operation.js';
import { registerShortcut } from '../shortcuts.js';
import { connectionKey, connectionRequest, emit, numberOrText, on, state, unitId } from '../state.js';
import { TOPIC } from '../topics.js';
import { clearStale, formStore, markStale, navigate, targetLine, viewHeader } from '../view.js';

const view = { key: 'finder', number: '06', title: 'Register-Finder' };
const form = formStore('finder', { function: '0', start: 0, end: 1999, block: '250', delay_ms: '50' });
// The server takes at most this many addresses per search; longer ranges go in steps.
const MAX_STEP = 512;
// Answer time of one request when no connection test has measured it.
const ASSUMED_ANSWER_MS = 15;
// A refused address is asked again as blocks of 2, 4, 6 and 8 registers.
const REQUESTS_PER_REFUSED = 5;
// Where devices usually keep their registers (protocol addresses).
const PRESETS = [
  { first: 0, last: 1999, text: 'übliche Geräte', title: 'Zähler, Regler und die meisten Geräte' },
  { first: 0, last: 9999, text: 'gründlich', title: 'Alle Adressen bis 9999; dauert länger' },
  { first: 30000, last: 30999, text: 'ab 30000', title: 'Geräte, deren Registerliste bei 30000 beginnt' },
  { first: 40000, last: 40199, text: 'SunSpec', title: 'Der SunSpec-Bereich ab 40000' },
];

let result = null;
let pace = null;  // { key, ms }: time of one request in the last search of this target
let ui = null;  // the step's elements, built by create()

// Readable runs and gaps of one function between `first` and `last`.
function runsOf(records, fn, first, last) {
  const byAddress = new Map(records.filter((r) => r.function === fn).map((r) => [r.address, r]));
  const runs = [];
  let run = null;
  for (let a = first; a <= last; a++) {
    const readable = byAddress.has(a);
    if (!run || run.readable !== readable) {
      run = { fn, readable, first: a, last: a, block: false };
      runs.push(run);
    } else {
      run.last = a;
    }
    if (readable && byAddress.get(a).read_count > 1) run.block = true;
  }
  return runs;
}

const resultText = (run) => (run.unscanned ? 'nicht geprüft' : run.readable ? 'lesbar' : 'keine Antwort / nicht unterstützt');

function strip(runs, fn) {
  const total = runs.reduce((sum, r) => sum + r.last - r.first + 1, 0) || 1;
  return h('div', { class: 'strip', role: 'img', 'aria-label': `${functionCode(fn)}: ${runs.filter((r) => r.readable).length} lesbare Bereiche` },
    runs.map((r) => {
      const seg = h('span', {
        class: ['seg', r.unscanned ? 'unscanned' : r.readable ? 'readable' : 'gap', r.block && 'block'],
        title: `${formatRange(r.first, r.last, fn)} · ${resultText(r)}`,
      });
      seg.style.flexGrow = String((r.last - r.first + 1) / total);
      return seg;
    }));
}

function render(results) {
  if (!result) { fill(results); return; }
  const r = result;
  const records = [...r.found.values()].sort((a, b) => a.function - b.function || a.address - b.address);
  const parts = [
    h('p', { class: 'summary' },
      h('strong', {}, `${records.length} Register lesbar`),
      ` · ${r.checked} Adressen geprüft · ${r.requests} Anfragen · ${r.unsupported} nicht unterstützt · ${r.block_hits} Blöcke · ${formatDuration(r.duration_ms)}`,
      r.stopped ? ` · angehalten bei ${formatAddress(r.scannedEnd, r.functions[0])}` : ''),
  ];
  for (const warning of r.warnings) parts.push(h('p', { class: 'warning', role: 'note' }, warning));
  if (r.scannedEnd >= r.start) {
    for (const fn of r.functions) {
      const runs = runsOf(records, fn, r.start, r.scannedEnd);
      if (r.scannedEnd < r.end) runs.push({ fn, unscanned: true, readable: false, first: r.scannedEnd + 1, last: r.end });
      parts.push(h('h3', {}, `${functionCode(fn)} ${fn === 3 ? 'Holding Registers' : 'Input Registers'}`), strip(runs, fn));
      parts.push(table(['Bereich', 'Anzahl', 'Ergebnis', ''], runs.map((run) => {
        const n = run.last - run.first + 1;
        return h('tr', { class: run.unscanned ? 'unscanned' : run.readable ? 'readable' : 'gap' },
          h('td', { class: 'mono' }, formatRange(run.first, run.last, fn)),
          h('td', { class: 'num' }, String(n)),
          h('td', {}, resultText(run),
            run.block ? h('span', { class: 'chip pair' }, 'Blockabfrage') : null),
          h('td', {}, run.readable ? h('button', {
            type: 'button', class: 'small',
            'aria-label': `${formatRange(run.first, run.last, fn)} im Decoder öffnen`,
            onclick: () => navigate('decoder', { read: { function: fn, address: run.first, count: Math.min(125, n) } }),
          }, 'Im Decoder öffnen') : null));
      }), { class: 'grid compact runs', 'aria-label': `Bereiche ${functionCode(fn)}` }));
    }
  }
  if (records.length) {
    parts.push(h('details', {}, h('summary', {}, `Alle lesbaren Register (${records.length})`),
      table(['Funktion', 'Adresse', 'Dez', 'Hex', 'Gelesen'], records.map((f) => [
        functionCode(f.function), h('span', { class: 'mono' }, formatAddress(f.address, f.function)), String(f.value),
        h('span', { class: 'mono' }, f.hex),
        f.read_count > 1 ? `im Block ab ${formatAddress(f.block_start, f.function)} (${f.read_count} Register)` : 'einzeln',
      ]), { class: 'grid compact' })));
  }
  if (r.errors.length) {
    parts.push(h('details', {}, h('summary', {}, `Fehlermeldungen (${r.errors.length})`),
      table(['Funktion', 'Adresse', 'Meldung'], r.errors.map((e) => [
        functionCode(e.function), h('span', { class: 'mono' }, formatAddress(e.address, e.function)), e.error,
      ]), { class: 'grid compact' })));
  }
  fill(results, ...parts);
}

// ---- form ----

const fnNumber = () => Number(ui.fn.value);
const functions = () => (fnNumber() === 0 ? [3, 4] : [fnNumber()]);

// The answer time of one request: what the last connection test to this target measured,
// else an assumed value; and whether it was measured.
function answerMs() {
  if (pace && pace.key === connectionKey()) return { ms: pace.ms, measured: true, withWait: true, text: `${pace.ms} ms je Anfrage bei der letzten Suche` };
  const last = state.lastConnect;
  if (last && last.key === connectionKey() && Number.isFinite(last.latency_ms)) {
    const ms = Math.max(1, Math.round(last.latency_ms));
    return { ms, measured: true, text: `Antwortzeit ${ms} ms beim Verbindungstest` };
  }
  return { ms: ASSUMED_ANSWER_MS, measured: false, text: `Antwortzeit ${ASSUMED_ANSWER_MS} ms angenommen` };
}

// The time of one address: the pause after it plus one request (more when it is refused).
function perAddressMs(requests = 1) {
  const answer = answerMs();
  const wait = answer.withWait ? 0 : Number(connectionRequest().wait_ms) || 0;
  return (Number(numberOrText(ui.delay.value)) || 0) + requests * (wait + answer.ms);
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// "2000 Adressen × 2 Funktionen in 8 Schritten · 4000 bis 20 000 Anfragen ans Gerät ·
// geschätzt 3 min 24 s bis 3 min 40 s": every address costs one request and the pause, a
// refused one four block requests more.
function updateEstimate() {
  const a = form.get('start');
  const b = form.get('end');
  for (const button of ui.presets.querySelectorAll('button')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.first) === a && Number(button.dataset.last) === b));
  }
  if (typeof a !== 'number' || typeof b !== 'number' || b < a) { ui.estimate.textContent = ''; return; }
  const span = b - a + 1;
  const nf = functions().length;
  const addresses = span * nf;
  const size = Math.max(1, Math.min(MAX_STEP, Number(numberOrText(ui.block.value)) || MAX_STEP));
  const steps = Math.ceil(span / size);
  const fastest = addresses * perAddressMs(1);
  const slowest = addresses * perAddressMs(REQUESTS_PER_REFUSED);
  const answer = answerMs();
  const time = formatDuration(fastest) === formatDuration(slowest) ? formatDuration(fastest)
    : `${formatDuration(fastest)} bis ${formatDuration(slowest)}`;
  ui.estimate.textContent = `${plural(span, 'Adresse', 'Adressen')}${nf > 1 ? ` × ${nf} Funktionen` : ''} in ${plural(steps, 'Schritt', 'Schritten')}`
    + ` · ${addresses} bis ${(addresses * REQUESTS_PER_REFUSED)} Anfragen ans Gerät`
    + ` · geschätzt ${time} (Abfragepause ${Number(numberOrText(ui.delay.value)) || 0} ms, ${answer.text})`;
}

function presetButtons() {
  return h('div', { class: 'presets', role: 'group', 'aria-label': 'Übliche Bereiche' },
    h('span', { class: 'muted' }, 'Übliche Bereiche:'),
    PRESETS.map((p) => h('button', {
      type: 'button', class: 'small', title: p.title, 'aria-pressed': 'false', dataset: { first: String(p.first), last: String(p.last) },
      onclick: () => { ui.start.setValue(p.first); ui.end.setValue(p.last); updateEstimate(); },
    }, `${formatRange(p.first, p.last, fnNumber() || 3)} · ${p.text}`)));
}

function buildForm() {
  ui.fn = boundSelect(form, 'function', [
    { value: 0, label: 'FC03 und FC04' }, { value: 3, label: 'FC03 Holding Registers' }, { value: 4, label: 'FC04 Input Registers' }]);
  ui.start = addressField('Startadresse', { get: () => form.get('start'), set: (v) => form.set('start', v), fn: fnNumber });
  ui.end = addressField('Endadresse', { get: () => form.get('end'), set: (v) => form.set('end', v), fn: fnNumber });
  ui.fn.addEventListener('change', () => { ui.start.refresh(); ui.end.refresh(); updateEstimate(); });
  ui.block = boundInput(form, 'block', { inputmode: 'numeric' });
  ui.delay = boundInput(form, 'delay_ms', { inputmode: 'numeric' });
  ui.button = h('button', { type: 'submit', class: 'primary', 'aria-keyshortcuts': 'R' }, 'Suche starten');
  ui.presets = presetButtons();
  for (const el of [ui.block, ui.delay, ui.start.input, ui.end.input]) el.addEventListener('input', updateEstimate);
  updateEstimate();
  return h('form', { class: 'card', novalidate: true },
    targetLine(),
    ui.presets,
    h('div', { class: 'form-grid' },
      field('Funktion', ui.fn), ui.start.root, ui.end.root,
      field('Adressen je Schritt', ui.block, { hint: `1–${MAX_STEP} · Treffer und «Stopp» nach jedem Schritt` }),
      field('Abfragepause', ui.delay, { hint: 'nach jeder Adresse, 0–2000 ms', suffix: 'ms' })),
    ui.estimate,
    h('div', { class: 'actions' }, ui.button, ui.message.el),
    ui.op.el);
}

// ---- search ----

// Walks `first`–`last` in requests of `size` addresses, showing what has answered so far.
async function scanAll(op, base, first, last, size, started) {
  const { results } = ui;
  const collected = {
    start: first, end: last, scannedEnd: first - 1, functions: functions(), found: new Map(), errors: [], warnings: [],
    checked: 0, requests: 0, unsupported: 0, block_hits: 0, blocks: [], aborted: false, stopped: false, duration_ms: 0,
  };
  const total = Math.max(1, last - first + 1);
  let next = first;
  const validRange = last >= first;
  do {
    // an invalid range goes to the server once, which answers with its own message
    const chunkEnd = validRange ? Math.min(last, next + size - 1) : last;
    op.progress(next - first, total, `Prüfe ${formatRange(next, chunkEnd, collected.functions[0])} · ${collected.found.size} lesbar`);
    let answer;
    try {
      answer = await post('/api/register-scan', {
        ...base, start_address: next, end_address: chunkEnd, capture_end_address: Math.max(last, chunkEnd),
      }, { timeoutMs: 60000 + (chunkEnd - next + 1) * collected.functions.length * 5 * 1000 });
    } finally {
      emit(TOPIC.deviceTraffic);
    }
    for (const f of answer.found) {
      const key = `${f.function}:${f.address}`;
      const had = collected.found.get(key);
      if (!had || f.read_count > 1 || had.read_count === 1) collected.found.set(key, f);
    }
    collected.errors.push(...answer.errors);
    collected.blocks.push(...answer.blocks);
    for (const k of ['checked', 'requests', 'unsupported', 'block_hits']) collected[k] += answer[k];
    collected.scannedEnd = chunkEnd;
    collected.duration_ms = performance.now() - started;
    result = collected;
    render(results);
    if (answer.requests > 0) {
      // what a request took, the pauses after each address taken off
      const ms = Math.max(0, answer.duration_ms - answer.checked * (Number(base.delay_ms) || 0)) / answer.requests;
      pace = { key: JSON.stringify(base.connection), ms: Math.max(0.1, Math.round(ms * 10) / 10) };
    }
    if (answer.aborted) { collected.aborted = true; break; }
    next = chunkEnd + 1;
  } while (validRange && next <= last && !op.stopRequested);
  collected.stopped = !collected.aborted && collected.scannedEnd < last;
  if (collected.aborted) collected.warnings.push(REGISTER_SCAN_WARNINGS.aborted);
  else if (!collected.found.size) collected.warnings.push(REGISTER_SCAN_WARNINGS.nothing);
  else if (collected.block_hits) collected.warnings.push(REGISTER_SCAN_WARNINGS.blocks(collected.block_hits));
  collected.duration_ms = performance.now() - started;
  op.progress(collected.scannedEnd - first + 1, total, collected.stopped
    ? `Angehalten · ${collected.found.size} lesbar` : `Fertig · ${collected.found.size} lesbar`);
  render(results);
  updateEstimate();
  emit(TOPIC.navState, { key: 'finder', text: String(collected.found.size), kind: collected.found.size ? 'ok' : 'warn' });
}

function submit(event) {
  event.preventDefault();
  const { op, message } = ui;
  if (op.running) return;
  let first;
  let last;
  try { first = ui.start.value(); last = ui.end.value(); } catch (e) { message.error(e.message); return; }
  const size = numberOrText(ui.block.value) ?? 100;
  if (!Number.isInteger(size) || size < 1 || size > MAX_STEP) { message.error(`Adressen je Schritt: eine ganze Zahl von 1 bis ${MAX_STEP} angeben.`); return; }
  const base = { connection: connectionRequest(), unit_id: unitId(), function: fnNumber(), delay_ms: numberOrText(ui.delay.value) };
  result = null;
  clearStale(ui.results);
  render(ui.results);
  const started = performance.now();
  op.run(ui.button, message, async () => {
    try {
      await scanAll(op, base, first, last, size, started);
    } catch (error) {
      markStale(ui.results, 'Unvollständig – die Suche brach mit einem Fehler ab. Gezeigt ist, was bis dahin geantwortet hat.');
      throw error;
    }
  }, { estimateMs: paceEstimate(perAddressMs(2) * functions().length) });
}

registerShortcut({
  key: 'r', label: 'R', text: 'Suche starten', view: view.key, where: `${view.number} ${view.title}`,
  run: () => { if (!ui.op.running) ui.button.form.requestSubmit(); },
});
registerShortcut({
  key: 'Escape', label: 'Esc', text: 'Laufende Suche anhalten', view: view.key, where: `${view.number} ${view.title}`,
  run: () => (ui.op.running ? ui.op.stop() : false),
});

function create() {
  ui = {
    message: messageLine(), op: new LongOperation('Register-Finder'), results: h('div', { class: 'results' }),
    estimate: h('p', { class: 'estimate' }),
  };
  const formEl = buildForm();
  formEl.addEventListener('submit', submit);
  onNotation(() => { render(ui.results); ui.presets.replaceWith(ui.presets = presetButtons()); updateEstimate(); });
  on(TOPIC.lastConnect, updateEstimate);
  on(TOPIC.connection, updateEstimate);
  return [viewHeader(view, 'Welche Register antworten? Die Suche geht Adresse für Adresse durch und versucht abgelehnte Adressen als Block von 2 bis 8 Registern.'), formEl, ui.results];
}

export default { ...view, create };
