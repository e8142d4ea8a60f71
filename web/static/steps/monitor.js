// Step 08 Live-Monitor: polls the point list (or its selection) at a chosen interval, one
// poll at a time. Neighbouring points of one unit and function share a read block, so that
// they cost one request. Every value goes into a ten-minute history drawn as small trends
// and as a larger chart of the chosen points; "Aufzeichnen" keeps every poll for a CSV.
import { formatAddress, onNotation } from '../addresses.js';
import { post } from '../api.js';
import { TYPE_COUNTS, functionCode } from '../constants.js';
import { displayNumber, displayValue } from '../decode.js';
import {
  boundCheckbox, boundSelect, download, field, fileNamePart, fill, h, isoDate, messageLine,
} from '../dom.js';
import { selectedPoints } from '../points.js';
import { connectionLabel, connectionRequest, emit, on, setLastValues, state } from '../state.js';
import { TOPIC } from '../topics.js';
import { formStore, targetLine, viewHeader } from '../view.js';

const view = { key: 'monitor', number: '08', title: 'Live-Monitor' };
const form = formStore('monitor', { interval: '2', selectedOnly: false });

const HISTORY_MS = 10 * 60 * 1000;
const HIDDEN_LIMIT_MS = 60 * 1000;
const MAX_GAP = 4;  // registers between two points still read in one block
const INTERVALS = [1, 2, 5, 10, 30, 60].map((s) => ({ value: s, label: `${s} s` }));
const COLOURS = ['#1f6feb', '#d1495b', '#2a9d8f', '#e9a03b', '#6f42c1', '#3d5a80', '#8a6d3b', '#00798c'];

const history = new Map();   // point id → [{ t (ms), v (number) }]
const latest = new Map();    // point id → the last result of that point, with `at` (ms)
const charted = new Set();   // point ids in the large chart
let recording = null;        // { points: [{ id, name, unit }], rows: [{ at (s), values: [text] }], ended }
let running = false;
let timer = 0;
let hiddenSince = 0;
let ui = null;

// The last value of every point that has one, keyed by point id, handed to the meter list.
function handLastValues() {
  const values = {};
  for (const [id, result] of latest) {
    if (!result.ok) continue;
    const p = state.points.find((q) => q.id === id);
    values[id] = typeof result.value === 'number' && p ? Number(numberText(result.value, p)) : result.value;
  }
  setLastValues(values);
}

const logicalCount = (p) => {
  if (p.function === 1 || p.function === 2) return 1;
  if (p.data_type === 'string') return Number(p.length) || 1;
  return TYPE_COUNTS[p.data_type] || 1;
};

