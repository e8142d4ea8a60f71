// The fault finder card «Warum antwortet das Gerät nicht?»: runs the server's checks one by
// one (progress, Stopp, at most a minute in all) on the current connection, unit and read,
// shows the findings best first with their evidence, and takes a fix over with one click.
// The decoder (step 04) shows it after a failed read, step 01 after a failed test.
import { formatAddress } from './addresses.js';
import { post } from './api.js';
import {
  FAULT_CAUSES, FAULT_CHECKS, FAULT_FINDER_BUDGET_MS, functionCode, functionName, isSerialTransport, transportLabel,
} from './constants.js';
import { fill, h, messageLine } from './dom.js';
import { LongOperation } from './operation.js';
import { connectionRequest, emit, set, setConnection, state, unitId } from './state.js';
import { TOPIC } from './topics.js';

// Fix keys that belong to the connection; the rest (function, address, count) to the read.
const CONNECTION_KEYS = ['transport', 'timeout_ms', 'wait_ms', 'baudrate', 'data_format', 'close_after_request',
  'keep_idle_s', 'echo'];
// Checks after whose finding the others have nothing left to tell.
const FINAL_CAUSES = ['port_closed', 'single_client'];

function fixPart(key, value, fix) {
  switch (key) {
    case 'transport': return transportLabel(value);
    case 'unit_id': return `Unit-ID ${value}`;
    case 'function': return `${functionCode(value)} ${functionName(value)}`;
    case 'address': return `Adresse ${formatAddress(value, fix.function ?? 3)}`;
    case 'count': return `Anzahl ${value}`;
    case 'timeout_ms': return `Timeout ${value} ms`;
    case 'wait_ms': return `Pause ${value} ms`;
    case 'baudrate': return `${value} Baud`;
    case 'data_format': return `Datenformat ${value}`;
    case 'close_after_request': return 'nach jeder Abfrage trennen';
    case 'keep_idle_s': return value ? `Verbindung ${value} s offen halten` : 'Verbindung nicht offen halten';
    case 'echo': return 'Echo unterdrücken';
    default: return `${key} ${value}`;
  }
}

// "Unit-ID 3 · Timeout 1150 ms": what a fix changes, in words.
export function fixText(fix) {
  return Object.entries(fix).map(([key, value]) => fixPart(key, value, fix)).join(' · ');
}

// Takes `fix` over: connection fields into the stored connection, the unit id into the
// stored unit; then `applyRead` gets the read's own fields (maybe none) to read again.
function applyFix(fix, applyRead) {
  const connection = {};
  const read = {};
  for (const [key, value] of Object.entries(fix)) {
    if (CONNECTION_KEYS.includes(key)) connection[key] = typeof value === 'boolean' ? value : String(value);
    else if (key === 'unit_id') set('unit_id', String(value));
    else read[key] = value;
  }
  if (Object.keys(connection).length) setConnection(connection);
  if (applyRead) applyRead(read);
}

const rank = (finding) => {
  const at = FAULT_CAUSES.indexOf(finding.cause);
  return at < 0 ? FAULT_CAUSES.length : at;
};

function frameLine(frame) {
  const parts = [`${frame.direction} ${frame.hex || '–'}`];
  if (frame.latency_ms !== null && frame.latency_ms !== undefined) parts.push(`${frame.latency_ms} ms`);
  if (frame.error) parts.push(frame.error);
  return parts.join(' · ');
}

function evidenceList(evidence) {
  return h('details', { class: 'evidence' },
    h('summary', {}, `Belege (${evidence.length} ${evidence.length === 1 ? 'Schritt' : 'Schritte'})`),
    h('ol', {}, evidence.map((step) => h('li', {},
      h('span', { class: 'step' }, step.step), ' – ', h('span', {}, step.result),
      step.frames && step.frames.length
        ? h('pre', { class: 'frames mono' }, step.frames.map(frameLine).join('\n')) : null))));
}

