// Verkehr: the Modbus frames of the current connection as the server recorded them (the last
// 500 per connection), newest at the bottom; pause, clear and a text export. The view asks
// for new frames once a second while it is shown and not paused.
import { get } from '../api.js';
import { download, fileNamePart, fill, h, isoDate, messageLine } from '../dom.js';
import { connectionLabel, connectionRequest, on } from '../state.js';
import { TOPIC } from '../topics.js';
import { targetLine, viewHeader } from '../view.js';

const view = { key: 'traffic', title: 'Verkehr', group: 'Diagnose' };

const KEEP = 500;
const POLL_MS = 1000;
const OUTCOMES = {
  request: 'Anfrage', answer: 'Antwort', exception: 'Ausnahme', timeout: 'Keine Antwort', error: 'Fehler',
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

function row(f) {
  return h('tr', { class: `traffic-${f.direction.toLowerCase()} outcome-${f.outcome}` },
    h('td', { class: 'num' }, String(f.sequence)),
    h('td', { class: 'mono' }, clock(f.timestamp)),
    h('td', {}, f.direction),
    h('td', { class: 'num' }, f.unit_id === null ? '' : String(f.unit_id)),
    h('td', {}, fcText(f)),
    h('td', { class: 'mono wrap' }, f.hex),
    h('td', { class: 'num' }, latencyText(f)),
    h('td', { class: 'wrap' }, outcomeText(f)));
}

function render() {
  if (!ui) return;
  ui.count.textContent = `${frames.length} Rahmen`;
  fill(ui.body, frames.map(row));
  if (!frames.length) ui.body.append(h('tr', {}, h('td', { colspan: 8, class: 'muted' }, 'Noch kein Verkehr auf dieser Verbindung.')));
}

// One line per frame, tab-separated, for a text file or a support ticket.
export function trafficText(list, connection) {
  const lines = [`Verkehr ${connection}`, ['Nr.', 'Zeit', 'Richtung', 'Unit', 'FC', 'Rahmen', 'Antwortzeit', 'Ergebnis'].join('\t')];
  for (const f of list) {
    lines.push([f.sequence, clock(f.timestamp), f.direction, f.unit_id ?? '', fcText(f), f.hex, latencyText(f), outcomeText(f)].join('\t'));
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
    h('thead', {}, h('tr', {}, ['Nr.', 'Zeit', 'Richtung', 'Unit', 'FC', 'Rahmen (hex)', 'Antwortzeit', 'Ergebnis']
      .map((t) => h('th', { scope: 'col' }, t)))), body);
  const scroller = h('div', { class: 'traffic-scroll' }, tableEl);
  ui = { message, body, scroller, count: h('span', { class: 'muted' }), connection: h('span', { class: 'mono' }) };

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
