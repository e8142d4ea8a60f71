// Verkehr: the Modbus frames of the current connection as the server recorded them (the last
// 500 per connection), newest at the bottom, each decoded beside its hex (function, address,
// count, values); a filter by unit, function and outcome; pause, clear and a text export.
// Above them the connection's communication statistics (counts by outcome, response times),
// which can be started over. The view asks for new frames and the statistics once a second
// while it is shown; a pause stops the frames only.
import { get, post } from '../api.js';
import { isAsciiTransport, isSerialTransport, spanText, statisticsFigures } from '../constants.js';
import { download, fileNamePart, fill, h, isoDate, messageLine } from '../dom.js';
import { connectionLabel, connectionRequest, on } from '../state.js';
import { TOPIC } from '../topics.js';
import { targetLine, viewHeader } from '../view.js';

const view = { key: 'traffic', title: 'Verkehr', group: 'Diagnose' };

const KEEP = 500;
const POLL_MS = 1000;
const OUTCOMES = {
  request: 'Anfrage', answer: 'Antwort', exception: 'Ausnahme', timeout: 'Keine Antwort', error: 'Fehler', late: 'Verspätet',
};

let ui = null;
let frames = [];
let since = 0;
let label = '';
let paused = false;
let visible = false;
let timer = null;
let busy = false;
let statsBusy = false;

function pad(n, width = 2) { return String(n).padStart(width, '0'); }