// Read blocks: points of one unit and function, ordered by address, join a block while the
// block stays within the limit of one read and the gap to the next point is small.
export function withReadBlocks(points) {
  const groups = new Map();
  for (const p of points) {
    const key = `${p.unit_id}/${p.function}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(p);
  }
  const blockOf = new Map();
  for (const members of groups.values()) {
    const limit = members[0].function <= 2 ? 2000 : 125;
    const sorted = [...members].sort((a, b) => a.address - b.address);
    let block = null;
    for (const p of sorted) {
      const end = p.address + logicalCount(p);
      if (block && p.address <= block.end + MAX_GAP && Math.max(block.end, end) - block.start <= limit) {
        block.end = Math.max(block.end, end);
        block.points.push(p);
      } else {
        block = { start: p.address, end, points: [p] };
      }
      blockOf.set(p.id, block);
    }
  }
  return points.map((p) => {
    const block = blockOf.get(p.id);
    return {
      ...p, read_start: block.start, read_count: block.end - block.start, value_offset: p.address - block.start,
    };
  });
}

function pointsToPoll() {
  const chosen = form.get('selectedOnly') ? selectedPoints() : state.points;
  return chosen.slice(0, 100);
}

function unitText(p) { return p.unit ? ` ${p.unit}` : ''; }

// The shortest text of a polled number: a float32 or float16 as read, in the shortest form
// that reads back as the same value of its type; a scaled value without binary noise
// (2321 × 0.1 gives 232.1, not 232.10000000000002).
export function numberText(value, point) {
  const scaled = Number(point.scale ?? 1) !== 1 || Number(point.offset ?? 0) !== 0;
  if (!scaled && (point.data_type === 'float32' || point.data_type === 'float16')) return displayValue(value, point.data_type);
  return displayNumber(value);
}

function valueText(result, point) {
  if (!result || !result.ok) return '';
  if (typeof result.value === 'number') return `${numberText(result.value, point)}${unitText(point)}`;
  if (typeof result.value === 'boolean') return result.value ? 'EIN' : 'AUS';
  return String(result.value);
}

function ageText(at, now) {
  if (!at) return '';
  const s = Math.max(0, Math.round((now - at) / 1000));
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`;
}

// ---- drawing ----

function prepare(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || Number(canvas.getAttribute('width'));
  const height = canvas.clientHeight || Number(canvas.getAttribute('height'));
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return { ctx, width, height };
}

function range(series) {
  let low = Infinity;
  let high = -Infinity;
  for (const s of series) for (const { v } of s) { low = Math.min(low, v); high = Math.max(high, v); }
  if (!Number.isFinite(low)) return null;
  if (low === high) { low -= 1; high += 1; }
  return { low, high };
}

function drawSpark(canvas, samples) {
  const { ctx, width, height } = prepare(canvas);
  const r = range([samples]);
  if (!r || samples.length < 1) return;
  const now = Date.now();
  // the span of the samples held, at least 10 s, at most the ten minutes kept
  const span = Math.min(HISTORY_MS, Math.max(10000, now - samples[0].t));
  const x = (t) => width - 2 - ((now - t) / span) * (width - 4);
  const y = (v) => height - 2 - ((v - r.low) / (r.high - r.low)) * (height - 4);
  ctx.strokeStyle = '#1f6feb';
  ctx.lineWidth = 1.2;
  ctx.beginPath();
  samples.forEach((s, i) => (i ? ctx.lineTo(x(s.t), y(s.v)) : ctx.moveTo(x(s.t), y(s.v))));
  ctx.stroke();
  const last = samples[samples.length - 1];
  ctx.fillStyle = '#1f6feb';
  ctx.fillRect(x(last.t) - 1.5, y(last.v) - 1.5, 3, 3);
}

function drawChart() {
  if (!ui) return;
  const ids = state.points.filter((p) => charted.has(p.id)).map((p) => p.id);
  ui.chartBox.hidden = ids.length === 0;
  if (!ids.length) return;
  const { ctx, width, height } = prepare(ui.chart);
  const series = ids.map((id) => history.get(id) || []);
  const r = range(series);
  const left = 64;
  const bottom = height - 22;
  const now = Date.now();
  ctx.font = '11px system-ui, sans-serif';
  ctx.fillStyle = '#5b6b7f';
  ctx.strokeStyle = '#e3e8ef';
  ctx.lineWidth = 1;
  for (let i = 0; i <= 4; i++) {
    const yy = 8 + ((bottom - 8) * i) / 4;
    ctx.beginPath(); ctx.moveTo(left, yy); ctx.lineTo(width - 8, yy); ctx.stroke();
    if (r) {
      const value = r.high - ((r.high - r.low) * i) / 4;
      ctx.textAlign = 'right';
      ctx.fillText(String(Number(value.toPrecision(5))), left - 6, yy + 4);
    }
  }
  ctx.textAlign = 'center';
  for (let m = 0; m <= 10; m += 2) {
    const xx = width - 8 - ((width - 8 - left) * m) / 10;
    ctx.fillText(m ? `−${m} min` : 'jetzt', xx, height - 6);
  }
  if (!r) return;
  const x = (t) => width - 8 - ((now - t) / HISTORY_MS) * (width - 8 - left);
  const y = (v) => bottom - ((v - r.low) / (r.high - r.low)) * (bottom - 8);
  series.forEach((samples, i) => {
    ctx.strokeStyle = COLOURS[i % COLOURS.length];
    ctx.lineWidth = 1.6;
    ctx.beginPath();
    samples.forEach((s, j) => (j ? ctx.lineTo(x(s.t), y(s.v)) : ctx.moveTo(x(s.t), y(s.v))));
    ctx.stroke();
  });
  fill(ui.legend, ids.map((id, i) => {
    const p = state.points.find((q) => q.id === id);
    return h('span', { class: 'legend-item' }, h('span', { class: `swatch c${i % COLOURS.length}` }), p ? p.name : id);
  }));
}

// ---- table ----

function render() {
  if (!ui) return;
  const points = pointsToPoll();
  const now = Date.now();
  const rows = points.map((p) => {
    const result = latest.get(p.id);
    const spark = h('canvas', { class: 'spark', width: 120, height: 28, 'aria-hidden': 'true' });
    const chartBox = h('input', {
      type: 'checkbox', checked: charted.has(p.id), 'aria-label': `«${p.name}» im Diagramm zeigen`,
      onchange: (e) => { if (e.target.checked) charted.add(p.id); else charted.delete(p.id); drawChart(); },
    });
    let status = null;
    if (result && !result.ok) status = h('span', { class: 'error' }, result.error);
    else if (result && result.hints && result.hints.length) status = result.hints.map((t) => h('div', { class: 'hint-warn' }, t));
    const row = h('tr', { dataset: { id: p.id }, class: result && !result.ok ? 'failed' : '' },
      h('td', { class: 'sel' }, chartBox),
      h('td', { class: 'name' }, p.name),
      h('td', { class: 'mono nowrap' }, `${functionCode(p.function)} ${formatAddress(p.address, p.function)}`),
      h('td', { class: 'num value' }, h('strong', {}, valueText(result, p))),
      h('td', { class: 'mono muted raw' }, result && result.ok ? result.raw.map((w) => (typeof w === 'boolean' ? (w ? '1' : '0') : String(w))).join(' ') : ''),
      h('td', { class: 'num muted age', dataset: { at: result ? String(result.at) : '' } }, result ? ageText(result.at, now) : ''),
      h('td', { class: 'status' }, status),
      h('td', {}, spark));
    requestAnimationFrame(() => drawSpark(spark, history.get(p.id) || []));
    return row;
  });
  if (!rows.length) {
    rows.push(h('tr', { class: 'empty' }, h('td', { colspan: 8 },
      form.get('selectedOnly') ? 'Keine Datenpunkte ausgewählt.' : 'Noch keine Datenpunkte. Zuerst im Decoder oder in der Zielwertsuche Punkte übernehmen.')));
  }
  ui.tbody.replaceChildren(...rows);
  drawChart();
}

function updateAges() {
  if (!ui) return;
  const now = Date.now();
  for (const cell of ui.tbody.querySelectorAll('td.age')) {
    const at = Number(cell.dataset.at);
    if (at) cell.textContent = ageText(at, now);
  }
}

// ---- polling ----

function remember(points, answer) {
  const at = Date.now();
  const cutoff = at - HISTORY_MS;
  answer.points.forEach((result, i) => {
    const p = points[i];
    if (!p) return;
    latest.set(p.id, { ...result, at: result.ok ? at : (latest.get(p.id) || {}).at });
    if (result.ok && typeof result.value === 'number' && Number.isFinite(result.value)) {
      const samples = history.get(p.id) || [];
      samples.push({ t: at, v: result.value });
      while (samples.length && samples[0].t < cutoff) samples.shift();
      history.set(p.id, samples);
    }
  });
  handLastValues();
  if (recording && !recording.ended) {
    const byId = new Map(answer.points.map((r, i) => [points[i] && points[i].id, r]));
    recording.rows.push({
      at: Number(answer.timestamp),
      values: recording.points.map((p) => {
        const r = byId.get(p.id);
        if (!r || !r.ok) return '';
        if (typeof r.value === 'boolean') return r.value ? '1' : '0';
        return typeof r.value === 'number' ? numberText(r.value, p).replace('.', ',') : String(r.value);
      }),
    });
    updateRecording();
  }
}

async function pollOnce() {
  const points = pointsToPoll();
  if (!points.length) { stop('Keine Datenpunkte zum Abfragen.'); return; }
  const started = Date.now();
  try {
    const answer = await post('/api/poll', { connection: connectionRequest(), points: withReadBlocks(points) }, { timeoutMs: 60000 });
    if (!running) return;
    remember(points, answer);
    const failed = answer.points.filter((r) => !r.ok).length;
    ui.message.info(`Letzte Abfrage ${new Date(answer.timestamp * 1000).toLocaleTimeString('de-CH')} · ${points.length - failed} Werte${failed ? ` · ${failed} Fehler` : ''} · ${Date.now() - started} ms`);
    emit(TOPIC.navState, { key: 'monitor', text: '●', kind: 'ok' });
  } catch (error) {
    if (!running) return;
    ui.message.error(error.message);
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  render();
}

async function loop() {
  if (!running) return;
  const started = Date.now();
  await pollOnce();
  if (!running) return;
  const interval = Number(form.get('interval')) * 1000;
  timer = setTimeout(loop, Math.max(0, interval - (Date.now() - started)));
}

function start() {
  if (running) return;
  running = true;
  ui.toggle.textContent = 'Stopp';
  ui.toggle.classList.remove('primary');
  ui.message.info('Abfrage läuft …');
  loop();
}

function stop(reason) {
  running = false;
  clearTimeout(timer);
  emit(TOPIC.navState, { key: 'monitor', text: '', kind: '' });
  if (!ui) return;
  ui.toggle.textContent = 'Start';
  ui.toggle.classList.add('primary');
  if (reason) ui.message.info(reason);
}

// ---- recording ----

// A spreadsheet runs a cell that starts with = + - @, a tab or a carriage return as a
// formula: such text gets a leading apostrophe. Numbers ("-3,5", "-1e-7") stay as they are.
// Every field in double quotes, as in the meter list.
function csvField(text) {
  let s = String(text);
  if (/^[=+\-@\t\r]/.test(s) && !/^[+-]?\d+([.,]\d+)?([eE][+-]?\d+)?$/.test(s)) s = `'${s}`;
  return `"${s.replace(/"/g, '""')}"`;
}

const two = (n) => String(n).padStart(2, '0');

// Local time with its offset from UTC, to the second: "2026-12-15T10:15:42+01:00".
export function localIso(date) {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:`
    + `${two(date.getMinutes())}:${two(date.getSeconds())}${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
}

const clock = (seconds) => new Date(seconds * 1000).toLocaleTimeString('de-CH');

// "42 Zeilen · 3 Datenpunkte · 10:15:42 – 10:17:05 (1 min 23 s)"
function recordingSummary(r) {
  const n = r.rows.length;
  const points = `${r.points.length} ${r.points.length === 1 ? 'Datenpunkt' : 'Datenpunkte'}`;
  if (!n) return `keine Zeilen · ${points}`;
  const first = r.rows[0].at;
  const last = r.rows[n - 1].at;
  const span = Math.round(last - first);
  const length = span < 60 ? `${span} s` : `${Math.floor(span / 60)} min ${two(span % 60)} s`;
  return `${n} ${n === 1 ? 'Zeile' : 'Zeilen'} · ${points} · ${clock(first)} – ${clock(last)} (${length})`;
}

function updateRecording() {
  const n = recording ? recording.rows.length : 0;
  ui.recordState.textContent = !recording ? ''
    : recording.ended ? `Aufzeichnung beendet: ${recordingSummary(recording)}.`
      : `Aufzeichnung läuft · ${recordingSummary(recording)}`;
  ui.recordState.className = recording && recording.ended ? 'record-state ended' : 'record-state muted';
  ui.saveButton.disabled = n === 0;
}

// Stopping keeps what was recorded for the download until the next recording starts.
function toggleRecording() {
  if (recording && !recording.ended) {
    recording.ended = true;
    ui.recordButton.textContent = 'Neue Aufzeichnung';
    ui.recordButton.setAttribute('aria-pressed', 'false');
  } else {
    recording = { points: pointsToPoll().map((p) => ({ id: p.id, name: p.name, unit: p.unit })), rows: [], ended: false };
    ui.recordButton.textContent = 'Aufzeichnung beenden';
    ui.recordButton.setAttribute('aria-pressed', 'true');
    if (!running) start();
  }
  updateRecording();
}

// The recording as CSV text: ";" between fields, decimal commas, local time with offset.
export function recordingCsv(r) {
  const header = ['Zeit', 'Zeit (s seit 1970)', ...r.points.map((p) => (p.unit ? `${p.name} [${p.unit}]` : p.name))];
  const lines = r.rows.map((row) => [localIso(new Date(row.at * 1000)), row.at.toFixed(3).replace('.', ','), ...row.values]);
  return `\ufeff${[header, ...lines].map((line) => line.map(csvField).join(';')).join('\r\n')}\r\n`;
}

function saveRecording() {
  if (!recording || !recording.rows.length) return;
  download(`aufzeichnung_${fileNamePart(connectionLabel().split(' · ')[0].replace(/:/g, '-'))}_${isoDate()}.csv`, recordingCsv(recording), 'text/csv;charset=utf-8');
}

// ---- visibility ----

document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    hiddenSince = Date.now();
  } else {
    hiddenSince = 0;
  }
});
setInterval(() => {
  if (running && hiddenSince && Date.now() - hiddenSince > HIDDEN_LIMIT_MS) {
    stop('Abfrage angehalten: Die Seite war länger als eine Minute im Hintergrund. Mit «Start» fortsetzen.');
  }
  if (!document.hidden) updateAges();
}, 1000);