function findingItem(finding, index, onApply) {
  const fix = finding.fix && Object.keys(finding.fix).length ? finding.fix : null;
  const message = messageLine();
  const button = fix ? h('button', {
    type: 'button', class: index === 0 ? 'primary' : '',
    onclick: () => { onApply(fix); message.ok(`Übernommen: ${fixText(fix)}.`); },
  }, `Übernehmen: ${fixText(fix)}`) : null;
  return h('li', { class: ['finding', index === 0 && 'top', finding.cause === 'none_found' && 'none'] },
    h('h4', {}, finding.title || finding.cause),
    h('p', {}, finding.text),
    button ? h('div', { class: 'actions' }, button, message.el) : null,
    finding.evidence && finding.evidence.length ? evidenceList(finding.evidence) : null);
}

// The checks that apply to the current transport.
function applicableChecks() {
  const serial = isSerialTransport(state.connection.transport);
  return FAULT_CHECKS.filter((c) => c.serial === null || c.serial === serial);
}

async function runChecks(op, read) {
  const checks = applicableChecks();
  const started = performance.now();
  const findings = [];
  for (let i = 0; i < checks.length && !op.stopRequested; i += 1) {
    const left = FAULT_FINDER_BUDGET_MS - (performance.now() - started);
    if (left < 1000) break;
    op.progress(i, checks.length, `Prüfung ${i + 1} von ${checks.length}: ${checks[i].label} …`);
    let answer;
    try {
      answer = await post('/api/diagnose', {
        connection: connectionRequest(), unit_id: unitId(), ...read, checks: [checks[i].key], budget_ms: Math.floor(left),
      }, { timeoutMs: left + 15000 });
    } finally {
      emit(TOPIC.deviceTraffic);
    }
    findings.push(...answer.findings.filter((f) => f.cause !== 'none_found'));
    if (findings.some((f) => FINAL_CAUSES.includes(f.cause))) break;
    if (i === checks.length - 1 && !findings.length) findings.push(...answer.findings);
  }
  op.progress(checks.length, checks.length, op.stopRequested ? 'Angehalten.' : 'Fertig.');
  return findings.sort((a, b) => rank(a) - rank(b));
}

// The card. `read()` gives { function, address, count } of the read under test; `applyRead`
// takes the read's fields of a fix over. `reveal()` shows the card, `hide()` hides it.
export function faultFinderCard({ read, applyRead, hidden = true, heading = 'h3' }) {
  const message = messageLine();
  const op = new LongOperation('Fehlersuche');
  const button = h('button', { type: 'button', class: 'primary' }, 'Fehlersuche starten');
  const results = h('div', { class: 'findings-box' });
  const onApply = (fix) => applyFix(fix, applyRead);
  button.addEventListener('click', async () => {
    fill(results);
    const findings = await op.run(button, message, (o) => runChecks(o, read()));
    if (!findings) return;
    if (!findings.length) {
      fill(results, h('p', { class: 'muted' }, 'Angehalten, bevor eine Ursache gefunden wurde.'));
      return;
    }
    fill(results, h('ol', { class: 'findings', 'aria-label': 'Befunde, wahrscheinlichste zuerst' },
      findings.map((f, i) => findingItem(f, i, onApply))));
  });
  const card = h('section', { class: 'card fault-finder', hidden },
    h(heading, {}, 'Warum antwortet das Gerät nicht?'),
    h('p', { class: 'hint' }, 'Prüft der Reihe nach Port, Verbindungsplatz, Rahmenart, Unit-ID, Funktionscode, Adresse, '
      + 'Blockgrösse und Zeitverhalten (seriell: Baudrate, Datenformat und Echo) – höchstens eine Minute, nur lesend, '
      + 'nur zu diesem Gerät.'),
    h('div', { class: 'actions' }, button, message.el), op.el, results);
  return { el: card, reveal() { card.hidden = false; }, hide() { if (!op.running) card.hidden = true; } };
}