// 14:03:07.123 (local time) of a timestamp in seconds.
function clock(seconds) {
  const d = new Date(seconds * 1000);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

function outcomeText(f) {
  if (f.outcome === 'exception') return `Ausnahme ${f.exception_code}`;
  const text = OUTCOMES[f.outcome] || f.outcome;
  return f.error ? `${text}: ${f.error}` : text;
}

const latencyText = (f) => (f.latency_ms === null || f.latency_ms === undefined ? '' : `${f.latency_ms} ms`);
const fcText = (f) => (f.function === null || f.function === undefined ? '' : `FC${pad(f.function)}`);

// ---- decoding ----

const FUNCTION_NAMES = {
  1: 'Coils lesen', 2: 'Eingänge lesen', 3: 'Holding-Register lesen', 4: 'Input-Register lesen',
  5: 'Coil schreiben', 6: 'Register schreiben', 7: 'Ausnahmestatus lesen', 8: 'Diagnose', 11: 'Ereigniszähler lesen',
  12: 'Ereignisprotokoll lesen', 15: 'Coils schreiben', 16: 'Register schreiben', 17: 'Server-ID lesen',
  22: 'Register maskiert schreiben', 23: 'Register lesen und schreiben', 43: 'Identifikation',
};
const MAX_SHOWN = 8;  // values listed before "…"

const word = (b, i) => (b[i] << 8) | b[i + 1];
const listed = (items) => (items.length > MAX_SHOWN ? `${items.slice(0, MAX_SHOWN).join(' ')} … (${items.length})` : items.join(' '));
function bitsOf(b, start, bytes, count) {
  const bits = [];
  for (let i = 0; i < count && i < bytes * 8; i++) bits.push((b[start + (i >> 3)] >> (i & 7)) & 1);
  return bits;
}
function wordsOf(b, start, bytes) {
  const words = [];
  for (let i = start; i + 1 < start + bytes && i + 1 < b.length; i += 2) words.push(word(b, i));
  return words;
}

// The protocol data unit of a frame: after the 7-byte MBAP header on Modbus TCP and UDP,
// between the unit byte and the CRC on RTU (serial or over TCP), and on ASCII the hex pairs
// between the unit's pair and the LRC's.
export function pduOf(hex, transport) {
  const bytes = String(hex || '').trim().split(/\s+/).filter(Boolean).map((x) => parseInt(x, 16));
  if (bytes.some((x) => Number.isNaN(x))) return [];
  if (isAsciiTransport(transport)) {
    const digits = String.fromCharCode(...bytes).replace(/^:/, '').replace(/\r?\n?$/, '');
    const pairs = [];
    for (let i = 0; i + 1 < digits.length; i += 2) pairs.push(parseInt(digits.slice(i, i + 2), 16));
    return pairs.some((x) => Number.isNaN(x)) ? [] : pairs.slice(1, -1);
  }
  return transport === 'tcp' || transport === 'udp' ? bytes.slice(7) : bytes.slice(1, -2);
}

// How a frame is framed: a serial port's record holds RTU and ASCII frames side by side (the
// serial search tries both), each marked by the server.
const framingOf = (f, transport) => {
  if (f.ascii) return 'ascii_serial';
  return transport === 'ascii_serial' ? 'rtu_serial' : transport;
};

// A frame as it went over the line: an ASCII frame's characters with its end shown as CR LF,
// any other frame's bytes in hex.
const frameText = (f) => (f.ascii ? f.ascii.replace(/\r\n$/, ' CR LF').replace(/[\r\n]/g, ' ') : f.hex);

// What a frame says, in words: "Adresse 0 · Anzahl 2" for a read request, "Werte 17254 13107"
// for its answer (the addresses from `request`, the request it answers), and so on.
export function describeFrame(f, transport, request = null) {
  const b = pduOf(f.hex, framingOf(f, transport));
  if (b.length < 1) return '';
  const fn = b[0] & 0x7f;
  if (b[0] & 0x80) return `Ausnahme ${b[1] ?? '?'}`;
  const tx = f.direction === 'TX';
  const reqPdu = request ? pduOf(request.hex, framingOf(request, transport)) : [];
  const startOf = () => (reqPdu.length >= 3 && reqPdu[0] === fn ? word(reqPdu, 1) : null);
  const from = (count) => {
    const start = startOf();
    return start === null ? '' : `Adresse ${count > 1 ? `${start}–${start + count - 1}` : start} · `;
  };
  switch (fn) {
    case 1: case 2:
      if (tx) return b.length >= 5 ? `Adresse ${word(b, 1)} · Anzahl ${word(b, 3)}` : '';
      {
        const count = reqPdu.length >= 5 && reqPdu[0] === fn ? word(reqPdu, 3) : b[1] * 8;
        return `${from(count)}Bits ${listed(bitsOf(b, 2, b[1], count))}`;
      }
    case 3: case 4:
      if (tx) return b.length >= 5 ? `Adresse ${word(b, 1)} · Anzahl ${word(b, 3)}` : '';
      {
        const words = wordsOf(b, 2, b[1]);
        return `${from(words.length)}Werte ${listed(words)}`;
      }
    case 5:
      return b.length >= 5 ? `Adresse ${word(b, 1)} · ${word(b, 3) === 0xff00 ? 'EIN' : word(b, 3) === 0 ? 'AUS' : `0x${word(b, 3).toString(16)}`}` : '';
    case 6:
      return b.length >= 5 ? `Adresse ${word(b, 1)} · Wert ${word(b, 3)}` : '';
    case 15:
      if (!tx || b.length < 6) return b.length >= 5 ? `Adresse ${word(b, 1)} · Anzahl ${word(b, 3)}` : '';
      return `Adresse ${word(b, 1)} · Anzahl ${word(b, 3)} · Bits ${listed(bitsOf(b, 6, b[5], word(b, 3)))}`;
    case 16:
      if (!tx || b.length < 6) return b.length >= 5 ? `Adresse ${word(b, 1)} · Anzahl ${word(b, 3)}` : '';
      return `Adresse ${word(b, 1)} · Anzahl ${word(b, 3)} · Werte ${listed(wordsOf(b, 6, b[5]))}`;
    case 8:
      return b.length >= 3 ? `Unterfunktion ${word(b, 1)}${b.length >= 5 ? ` · Daten ${listed(wordsOf(b, 3, b.length - 3))}` : ''}` : '';
    case 22:
      return b.length >= 7 ? `Adresse ${word(b, 1)} · UND 0x${word(b, 3).toString(16)} · ODER 0x${word(b, 5).toString(16)}` : '';
    case 23:
      if (tx) return b.length >= 10 ? `Lesen ${word(b, 1)} · Anzahl ${word(b, 3)} · Schreiben ${word(b, 5)} · Werte ${listed(wordsOf(b, 10, b[9]))}` : '';
      return `Werte ${listed(wordsOf(b, 2, b[1]))}`;
    case 43:
      if (tx) return b.length >= 4 ? `Code ${b[2]} · Objekt ${b[3]}` : '';
      return b.length >= 7 ? `Code ${b[2]} · ${b[6]} Objekte${b[4] ? ' · weitere folgen' : ''}` : '';
    default:
      return '';
  }
}

const functionTitle = (f) => (f.function === null || f.function === undefined ? '' : FUNCTION_NAMES[f.function] || '');

// ---- table ----

function row(f, decoded) {
  return h('tr', { class: `traffic-${f.direction.toLowerCase()} outcome-${f.outcome}` },
    h('td', { class: 'num' }, String(f.sequence)),
    h('td', { class: 'mono' }, clock(f.timestamp)),
    h('td', { class: 'mono col-setting' }, f.setting || ''),
    h('td', {}, f.direction),
    h('td', { class: 'num' }, f.unit_id === null ? '' : String(f.unit_id)),
    h('td', { title: functionTitle(f) }, fcText(f)),
    h('td', { class: 'decoded' }, decoded),
    h('td', { class: 'num' }, latencyText(f)),
    h('td', { class: 'outcome' }, outcomeText(f)),
    // the frame last: a long one runs to the right without pushing time and result out of view
    h('td', { class: 'mono hex', title: f.ascii ? f.hex : null }, frameText(f)));
}

// Every frame with its decoding; an answer is decoded against the request just before it
// (same unit and function), which carries the start address.
function decodedFrames() {
  const transport = connectionRequest().transport;
  let request = null;
  return frames.map((f) => {
    const decoded = describeFrame(f, transport, request);
    if (f.direction === 'TX') request = f;
    else request = null;
    return { f, decoded };
  });
}

const filters = { unit: '', fn: '', outcome: '' };

function shown({ f }) {
  if (filters.unit !== '' && String(f.unit_id) !== filters.unit) return false;
  if (filters.fn !== '' && String(f.function) !== filters.fn) return false;
  if (filters.outcome !== '' && f.outcome !== filters.outcome) return false;
  return true;
}

// The choices of a filter: "alle" and the values the frames hold.
function refreshChoices(selectEl, values, label) {
  const current = selectEl.value;
  const options = [...new Set(values.filter((v) => v !== null && v !== undefined).map(String))]
    .sort((a, b) => (Number(a) - Number(b)) || a.localeCompare(b));
  if (current && !options.includes(current)) options.push(current);
  fill(selectEl, h('option', { value: '' }, 'alle'), options.map((v) => h('option', { value: v }, label(v))));
  selectEl.value = current;
}

function render() {
  if (!ui) return;
  const all = decodedFrames();
  const visibleRows = all.filter(shown);
  refreshChoices(ui.unitFilter, frames.map((f) => f.unit_id), (v) => `Unit ${v}`);
  refreshChoices(ui.fnFilter, frames.map((f) => f.function), (v) => `FC${pad(v)} ${FUNCTION_NAMES[v] || ''}`.trim());
  refreshChoices(ui.outcomeFilter, frames.map((f) => f.outcome), (v) => OUTCOMES[v] || v);
  // The column of line settings only where frames have them (serial lines).
  ui.table.classList.toggle('with-setting', frames.some((f) => f.setting));
  ui.count.textContent = visibleRows.length === frames.length ? `${frames.length} Rahmen` : `${visibleRows.length} von ${frames.length} Rahmen`;
  fill(ui.body, visibleRows.map(({ f, decoded }) => row(f, decoded)));
  if (!frames.length) ui.body.append(h('tr', {}, h('td', { colspan: 10, class: 'muted' }, 'Noch kein Verkehr auf dieser Verbindung.')));
  else if (!visibleRows.length) ui.body.append(h('tr', {}, h('td', { colspan: 10, class: 'muted' }, 'Kein Rahmen passt zum Filter.')));
}

// One line per frame, tab-separated, for a text file or a support ticket: the date in the
// head and with every frame (a record may run past midnight), and on a serial line the
// baud rate and format each frame went with (the search changes them).
export function trafficText(list, connection, now = new Date()) {
  const head = `Verkehr ${connection} · exportiert ${isoDate(now)} ${clock(now.getTime() / 1000).slice(0, 8)}`;
  const lines = [head, ['Nr.', 'Zeit', 'Richtung', 'Unit', 'FC', 'Rahmen', 'Antwortzeit', 'Ergebnis', 'Inhalt', 'Einstellung'].join('\t')];
  const transport = connectionRequest().transport;
  let request = null;
  for (const f of list) {
    const decoded = describeFrame(f, transport, request);
    request = f.direction === 'TX' ? f : null;
    const at = `${isoDate(new Date(f.timestamp * 1000))} ${clock(f.timestamp)}`;
    lines.push([f.sequence, at, f.direction, f.unit_id ?? '', fcText(f), frameText(f), latencyText(f), outcomeText(f), decoded, f.setting || ''].join('\t'));
  }
  return `${lines.join('\n')}\n`;
}

// How the server knows the current connection: a serial port by its key, as the serial
// search changes baud rate and format (and with them the label) while it runs; a network
// target by its label.
function connectionName() {
  const c = connectionRequest();
  if (!isSerialTransport(c.transport)) return connectionLabel();
  const port = /^com\d/i.test(c.serial_port) ? c.serial_port.toUpperCase() : c.serial_port;
  return `${port}:0:rtu_serial`;
}

// Starts over when the current connection changed.
function follow() {
  const current = connectionName();
  if (current === label) return;
  label = current;
  frames = [];
  since = 0;
  if (ui) {
    ui.connection.textContent = connectionLabel();
    ui.statsMessage.clear();
    fill(ui.stats);
  }
  render();
}

async function poll() {
  if (busy || paused || !visible || document.hidden) return;
  follow();
  busy = true;
  const asked = label;
  try {
    const params = new URLSearchParams({ connection: asked, since: String(since) });
    const answer = await get(`/api/traffic?${params}`, { timeoutMs: 5000 });
    if (asked !== label) return;
    frames = frames.concat(answer.frames || []).slice(-KEEP);
    since = Math.max(since, answer.next || 0);
    ui.message.clear();
    if ((answer.frames || []).length) {
      const stick = ui.scroller.scrollTop + ui.scroller.clientHeight >= ui.scroller.scrollHeight - 4;
      render();
      if (stick) ui.scroller.scrollTop = ui.scroller.scrollHeight;
    }
  } catch (error) {
    ui.message.error(error.message);
  } finally {
    busy = false;
  }
}

// ---- statistics ----

function renderStatistics(stats) {
  if (!ui) return;
  ui.resetStats.disabled = !stats;
  if (!stats) {
    ui.statsSince.textContent = '';
    fill(ui.stats, h('p', { class: 'muted' }, 'Noch keine Anfrage auf dieser Verbindung – die Statistik beginnt mit der ersten.'));
    return;
  }
  ui.statsSince.textContent = `seit ${spanText(stats.since_s)}`;
  const figures = statisticsFigures(stats);
  const group = (name) => h('div', { class: 'stats-group' }, h('h4', {}, name),
    h('dl', { class: 'stats', 'aria-label': name }, figures.filter((f) => f.group === name).map((f) =>
      h('div', { class: `stat ${f.kind}`, title: f.title || null },
        h('dt', {}, f.label), h('dd', {}, f.value, f.detail ? h('small', {}, f.detail) : null)))));
  fill(ui.stats, h('div', { class: 'stats-groups' }, group('Anfragen'), group('Antwortzeit')),
    stats.scan_requests ? h('p', { class: 'hint' }, `Ohne ${stats.scan_requests} ${stats.scan_requests === 1 ? 'Anfrage' : 'Anfragen'} von Suchen (Unit-Scan, Register-Finder, SunSpec, RTU-Suche): dort sind fehlende Antworten und Ausnahmen erwartet.`) : null);
}

async function refreshStatistics() {
  if (statsBusy || !visible || document.hidden) return;
  follow();
  statsBusy = true;
  const asked = label;
  try {
    const stats = await get(`/api/statistics?${new URLSearchParams({ connection: asked })}`, { timeoutMs: 5000 });
    if (asked === label) renderStatistics(stats);
  } catch (error) {
    if (asked !== label) return;
    if (error.status === 404) renderStatistics(null);
    else ui.statsMessage.error(error.message);
  } finally {
    statsBusy = false;
  }
}

async function resetStatistics() {
  ui.statsMessage.clear();
  try {
    renderStatistics(await post('/api/statistics/reset', { connection: label }, { timeoutMs: 5000 }));
    ui.statsMessage.info('Statistik zurückgesetzt.');
  } catch (error) {
    if (error.status === 404) renderStatistics(null);
    ui.statsMessage.error(error.message);
  }
}

function tick() {
  poll();
  refreshStatistics();
}

function create() {
  const message = messageLine();
  const pause = h('button', { type: 'button', 'aria-pressed': 'false' }, 'Pause');
  const clear = h('button', { type: 'button' }, 'Leeren');
  const exportButton = h('button', { type: 'button' }, 'Als Text exportieren');
  const body = h('tbody', {});
  const tableEl = h('table', { class: 'grid compact traffic', 'aria-label': 'Verkehr der Verbindung' },
    h('thead', {}, h('tr', {}, ['Nr.', 'Zeit', 'Einstellung', 'Richtung', 'Unit', 'FC', 'Inhalt', 'Antwortzeit', 'Ergebnis', 'Rahmen']
      .map((t) => h('th', { scope: 'col', class: t === 'Einstellung' ? 'col-setting' : null }, t)))), body);
  const scroller = h('div', { class: 'traffic-scroll' }, tableEl);
  const unitFilter = h('select', { id: 'traffic-unit' });
  const fnFilter = h('select', { id: 'traffic-fn' });
  const outcomeFilter = h('select', { id: 'traffic-outcome' });
  const statsMessage = messageLine();
  const resetStats = h('button', { type: 'button', disabled: true, onclick: resetStatistics }, 'Statistik zurücksetzen');
  ui = {
    message, body, scroller, unitFilter, fnFilter, outcomeFilter, table: tableEl,
    count: h('span', { class: 'muted' }), connection: h('span', { class: 'mono' }),
    stats: h('div', {}), statsSince: h('span', { class: 'muted' }), statsMessage, resetStats,
  };
  for (const [el, key] of [[unitFilter, 'unit'], [fnFilter, 'fn'], [outcomeFilter, 'outcome']]) {
    el.addEventListener('change', () => { filters[key] = el.value; render(); });
  }
  const filterBar = h('div', { class: 'traffic-filter' },
    h('label', { for: unitFilter.id }, 'Unit'), unitFilter,
    h('label', { for: fnFilter.id }, 'Funktion'), fnFilter,
    h('label', { for: outcomeFilter.id }, 'Ergebnis'), outcomeFilter);

  pause.addEventListener('click', () => {
    paused = !paused;
    pause.textContent = paused ? 'Weiter' : 'Pause';
    pause.setAttribute('aria-pressed', String(paused));
    message.info(paused ? 'Angehalten – neue Rahmen werden nicht mehr geholt.' : '');
    if (!paused) { message.clear(); poll(); }
  });
  // The server keeps its record; the view only forgets what it showed and asks from here on.
  clear.addEventListener('click', () => { frames = []; render(); message.info('Anzeige geleert.'); });
  exportButton.addEventListener('click', () => {
    download(`verkehr_${fileNamePart(connectionLabel())}_${isoDate()}.txt`, trafficText(frames, connectionLabel()));
  });
  on(TOPIC.connection, follow);
  on(TOPIC.lastConnect, follow);
  label = '';
  follow();
  return [
    viewHeader(view, 'Die Modbus-Rahmen der aktuellen Verbindung, wie das Tool sie gesendet und empfangen hat (die letzten 500).'),
    targetLine(),
    h('section', { class: 'card traffic-stats', 'aria-labelledby': 'traffic-stats-title' },
      h('div', { class: 'chart-head' }, h('h3', { id: 'traffic-stats-title' }, 'Statistik der Verbindung'), ui.statsSince,
        resetStats, statsMessage.el),
      ui.stats),
    h('section', { class: 'card' },
      h('div', { class: 'actions' }, pause, clear, exportButton, ui.count, message.el),
      h('p', { class: 'hint' }, 'Verbindung: ', ui.connection),
      filterBar,
      scroller),
  ];
}

function show() {
  visible = true;
  follow();
  tick();
  if (!timer) timer = setInterval(tick, POLL_MS);
}

// Polling stops while another view is shown.
window.addEventListener('hashchange', () => { visible = location.hash === `#${view.key}`; });

export default { ...view, create, show };