function create() {
  const message = messageLine();
  const interval = boundSelect(form, 'interval', INTERVALS);
  const toggle = h('button', { type: 'button', class: 'primary', onclick: () => (running ? stop('Abfrage angehalten.') : start()) }, 'Start');
  const recordButton = h('button', { type: 'button', 'aria-pressed': 'false', onclick: () => toggleRecording() }, 'Aufzeichnen');
  const saveButton = h('button', { type: 'button', disabled: true, onclick: saveRecording }, 'CSV herunterladen');
  const recordState = h('span', { class: 'muted' });
  const tbody = h('tbody');
  const chart = h('canvas', { class: 'chart', width: 960, height: 240, role: 'img', 'aria-label': 'Verlauf der gewählten Datenpunkte' });
  const legend = h('div', { class: 'legend' });
  const chartBox = h('div', { class: 'card chart-box', hidden: true }, h('h3', {}, 'Verlauf (10 min)'), chart, legend);
  const only = boundCheckbox(form, 'selectedOnly', 'Nur ausgewählte Datenpunkte abfragen');
  only.querySelector('input').addEventListener('change', render);
  ui = { message, toggle, recordButton, saveButton, recordState, tbody, chart, legend, chartBox };

  const controls = h('div', { class: 'card' },
    targetLine(),
    h('div', { class: 'form-grid' }, field('Intervall', interval, { hint: 'nächste Abfrage erst nach der Antwort' }), only),
    h('div', { class: 'actions' }, toggle, recordButton, saveButton, recordState, message.el));
  const tableEl = h('table', { class: 'grid monitor', 'aria-label': 'Live-Werte' },
    h('thead', {}, h('tr', {}, ['Diagramm', 'Datenpunkt', 'Adresse', 'Wert', 'Rohwerte', 'Alter', 'Hinweise', 'Trend 10 min']
      .map((t) => h('th', { scope: 'col' }, t)))), tbody);
  on(TOPIC.points, render);
  on(TOPIC.selection, () => { if (form.get('selectedOnly')) render(); });
  onNotation(render);
  render();
  return [viewHeader(view, 'Liest die Datenpunkte fortlaufend; benachbarte Register werden in einer Anfrage gelesen. Fehler einzelner Punkte halten die übrigen nicht an.'),
    controls, h('div', { class: 'table-wrap' }, tableEl), chartBox];
}

export default { ...view, create, show: render };
