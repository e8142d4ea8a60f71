// Step 08 Live-Monitor: polls the point list (or its selection) at a chosen interval, one
// poll at a time per device: every device of the list runs in its own loop, so that a slow
// or silent device does not hold up the others. Neighbouring points of one unit and
// function share a read block, so that they cost one request. Every value goes into a ten-minute history drawn as small trends
// and as a larger chart of the chosen points; "Aufzeichnen" keeps every poll for a CSV.
import { formatAddress, onNotation } from '../addresses.js';
import { post } from '../api.js';
import { TYPE_COUNTS, functionCode } from '../constants.js';
import {
  bitName, displayNumber, displayValue, hasPointTexts, setBits,
} from '../decode.js';
import {
  boundCheckbox, boundSelect, download, field, fileNamePart, fill, h, isoDate, messageLine,
} from '../dom.js';
import {
  deviceConnection, deviceLabel, groupByDevice, pointDevice,
} from '../devices.js';
import { selectedPoints } from '../points.js';
import { registerShortcut } from '../shortcuts.js';
import { connectionLabel, emit, on, setLastValues, state } from '../state.js';
import { TOPIC } from '../topics.js';
import { clearStale, formStore, markStale, targetLine, viewHeader } from '../view.js';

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
// device key → { key, label, timer, rounds, errors, ok, error, at (s), ms, failed, lagMs, due }
const loops = new Map();
let hiddenSince = 0;
let ui = null;

// The last value of every point that has one, keyed by point id, handed to the meter list;
// a round hands on the values of its own points.
const handed = {};
function handLastValues(points) {
  for (const p of points) {
    const result = latest.get(p.id);
    if (!result || !result.ok) continue;
    handed[p.id] = typeof result.value === 'number' ? Number(numberText(result.value, p)) : result.value;
  }
  setLastValues(handed);
}

