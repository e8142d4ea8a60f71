// Verkehr: the Modbus frames of the current connection as the server recorded them (the last
// 500 per connection), newest at the bottom, each decoded beside its hex (function, address,
// count, values); a filter by unit, function and outcome; pause, clear and a text export.
// The view asks for new frames once a second while it is shown and not paused.
import { get } from '../api.js';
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

// The protocol data unit of a frame: after the 7-byte MBAP header on Modbus TCP, between the
// unit byte and the CRC on RTU (serial or over TCP).
export function pduOf(hex, transport) {
  const bytes = String(hex || '').trim().split(/\s+/).filter(Boolean).map((x) => parseInt(x, 16));
  if (bytes.some((x) => Number.isNaN(x))) return [];
  return transport === 'tcp' ? bytes.slice(7) : bytes.slice(1, -2);
}

// What a frame says, in words: "Adresse 0 · Anzahl 2" for a read request, "Werte 17254 13107"
// for its answer (the addresses from `request`, the request it answers), and so on.
export function describeFrame(f, transport, request = null) {
  const b = pduOf(f.hex, transport);
  if (b.length < 1) return '';
  const fn = b[0] & 0x7f;
  if (b[0] & 0x80) return `Ausnahme ${b[1] ?? '?'}`;
  const tx = f.direction === 'TX';
  const reqPdu = request ? pduOf(request.hex, transport) : [];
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
    h('td', { class: 'mono hex' }, f.hex),
    h('td', { class: 'num' }, latencyText(f)),
    h('td', { class: 'outcome' }, outcomeText(f)));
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
    lines.push([f.sequence, at, f.direction, f.unit_id ?? '', fcText(f), f.hex, latencyText(f), outcomeText(f), decoded, f.setting || ''].join('\t'));
  }
  return `${lines.join('\n')}\n`;
}

// How the server knows the current connection: a serial port by its key, as the serial
// search changes baud rate and format (and with them the label) while it runs; a network
// target by its label.
function connectionName() {
  const c = connectionRequest();
  if (c.transport !== 'rtu_serial') return connectionLabel();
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
  if (ui) ui.connection.textContent = connectionLabel();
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

function create() {
  const message = messageLine();
  const pause = h('button', { type: 'button', 'aria-pressed': 'false' }, 'Pause');
  const clear = h('button', { type: 'button' }, 'Leeren');
  const exportButton = h('button', { type: 'button' }, 'Als Text exportieren');
  const body = h('tbody', {});
  const tableEl = h('table', { class: 'grid compact traffic', 'aria-label': 'Verkehr der Verbindung' },
    h('thead', {}, h('tr', {}, ['Nr.', 'Zeit', 'Einstellung', 'Richtung', 'Unit', 'FC', 'Inhalt', 'Rahmen (hex)', 'Antwortzeit', 'Ergebnis']
      .map((t) => h('th', { scope: 'col', class: t === 'Einstellung' ? 'col-setting' : null }, t)))), body);
  const scroller = h('div', { class: 'traffic-scroll' }, tableEl);
  const unitFilter = h('select', { id: 'traffic-unit' });
  const fnFilter = h('select', { id: 'traffic-fn' });
  const outcomeFilter = h('select', { id: 'traffic-outcome' });
  ui = {
    message, body, scroller, unitFilter, fnFilter, outcomeFilter, table: tableEl,
    count: h('span', { class: 'muted' }), connection: h('span', { class: 'mono' }),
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
  poll();
  if (!timer) timer = setInterval(poll, POLL_MS);
}

// Polling stops while another view is shown.
window.addEventListener('hashchange', () => { visible = location.hash === `#${view.key}`; });

export default { ...view, create, show };