// Tells the header that devices were asked, at most once a second however many devices
// answer: it then fetches the connection status.
let trafficTimer = 0;
let trafficAt = 0;
function noteTraffic() {
  if (trafficTimer) return;
  const wait = Math.max(0, trafficAt + 1000 - Date.now());
  trafficTimer = setTimeout(() => {
    trafficTimer = 0;
    trafficAt = Date.now();
    emit(TOPIC.deviceTraffic);
  }, wait);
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

// The points to poll, grouped by device, at most 100 of each device; kept until the list,
// the selection or the connection changes (`forgetGroups`), since every round asks for them.
let polled = null;  // { groups, points }
function pollGroups() {
  if (!polled) {
    const chosen = form.get('selectedOnly') ? selectedPoints() : state.points;
    const groups = groupByDevice(chosen).map((g) => ({ ...g, points: g.points.slice(0, 100) }));
    const keyOf = new Map(groups.flatMap((g) => g.points.map((p) => [p.id, g.key])));
    polled = { groups, points: groups.flatMap((g) => g.points), keyOf };
  }
  return polled.groups;
}
const forgetGroups = () => { polled = null; };

// The latest round of the point's device failed as a whole (no answer from the server or the
// device, or every point failed): what its row shows is from an earlier round.
const STALE_VALUES = 'Veraltet – die letzte Abfrage ist fehlgeschlagen. Angezeigt sind die zuletzt gelesenen Werte.';
function roundFailedFor(p) {
  pollGroups();
  const loop = loops.get(polled.keyOf.get(p.id));
  return Boolean(loop && loop.roundFailed);
}
function pointsToPoll() {
  pollGroups();
  return polled.points;
}

// "127.0.0.1:5020 · Unit 1": the device without its transport, for the device column.
function shortDeviceLabel(p) {
  const device = pointDevice(p);
  return `${deviceLabel(device).split(' · ')[0]} · Unit ${device.unit_id}`;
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

// A failed point keeps showing its last value (greyed, see render) beside the error.
function valueText(result, point) {
  if (result && !result.ok && result.previous) return valueText(result.previous, point);
  if (!result || !result.ok) return '';
  if (typeof result.value === 'number') return `${numberText(result.value, point)}${unitText(point)}`;
  if (typeof result.value === 'boolean') return result.value ? 'EIN' : 'AUS';
  return String(result.value);
}

// Bits of a point with named bits that changed at the last polls, kept in view for a while:
// point id → { on: bits that came, off: bits that went, at }.
const BIT_CHANGE_MS = 15000;
const bitChanges = new Map();

function noteBitChanges(p, before, result, at) {
  if (!p.bit_names || !before || !before.ok || !result.ok) return;
  const was = new Set(setBits(p, before.value));
  const now = new Set(setBits(p, result.value));
  const on = [...now].filter((b) => !was.has(b));
  const off = [...was].filter((b) => !now.has(b));
  if (on.length || off.length) bitChanges.set(p.id, { on, off, at });
}

// The meaning of a polled value: its value text, and its set bits by name, a bit that just
// changed marked (one that went struck through).
function pointTexts(result, p, now) {
  if (!result || !result.ok || !hasPointTexts(p)) return null;
  const parts = [];
  const text = p.value_texts && p.value_texts[String(result.value === true ? 1 : result.value === false ? 0 : result.value)];
  if (text) parts.push(h('div', { class: 'value-text' }, text));
  if (p.bit_names && Object.keys(p.bit_names).length) {
    const change = bitChanges.get(p.id);
    const recent = change && now - change.at < BIT_CHANGE_MS ? change : { on: [], off: [] };
    const chips = setBits(p, result.value).map((bit) => h('span', {
      class: ['chip', 'bit', recent.on.includes(bit) && 'changed'], title: `Bit ${bit}${recent.on.includes(bit) ? ' · eben gekommen' : ''}`,
    }, bitName(p, bit)));
    for (const bit of recent.off) {
      chips.push(h('span', { class: 'chip bit changed gone', title: `Bit ${bit} · eben gegangen` }, bitName(p, bit)));
    }
    parts.push(h('div', { class: 'bit-list' }, chips.length ? chips : h('span', { class: 'muted' }, 'kein Bit gesetzt')));
  }
  return parts;
}

function ageText(at, now) {
  if (!at) return '';
  const s = Math.max(0, Math.round((now - at) / 1000));
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`;
}

// ---- drawing ----

// `size`: the canvas's size in CSS pixels when known, so that drawing needs no layout.
function prepare(canvas, size) {
  const ratio = window.devicePixelRatio || 1;
  const width = size ? size.width : canvas.clientWidth || Number(canvas.getAttribute('width'));
  const height = size ? size.height : canvas.clientHeight || Number(canvas.getAttribute('height'));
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

const SPARK = { width: 120, height: 28 };  // as canvas.spark in the style sheet

function drawSpark(canvas, samples) {
  const { ctx, width, height } = prepare(canvas, SPARK);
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

// ---- charts: one per physical unit, a shared time axis, hover values, drag to zoom ----

const CHART = { left: 60, right: 10, top: 18, bottom: 22 };
const chartState = { zoom: null, hoverT: null, drag: null };  // zoom: { from, to } in ms

const two2 = (n) => String(n).padStart(2, '0');
const timeOfDay = (t) => { const d = new Date(t); return `${two2(d.getHours())}:${two2(d.getMinutes())}:${two2(d.getSeconds())}`; };

// The charted points grouped by their unit ("V", "W", … and "" for none), in list order;
// each keeps its colour index over all charted points.
function chartGroups() {
  const groups = new Map();
  state.points.filter((p) => charted.has(p.id)).forEach((p, i) => {
    const unit = p.unit || '';
    if (!groups.has(unit)) groups.set(unit, []);
    groups.get(unit).push({ point: p, colour: i % COLOURS.length });
  });
  return groups;
}

function timeWindow() {
  if (chartState.zoom) return chartState.zoom;
  const now = Date.now();
  return { from: now - HISTORY_MS, to: now };
}

// The sample nearest to time `t`, within the shown window.
function nearest(samples, t, win) {
  let best = null;
  for (const sample of samples) {
    if (sample.t < win.from || sample.t > win.to) continue;
    if (!best || Math.abs(sample.t - t) < Math.abs(best.t - t)) best = sample;
  }
  return best;
}

function drawUnitChart(canvas, unit, members) {
  const { ctx, width, height } = prepare(canvas);
  const win = timeWindow();
  const plotRight = width - CHART.right;
  const bottom = height - CHART.bottom;
  const inWindow = members.map(({ point }) => (history.get(point.id) || []).filter((x) => x.t >= win.from && x.t <= win.to));
  const r = range(inWindow);
  ctx.font = '11px system-ui, sans-serif';
  // tick labels with as many decimals as the tick step needs, the plot left of the widest
  const step = r ? (r.high - r.low) / 3 : 1;
  const decimals = Math.min(6, Math.max(0, 1 - Math.floor(Math.log10(step))));
  const ticks = r ? [0, 1, 2, 3].map((i) => (r.high - step * i).toFixed(decimals)) : [];
  const left = Math.max(CHART.left, ...ticks.map((t) => ctx.measureText(t).width + 12));
  const x = (t) => left + ((t - win.from) / (win.to - win.from)) * (plotRight - left);
  ctx.fillStyle = '#5b6b7f';
  ctx.strokeStyle = '#e3e8ef';
  ctx.lineWidth = 1;
  ctx.textAlign = 'left';
  ctx.fillText(unit || 'ohne Einheit', 4, 11);
  for (let i = 0; i <= 3; i++) {
    const yy = CHART.top + ((bottom - CHART.top) * i) / 3;
    ctx.beginPath(); ctx.moveTo(left, yy); ctx.lineTo(plotRight, yy); ctx.stroke();
    if (r) {
      ctx.textAlign = 'right';
      ctx.fillText(ticks[i], left - 6, yy + 4);
    }
  }
  ctx.textAlign = 'center';
  for (let i = 0; i <= 4; i++) {
    const t = win.from + ((win.to - win.from) * i) / 4;
    const label = chartState.zoom ? timeOfDay(t) : i === 4 ? 'jetzt' : `−${displayNumber(((win.to - t) / 60000))} min`;
    ctx.fillText(label, Math.min(Math.max(x(t), left + 20), plotRight - 20), height - 6);
  }
  canvas.dataset.left = String(left);
  if (!r) return;
  const y = (v) => bottom - ((v - r.low) / (r.high - r.low)) * (bottom - CHART.top);
  ctx.save();
  ctx.beginPath(); ctx.rect(left, CHART.top - 2, plotRight - left, bottom - CHART.top + 4); ctx.clip();
  members.forEach(({ colour }, i) => {
    ctx.strokeStyle = COLOURS[colour];
    ctx.lineWidth = 1.6;
    ctx.beginPath();
    inWindow[i].forEach((sample, j) => (j ? ctx.lineTo(x(sample.t), y(sample.v)) : ctx.moveTo(x(sample.t), y(sample.v))));
    ctx.stroke();
  });
  ctx.restore();
  // the time range being dragged out
  if (chartState.drag) {
    const [a, b] = [chartState.drag.from, chartState.drag.to].sort((p, q) => p - q);
    ctx.fillStyle = 'rgba(31, 111, 235, .12)';
    ctx.fillRect(x(a), CHART.top, x(b) - x(a), bottom - CHART.top);
  }
  // hover: the line at the pointer's time and the values there
  if (chartState.hoverT !== null && !chartState.drag) {
    const t = chartState.hoverT;
    const hits = members.map(({ point, colour }, i) => ({ point, colour, sample: nearest(inWindow[i], t, win) })).filter((hit) => hit.sample);
    if (!hits.length) return;
    const at = hits[0].sample.t;
    ctx.strokeStyle = '#8896a8';
    ctx.beginPath(); ctx.moveTo(x(at), CHART.top); ctx.lineTo(x(at), bottom); ctx.stroke();
    const lines = [timeOfDay(at), ...hits.map(({ point, sample }) => `${point.name}: ${numberText(sample.v, point)}${unitText(point)}`)];
    for (const { colour, sample } of hits) {
      ctx.fillStyle = COLOURS[colour];
      ctx.beginPath(); ctx.arc(x(sample.t), y(sample.v), 3, 0, 2 * Math.PI); ctx.fill();
    }
    const boxWidth = Math.max(...lines.map((l) => ctx.measureText(l).width)) + 16;
    const boxHeight = lines.length * 15 + 8;
    const bx = x(at) + 10 + boxWidth > plotRight ? x(at) - 10 - boxWidth : x(at) + 10;
    const by = CHART.top + 2;
    ctx.fillStyle = 'rgba(255, 255, 255, .94)';
    ctx.strokeStyle = '#c6d0dc';
    ctx.fillRect(bx, by, boxWidth, boxHeight);
    ctx.strokeRect(bx + .5, by + .5, boxWidth - 1, boxHeight - 1);
    ctx.textAlign = 'left';
    lines.forEach((line, i) => {
      ctx.fillStyle = i === 0 ? '#5b6b7f' : COLOURS[hits[i - 1].colour];
      ctx.fillText(line, bx + 8, by + 15 + i * 15);
    });
  }
}

// The time at a pointer position over a chart.
function timeAt(canvas, event) {
  const rect = canvas.getBoundingClientRect();
  const win = timeWindow();
  const plotRight = rect.width - CHART.right;
  const left = Number(canvas.dataset.left) || CHART.left;
  const fraction = (event.clientX - rect.left - left) / (plotRight - left);
  return win.from + Math.min(1, Math.max(0, fraction)) * (win.to - win.from);
}

function chartCanvas(unit) {
  const canvas = h('canvas', { class: 'chart unit-chart', role: 'img', 'aria-label': `Verlauf ${unit || 'ohne Einheit'}`, dataset: { unit } });
  canvas.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const t = timeAt(canvas, event);
    chartState.drag = { from: t, to: t, x: event.clientX };
    event.preventDefault();
  });
  canvas.addEventListener('mousemove', (event) => {
    const t = timeAt(canvas, event);
    chartState.hoverT = t;
    if (chartState.drag) chartState.drag.to = t;
    drawChart();
  });
  canvas.addEventListener('mouseleave', () => { chartState.hoverT = null; if (!chartState.drag) drawChart(); });
  canvas.addEventListener('dblclick', () => { chartState.zoom = null; chartState.drag = null; drawChart(); });
  return canvas;
}

// A drag ends wherever the pointer is let go: wider than a few pixels, it zooms to its range.
window.addEventListener('mouseup', (event) => {
  const drag = chartState.drag;
  if (!drag) return;
  chartState.drag = null;
  const [from, to] = [drag.from, drag.to].sort((a, b) => a - b);
  if (Math.abs(event.clientX - drag.x) > 6 && to - from >= 1000) chartState.zoom = { from, to };
  drawChart();
});

function drawChart() {
  if (!ui) return;
  const groups = chartGroups();
  ui.chartBox.hidden = groups.size === 0;
  ui.zoomNote.textContent = chartState.zoom
    ? `Ausschnitt ${timeOfDay(chartState.zoom.from)} – ${timeOfDay(chartState.zoom.to)} · Doppelklick zeigt wieder die letzten 10 min`
    : 'Ziehen vergrössert einen Zeitbereich · Doppelklick setzt zurück';
  ui.zoomReset.hidden = !chartState.zoom;
  const key = [...groups].map(([unit, members]) => `${unit}:${members.map((m) => m.point.id).join(',')}`).join('|');
  if (ui.chartKey !== key) {
    ui.chartKey = key;
    ui.canvases = new Map();
    fill(ui.charts, [...groups].map(([unit, members]) => {
      const canvas = chartCanvas(unit);
      ui.canvases.set(unit, canvas);
      return h('div', { class: 'unit-chart-box' }, canvas,
        h('div', { class: 'legend' }, members.map(({ point, colour }) => h('span', { class: 'legend-item' },
          h('span', { class: `swatch c${colour}` }), point.name))));
    }));
  }
  for (const [unit, members] of groups) drawUnitChart(ui.canvases.get(unit), unit, members);
}

// ---- table ----

const HEADINGS = ['Diagramm', 'Datenpunkt', 'Adresse', 'Wert', 'Rohwerte', 'Alter', 'Hinweise', 'Trend 10 min'];

// One row of the value table; with several devices the device is the third column.
function rowOf(p, now, several) {
  const spark = h('canvas', { class: 'spark', width: 120, height: 28, 'aria-hidden': 'true' });
  const chartBox = h('input', {
    type: 'checkbox', checked: charted.has(p.id), 'aria-label': `«${p.name}» im Diagramm zeigen`,
    onchange: (e) => { if (e.target.checked) charted.add(p.id); else charted.delete(p.id); drawChart(); },
  });
  const cells = {
    value: h('td', { class: 'num value' }), raw: h('td', { class: 'mono muted raw' }),
    age: h('td', { class: 'num muted age' }), status: h('td', { class: 'status' }),
  };
  const row = h('tr', { dataset: { id: p.id } },
    h('td', { class: 'sel' }, chartBox),
    h('td', { class: 'name' }, p.name),
    several ? h('td', { class: 'nowrap device', title: deviceLabel(pointDevice(p)) }, shortDeviceLabel(p)) : null,
    h('td', { class: 'mono nowrap' }, `${functionCode(p.function)} ${formatAddress(p.address, p.function)}`),
    cells.value, cells.raw, cells.age, cells.status,
    h('td', {}, spark));
  const entry = { point: p, row, cells, spark };
  fillRow(entry, now);
  return entry;
}

// The row's result cells from the point's last result; its trend only while it is in view.
function fillRow(entry, now) {
  const { point: p, row, cells } = entry;
  const result = latest.get(p.id);
  const stale = roundFailedFor(p) || (result && !result.ok);
  row.className = [result && !result.ok && 'failed', result && stale && 'stale'].filter(Boolean).join(' ');
  cells.value.title = stale && result ? 'veraltet' : '';
  cells.value.replaceChildren(stale ? valueText(result, p) : h('strong', {}, valueText(result, p)),
    ...(pointTexts(result, p, now) || []));
  cells.raw.textContent = rawText(result && result.ok ? result : result && result.previous);
  cells.age.dataset.at = result ? String(result.at) : '';
  cells.age.textContent = result ? ageText(result.at, now) : '';
  let status = null;
  if (result && !result.ok) status = h('span', { class: 'error' }, result.error);
  else if (result && result.hints && result.hints.length) status = result.hints.map((t) => h('div', { class: 'hint-warn' }, t));
  cells.status.replaceChildren(...(status ? [status].flat() : []));
  if (inView.has(p.id)) drawSpark(entry.spark, history.get(p.id) || []);
}

// Rows in view: a long list (a site of 1000 points) draws only the trends one can see.
const inView = new Set();
const rowWatch = typeof IntersectionObserver === 'function' ? new IntersectionObserver((seen) => {
  for (const { target, isIntersecting } of seen) {
    const { id } = target.dataset;
    if (!isIntersecting) { inView.delete(id); continue; }
    inView.add(id);
    const entry = ui && ui.rows && ui.rows.get(id);
    if (!entry) continue;
    if (outdated.delete(id)) fillRow(entry, Date.now());
    else drawSpark(entry.spark, history.get(id) || []);
  }
}) : null;

function render() {
  if (!ui) return;
  const points = pointsToPoll();
  const now = Date.now();
  const several = pollGroups().length > 1;
  const headings = several ? [...HEADINGS.slice(0, 2), 'Gerät', ...HEADINGS.slice(2)] : HEADINGS;
  ui.thead.replaceChildren(h('tr', {}, headings.map((t) => h('th', { scope: 'col' }, t))));
  const entries = points.map((p) => rowOf(p, now, several));
  ui.rows = new Map(entries.map((e) => [e.point.id, e]));
  ui.several = several;
  const rows = entries.map((e) => e.row);
  if (rowWatch) {
    rowWatch.disconnect();
    inView.clear();
    outdated.clear();
    for (const row of rows) rowWatch.observe(row);
  } else {
    for (const e of entries) inView.add(e.point.id);
  }
  if (!rows.length) {
    rows.push(h('tr', { class: 'empty' }, h('td', { colspan: headings.length },
      form.get('selectedOnly') ? 'Keine Datenpunkte ausgewählt.' : 'Noch keine Datenpunkte. Zuerst im Decoder oder in der Zielwertsuche Punkte übernehmen.')));
  }
  ui.tbody.replaceChildren(...rows);
  renderDevices();
  drawChart();
}

// After one device's round only its rows are filled anew, at most four times a second
// together with the rows of every other device that answered meanwhile; rows out of view
// are filled once they come into view.
const pending = new Set();
const outdated = new Set();
let flushTimer = 0;
let flushedAt = 0;
function renderRows(points) {
  if (!ui || !ui.rows) return;
  for (const p of points) pending.add(p.id);
  if (flushTimer) return;
  flushTimer = setTimeout(() => requestAnimationFrame(flushRows), Math.max(0, flushedAt + 250 - Date.now()));
}

function flushRows() {
  flushTimer = 0;
  flushedAt = Date.now();
  if (!ui || !ui.rows) return;
  const now = Date.now();
  for (const id of pending) {
    const entry = ui.rows.get(id);
    if (!entry || !entry.row.isConnected) { pending.clear(); render(); return; }
    if (rowWatch && !inView.has(id)) { outdated.add(id); continue; }
    fillRow(entry, now);
  }
  pending.clear();
  renderDevices();
  drawChart();
}

// The state of every device's loop: rounds, last answer, its time and the worst delay of a
// round behind the interval. Shown when more than one device is polled.
function renderDevices() {
  if (!ui) return;
  const groups = pollGroups();
  ui.deviceBox.hidden = groups.length < 2;
  if (groups.length < 2) return;
  fill(ui.deviceBody, groups.map((g) => {
    const loop = loops.get(g.key);
    let status = h('span', { class: 'chip' }, running ? 'wartet auf Antwort' : 'angehalten');
    if (loop && loop.rounds + loop.errors > 0) {
      status = loop.ok
        ? h('span', { class: `chip ${loop.failed ? 'warn' : 'ok'}` }, loop.failed ? `${loop.failed} Fehler` : 'in Ordnung')
        : h('span', { class: 'chip error', title: loop.error }, loop.error);
    }
    return h('tr', { dataset: { device: g.key, rounds: String(loop ? loop.rounds : 0), lagMs: String(loop ? loop.lagMs : 0) } },
      h('td', { class: 'nowrap' }, h('strong', {}, g.label)),
      h('td', { class: 'num' }, String(g.points.length)),
      h('td', { class: 'status' }, status),
      h('td', { class: 'num' }, String(loop ? loop.rounds : 0)),
      h('td', { class: 'nowrap' }, loop && loop.at ? new Date(loop.at * 1000).toLocaleTimeString('de-CH') : '–'),
      h('td', { class: 'num' }, loop && loop.ms !== undefined ? `${loop.ms} ms` : '–'),
      h('td', { class: 'num' }, loop && loop.lagMs ? `${displayNumber(Math.round(loop.lagMs / 100) / 10)} s` : '–'));
  }));
}

function updateAges() {
  if (!ui) return;
  const now = Date.now();
  if (!ui.rows) return;
  for (const id of inView) {
    const entry = ui.rows.get(id);
    const at = entry && Number(entry.cells.age.dataset.at);
    if (at) entry.cells.age.textContent = ageText(at, now);
  }
}

// ---- polling ----

function remember(points, answer) {
  const at = Date.now();
  const cutoff = at - HISTORY_MS;
  answer.points.forEach((result, i) => {
    const p = points[i];
    if (!p) return;
    const before = latest.get(p.id) || {};
    noteBitChanges(p, before, result, at);
    const previous = before.ok ? before : before.previous;
    latest.set(p.id, { ...result, at: result.ok ? at : before.at, previous: result.ok ? undefined : previous });
    if (result.ok && typeof result.value === 'number' && Number.isFinite(result.value)) {
      const samples = history.get(p.id) || [];
      samples.push({ t: at, v: result.value });
      while (samples.length && samples[0].t < cutoff) samples.shift();
      history.set(p.id, samples);
    }
  });
  handLastValues(points);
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

// One round of one device: its points in one request to /api/poll. Returns false when the
// device has no points left to poll.
async function pollDevice(loop) {
  const points = (pollGroups().find((g) => g.key === loop.key) || { points: [] }).points;
  if (!points.length) return false;
  const device = pointDevice(points[0]);
  loop.label = deviceLabel(device);
  const started = Date.now();
  const sent = withReadBlocks(points).map(({ device: _own, ...p }) => p);
  try {
    const answer = await post('/api/poll', { connection: deviceConnection(device), points: sent }, { timeoutMs: 60000 });
    if (!current(loop)) return true;
    remember(points, answer);
    const failed = answer.points.filter((r) => !r.ok).length;
    Object.assign(loop, {
      rounds: loop.rounds + 1, ok: true, error: '', at: answer.timestamp, ms: Date.now() - started,
      failed, points: points.length, roundFailed: failed === points.length,
      firstError: failed ? (answer.points.find((r) => !r.ok) || {}).error : '',
    });
  } catch (error) {
    if (!current(loop)) return true;
    Object.assign(loop, { errors: loop.errors + 1, ok: false, error: error.message, ms: Date.now() - started, roundFailed: true });
  } finally {
    noteTraffic();
  }
  showRound();
  showRoundState();
  renderRows(points);
  return true;
}

// The mark in the navigation: «!» while a device's rounds fail, else how the rounds went.
function markNavigation() {
  const all = [...loops.values()].filter((l) => l.rounds + l.errors > 0);
  if (!all.length) return;
  const mark = all.some((l) => l.roundFailed) ? { text: '!', kind: 'error' }
    : { text: '●', kind: all.some((l) => l.failed) ? 'warn' : 'ok' };
  const key = `${mark.text}${mark.kind}`;
  if (navMarked === key) return;
  navMarked = key;
  emit(TOPIC.navState, { key: 'monitor', ...mark });
}

// A round longer than the interval: the next one starts only after the answer, so values
// come less often than chosen.
function showRoundNote() {
  const interval = Number(form.get('interval'));
  const slow = [...loops.values()].filter((l) => l.ms > interval * 1000);
  ui.roundNote.textContent = !slow.length ? ''
    : loops.size === 1 ? `Eine Abfragerunde dauert ${slow[0].ms} ms, länger als das Intervall von ${interval} s – die Werte kommen seltener als eingestellt.`
      : `Bei ${slow.map((l) => l.label).join(', ')} dauert eine Abfragerunde länger als das Intervall von ${interval} s – die Werte kommen seltener als eingestellt.`;
}

// The table marked as out of date while rounds fail, with the offer to try again at once
// instead of waiting for the next round or the end of the pause after failed connects.
function showRoundState() {
  if (!ui) return;
  const failing = running && [...loops.values()].some((l) => l.roundFailed);
  if (failing) markStale(ui.tableWrap, STALE_VALUES);
  else clearStale(ui.tableWrap);
  ui.retry.hidden = !failing;
}

// Lifts the pause after failed connects of every failing device, then polls them at once.
async function retryNow() {
  ui.retry.disabled = true;
  try {
    const failing = [...loops.values()].filter((l) => l.roundFailed);
    for (const loop of failing) {
      const g = pollGroups().find((group) => group.key === loop.key);
      if (!g || !g.points.length) continue;
      await post('/api/connections/retry', { connection: deviceConnection(pointDevice(g.points[0])) }, { timeoutMs: 30000 });
    }
  } catch (error) {
    ui.message.error(error.message);
    return;
  } finally {
    ui.retry.disabled = false;
  }
  pollNow();
}

// The next round of every device at once.
function pollNow() {
  if (!running) return;
  for (const loop of loops.values()) {
    if (loop.busy) continue;  // its round is on the way
    clearTimeout(loop.timer);
    loop.due = 0;
    runLoop(loop);
  }
}

function rawText(result) {
  if (!result || !result.raw) return '';
  return result.raw.map((w) => (typeof w === 'boolean' ? (w ? '1' : '0') : String(w))).join(' ');
}

const current = (loop) => running && loops.get(loop.key) === loop;
let navMarked = '';  // the mark last set in the navigation

// The line under the buttons: the one device's last round as before, or a count of devices.
function showRound() {
  const all = [...loops.values()];
  markNavigation();
  showRoundNote();
  if (all.length === 1) {
    const [loop] = all;
    if (!loop.ok) { ui.message.error(loop.error); return; }
    const text = `Letzte Abfrage ${new Date(loop.at * 1000).toLocaleTimeString('de-CH')} · ${loop.points - loop.failed} ${loop.points - loop.failed === 1 ? 'Wert' : 'Werte'}${loop.failed ? ` · ${loop.failed} Fehler` : ''} · Abfragerunde ${loop.ms} ms`;
    if (loop.roundFailed) ui.message.error(`${text} · kein Wert gelesen: ${loop.firstError}`);
    else ui.message.info(text);
    return;
  }
  const failing = all.filter((l) => l.rounds + l.errors > 0 && !l.ok).length;
  const text = `${all.length} Geräte werden abgefragt${failing ? ` · ${failing} ohne Antwort` : ''}`;
  if (failing) ui.message.error(text); else ui.message.info(text);
}

// A device's loop: the next round is due one interval after the start of the last; a round
// that answers later than that starts the next one at once, and the delay is kept.
async function runLoop(loop) {
  if (!current(loop)) return;
  const started = Date.now();
  if (loop.due) loop.lagMs = Math.max(loop.lagMs, started - loop.due);
  loop.busy = true;
  const more = await pollDevice(loop);
  loop.busy = false;
  if (!current(loop)) return;
  if (!more) {
    loops.delete(loop.key);
    if (!loops.size) stop('Keine Datenpunkte zum Abfragen.');
    else renderDevices();
    return;
  }
  const interval = Number(form.get('interval')) * 1000;
  loop.due = started + interval;
  loop.timer = setTimeout(() => runLoop(loop), Math.max(0, loop.due - Date.now()));
}

// Starts a loop for every device of the points that has none.
function syncLoops() {
  if (!running) return;
  const groups = pollGroups();
  if (!groups.length && !loops.size) { stop('Keine Datenpunkte zum Abfragen.'); return; }
  for (const g of groups) {
    if (loops.has(g.key)) continue;
    const loop = { key: g.key, label: g.label, timer: 0, rounds: 0, errors: 0, ok: true, error: '', lagMs: 0, due: 0 };
    loops.set(g.key, loop);
    runLoop(loop);
  }
}

function start() {
  if (running) return;
  running = true;
  ui.toggle.textContent = 'Stopp';
  ui.toggle.classList.remove('primary');
  ui.message.info('Abfrage läuft …');
  syncLoops();
  renderDevices();
}

function stop(reason) {
  running = false;
  for (const loop of loops.values()) clearTimeout(loop.timer);
  loops.clear();
  navMarked = '';
  showRoundState();
  if (ui) ui.roundNote.textContent = '';
  emit(TOPIC.navState, { key: 'monitor', text: '', kind: '' });
  if (!ui) return;
  ui.toggle.textContent = 'Start';
  ui.toggle.classList.add('primary');
  if (reason) ui.message.info(reason);
  renderDevices();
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

let toggleButton = null;
registerShortcut({
  key: 'p', label: 'P', text: 'Abfrage starten oder anhalten', view: view.key, where: `${view.number} ${view.title}`,
  run: () => toggleButton?.click(),
});

function create() {
  const message = messageLine();
  const interval = boundSelect(form, 'interval', INTERVALS);
  const toggle = h('button', { type: 'button', class: 'primary', onclick: () => (running ? stop('Abfrage angehalten.') : start()) }, 'Start');
  toggleButton = toggle;
  const recordButton = h('button', { type: 'button', 'aria-pressed': 'false', onclick: () => toggleRecording() }, 'Aufzeichnen');
  const saveButton = h('button', { type: 'button', disabled: true, onclick: saveRecording }, 'CSV herunterladen');
  const recordState = h('span', { class: 'muted' });
  const tbody = h('tbody');
  const thead = h('thead');
  const deviceBody = h('tbody');
  const deviceBox = h('div', { class: 'table-wrap devices-box', hidden: true },
    h('table', { class: 'grid compact monitor-devices', 'aria-label': 'Geräte' },
      h('thead', {}, h('tr', {}, ['Gerät', 'Datenpunkte', 'Zustand', 'Runden', 'Letzte Antwort', 'Dauer', 'Grösster Verzug']
        .map((t) => h('th', { scope: 'col' }, t)))), deviceBody));
  const charts = h('div', { class: 'unit-charts' });
  const zoomNote = h('span', { class: 'muted small zoom-note' });
  const zoomReset = h('button', { type: 'button', class: 'small', hidden: true, onclick: () => { chartState.zoom = null; drawChart(); } }, 'Ganze 10 min');
  const chartBox = h('div', { class: 'card chart-box', hidden: true },
    h('div', { class: 'chart-head' }, h('h3', {}, 'Verlauf (10 min) · eine Achse je Einheit'), zoomNote, zoomReset), charts);
  const only = boundCheckbox(form, 'selectedOnly', 'Nur ausgewählte Datenpunkte abfragen');
  only.querySelector('input').addEventListener('change', () => { forgetGroups(); render(); syncLoops(); });
  const roundNote = h('p', { class: 'hint-warn', role: 'status' });
  const retry = h('button', { type: 'button', hidden: true, onclick: retryNow }, 'Jetzt erneut versuchen');
  ui = { message, roundNote, toggle, retry, recordButton, saveButton, recordState, tbody, thead, deviceBody, deviceBox, rows: null, several: false, charts, zoomNote, zoomReset, chartBox, chartKey: null, canvases: new Map() };

  const controls = h('div', { class: 'card' },
    targetLine(),
    h('div', { class: 'form-grid' }, field('Intervall', interval, { hint: 'nächste Abfrage erst nach der Antwort' }), only),
    h('div', { class: 'actions' }, toggle, retry, recordButton, saveButton, recordState, message.el), roundNote);
  const tableEl = h('table', { class: 'grid monitor', 'aria-label': 'Live-Werte' }, thead, tbody);
  ui.tableWrap = h('div', { class: 'table-wrap' }, tableEl);
  on(TOPIC.disconnected, () => { if (running) stop('Verbindung getrennt · Abfrage angehalten. Mit «Start» wieder abfragen.'); });
  on(TOPIC.retried, pollNow);
  const changed = () => { forgetGroups(); render(); syncLoops(); };
  on(TOPIC.points, changed);
  on(TOPIC.connection, changed);
  on(TOPIC.unitId, changed);
  on(TOPIC.lastConnect, changed);
  on(TOPIC.selection, () => { if (form.get('selectedOnly')) changed(); });
  onNotation(render);
  render();
  return [viewHeader(view, 'Liest die Datenpunkte fortlaufend; benachbarte Register werden in einer Anfrage gelesen. Fehler einzelner Punkte halten die übrigen nicht an.'),
    controls, deviceBox, ui.tableWrap, chartBox];
}

export default { ...view, create, show: render };
