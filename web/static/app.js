// The frame: header (connection status, address notation, write-mode badge, update notice,
// "Tool beenden"), the navigation of the views, the work area and the point list. Views are
// modules listed in VIEWS; each builds its own section the first time it is shown.
import { NOTATIONS, setNotation } from './addresses.js';
import { get, post } from './api.js';
import { statisticsSummary } from './constants.js';
import { fill, h } from './dom.js';
import { createPointList } from './points.js';
import { sheetTools } from './pointsheet.js';
import { connectionLabel, connectionRequest, emit, on, set, state } from './state.js';
import { TOPIC } from './topics.js';
import { setNavigator } from './view.js';
import connect from './steps/connect/connect.js';
import units from './steps/units.js';
import serial from './steps/serial.js';
import decoder from './steps/decoder.js';
import match from './steps/match.js';
import finder from './steps/finder.js';
import sunspec from './steps/sunspec.js';
import monitor from './steps/monitor.js';
import write from './steps/write/write.js';
import exporter from './steps/export.js';
import report from './steps/report/report.js';
import profiles from './steps/library.js';
import catalog from './steps/catalog.js';
import research from './steps/research.js';
import traffic from './steps/traffic.js';
import request from './steps/request.js';
import writelog from './steps/writelog.js';

// Views in navigation order, grouped under their headings.
const VIEWS = [
  connect, units, serial, decoder, match, finder, sunspec, monitor, write, exporter, report, profiles, catalog, research, traffic,
  writelog, request,
];

const $ = (selector) => document.querySelector(selector);
const sections = new Map();
let stopped = false;

// ---- navigation and views ----

function buildNavigation() {
  const groups = new Map();
  for (const view of VIEWS) {
    const group = view.group || 'Inbetriebnahme';
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group).push(view);
  }
  const nav = $('#steps');
  for (const [group, views] of groups) {
    const headingId = `nav-${group.replace(/\W+/g, '-')}`;
    nav.append(h('h2', { id: headingId, class: 'nav-group' }, group),
      h('ol', { 'aria-labelledby': headingId }, views.map((view) => h('li', {},
        h('a', { href: `#${view.key}`, dataset: { view: view.key } },
          view.number ? h('span', { class: 'step-no' }, view.number) : null,
          h('span', { class: 'step-title' }, view.navTitle || view.title),
          h('span', { class: 'step-state', dataset: { stateFor: view.key } }))))));
  }
}

function showView(key, options = {}) {
  const view = VIEWS.find((v) => v.key === key) || VIEWS[0];
  if (!sections.has(view.key)) {
    const section = h('section', { class: 'view', id: `view-${view.key}`, 'aria-labelledby': `${view.key}-title` });
    section.append(...[].concat(view.create()));
    $('#work').append(section);
    sections.set(view.key, section);
  }
  for (const [k, section] of sections) section.hidden = k !== view.key;
  for (const link of document.querySelectorAll('#steps a')) {
    if (link.dataset.view === view.key) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  if (state.view !== view.key) set('view', view.key);
  if (view.show) view.show(options);
  if (options.focus !== false) $('#work').scrollTop = 0;
}

function navigate(key, options = {}) {
  if (location.hash !== `#${key}`) {
    pendingOptions = options;
    location.hash = key;  // hashchange shows the view
  } else {
    showView(key, options);
  }
}
let pendingOptions = {};

window.addEventListener('hashchange', () => {
  const options = pendingOptions;
  pendingOptions = {};
  showView(location.hash.slice(1), options);
});

// Small marks in the navigation, set by the views (for example a tick after a connection test).
on(TOPIC.navState, ({ key, text, kind }) => {
  const el = document.querySelector(`[data-state-for="${key}"]`);
  if (!el) return;
  el.textContent = text || '';
  el.className = `step-state ${kind || ''}`;
});

// ---- address notation ----

function buildNotationSwitch() {
  const box = h('fieldset', { class: 'notation', id: 'notation-switch' }, h('legend', {}, 'Adressen'),
    NOTATIONS.map((n) => {
      const input = h('input', {
        type: 'radio', name: 'notation', id: `notation-${n.value}`, value: n.value,
        checked: state.notation === n.value, onchange: () => setNotation(n.value),
      });
      return h('div', { class: 'radio' }, input,
        h('label', { for: input.id }, n.label, h('span', { class: 'muted' }, ` ${n.example}`)));
    }),
    h('p', { class: 'hint' }, 'Gesendet wird immer die Protokolladresse.'));
  $('#steps').append(box);
  on(TOPIC.notation, (value) => { for (const input of box.querySelectorAll('input')) input.checked = input.value === value; });
}

// ---- header: connection status ----

const statusBox = { summary: null, table: null, close: null, retry: null };

// «Trennen» closes the current device's connection at once, so that another program (the
// maker's software) may open the port; «Jetzt erneut versuchen» ends the pause after failed
// connects. The live monitor stops or polls again on the topic.
// `first`: the topic goes out before the request, so that what uses the device (the live
// monitor) lets go of it before the connection is closed and sends no round that reopens it.
async function connectionAction(path, topic, button, { first = false } = {}) {
  button.disabled = true;
  try {
    if (first) emit(topic, connectionLabel());
    const answer = await post(path, { connection: connectionRequest() }, { timeoutMs: 30000 });
    if (!first) emit(topic, answer.connection);
  } catch (error) {
    statusBox.summary.title = error.message;
  } finally {
    button.disabled = false;
    refreshConnections();
  }
}

function buildConnectionStatus() {
  statusBox.summary = h('summary', {}, h('span', { class: 'dot' }), h('span', { class: 'conn-text' }, 'Keine Verbindung'));
  statusBox.table = h('div', { class: 'conn-panel' });
  const details = h('details', { class: 'conn' }, statusBox.summary, statusBox.table);
  statusBox.close = h('button', {
    type: 'button', class: 'small conn-action', hidden: true, title: 'Verbindung zum aktuellen Gerät sofort schliessen und die Schnittstelle freigeben',
    onclick: () => connectionAction('/api/connections/close', TOPIC.disconnected, statusBox.close, { first: true }),
  }, 'Trennen');
  statusBox.retry = h('button', {
    type: 'button', class: 'small conn-action', hidden: true,
    onclick: () => connectionAction('/api/connections/retry', TOPIC.retried, statusBox.retry),
  }, 'Jetzt erneut versuchen');
  $('#connection-status').append(details, statusBox.retry, statusBox.close);
}

function ageText(seconds) {
  if (seconds === null || seconds === undefined) return '';
  if (seconds < 60) return `${seconds} s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min`;
  return `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min`;
}

// "120 Anfragen · 0 Fehler · 1581 ohne Treffer (Suche)": probes of a scan that found
// nothing are expected and counted apart from faults of the device.
function countText(row) {
  const misses = row.scan_misses ? ` · ${row.scan_misses} ohne Treffer (Suche)` : '';
  return `${row.requests} Anfragen · ${row.errors} Fehler${misses}`;
}

function closedText(row) {
  return row.last_error ? 'getrennt' : 'geschlossen, öffnet bei Bedarf';
}

function renderConnections(rows) {
  const label = connectionLabel();
  const unit = `Unit ${state.unit_id || 1}`;
  const row = rows.find((r) => r.connection === label);
  const dot = statusBox.summary.querySelector('.dot');
  const text = statusBox.summary.querySelector('.conn-text');
  let kind = 'idle';
  let line = `${label} · ${unit} · nicht verbunden`;
  if (row) {
    const counts = countText(row);
    if (row.open && row.answering === false) {
      // The port or socket is open, but the device has stopped answering.
      kind = 'warn';
      line = `${label} · ${unit} · verbunden, Gerät antwortet nicht · ${counts}`;
    } else if (row.open) {
      kind = 'ok';
      line = `${label} · ${unit} · verbunden ${ageText(row.connected_for_s)} · ${counts}`;
    } else if (row.retry_in_s > 0) {
      kind = 'error';
      line = `${label} · ${unit} · keine Verbindung · nächster Versuch in ${row.retry_in_s} s`;
    } else {
      // Closed without a pending retry: after a lost connection (last_error) it is cut off,
      // otherwise it was merely closed (idle, or a scan's own connection) and opens again
      // with the next request.
      kind = row.last_error ? 'warn' : 'idle';
      line = `${label} · ${unit} · ${closedText(row)} · ${counts}`;
    }
  }
  dot.className = `dot ${kind}`;
  text.textContent = line;
  const stats = row && lastStats && lastStats.connection === label ? `\n${statisticsSummary(lastStats)}` : '';
  statusBox.close.hidden = !(row && row.open);
  statusBox.retry.hidden = !(row && !row.open && row.retry_in_s > 0);
  statusBox.summary.title = `${row && row.last_error ? row.last_error : line}${stats}`;
  const body = rows.length
    ? h('table', { class: 'grid compact' },
      h('thead', {}, h('tr', {}, ['Verbindung', 'Status', 'Anfragen', 'Fehler', 'Suche ohne Treffer', 'Neu verbunden', 'Benutzt von', 'Letzter Fehler']
        .map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, rows.map((r) => h('tr', { class: r.connection === label ? 'current' : '' },
        h('td', {}, r.connection),
        h('td', {}, r.open ? `verbunden (${ageText(r.connected_for_s)})${r.answering === false ? ', antwortet nicht' : ''}`
          : r.retry_in_s > 0 ? `Pause ${r.retry_in_s} s` : closedText(r)),
        h('td', { class: 'num' }, String(r.requests)),
        h('td', { class: 'num' }, String(r.errors)),
        h('td', { class: 'num' }, String(r.scan_misses ?? 0)),
        h('td', { class: 'num' }, String(r.reconnects)),
        h('td', {}, (r.users || []).join(', ')),
        h('td', { class: 'wrap' }, r.last_error ? `${r.last_error} (vor ${ageText(r.last_error_ago_s)})` : '')))))
    : h('p', { class: 'muted' }, 'Noch keine Verbindung geöffnet.');
  fill(statusBox.table, body);
}

let lastRows = [];
let lastStats = null;  // the current connection's statistics, for the badge's tooltip

async function refreshStatistics() {
  const label = connectionLabel();
  if (!lastRows.some((r) => r.connection === label)) { lastStats = null; return; }
  try {
    lastStats = await get(`/api/statistics?${new URLSearchParams({ connection: label })}`, { timeoutMs: 5000 });
  } catch {
    lastStats = null;
  }
}

async function refreshConnections() {
  if (stopped || document.hidden) return;
  try {
    const answer = await get('/api/connections', { timeoutMs: 5000 });
    lastRows = answer.connections || [];
    await refreshStatistics();
    renderConnections(lastRows);
  } catch (error) {
    statusBox.summary.querySelector('.dot').className = 'dot error';
    statusBox.summary.querySelector('.conn-text').textContent = error.message;
  }
}

// ---- header: write mode ----

let writeDeadline = 0;

function renderWriteMode() {
  const badge = $('#write-state');
  const remaining = Math.max(0, Math.round((writeDeadline - Date.now()) / 1000));
  if (remaining > 0) {
    const text = `${Math.floor(remaining / 60)}:${String(remaining % 60).padStart(2, '0')}`;
    badge.textContent = `Schreiben frei · ${text}`;
    badge.classList.add('armed');
    badge.title = `Schreibmodus aktiv, endet in ${text} min`;
  } else {
    badge.textContent = 'Nur lesen';
    badge.classList.remove('armed');
    badge.title = 'Schreibmodus aus: das Tool liest nur.';
  }
}

async function refreshWriteMode() {
  if (stopped || document.hidden) return;
  try {
    const status = await get('/api/write-mode', { timeoutMs: 5000 });
    emit(TOPIC.writeMode, status);
  } catch {
    emit(TOPIC.writeMode, null);
  }
}
on(TOPIC.writeMode, (status) => {
  writeDeadline = status && status.enabled ? Date.now() + status.remaining_s * 1000 : 0;
  renderWriteMode();
});

// ---- header: update notice, shutdown ----

async function checkUpdate() {
  try {
    const result = await get('/api/update-check', { timeoutMs: 15000 });
    if (result.update_available && result.download_url) {
      fill($('#update-state'), h('a', {
        href: result.download_url, target: '_blank', rel: 'noopener noreferrer', class: 'update-link',
      }, `Neue Version ${result.latest} verfügbar`));
    }
  } catch {
    // without an answer there is nothing to announce
  }
}

async function shutdown() {
  if (!window.confirm('Zelta Modbus Brisel beenden? Laufende Suchen werden abgebrochen.')) return;
  const banner = $('#stopped-banner');
  try {
    const result = await post('/api/shutdown');
    stopped = true;
    document.body.classList.add('stopped');
    banner.textContent = `${result.message || 'Der lokale Server wird beendet.'} Dieses Fenster kann geschlossen werden.`;
    banner.hidden = false;
  } catch (error) {
    banner.textContent = error.message;
    banner.hidden = false;
  }
}

// ---- start ----

buildConnectionStatus();
buildNavigation();
buildNotationSwitch();
$('#dock').replaceWith(createPointList(sheetTools()));
$('#shutdown').addEventListener('click', shutdown);
setNavigator(navigate);
showView(location.hash.slice(1) || state.view, { focus: false });
if (!location.hash) history.replaceState(null, '', `#${state.view}`);

on(TOPIC.connection, () => renderConnections(lastRows));
on(TOPIC.unitId, () => renderConnections(lastRows));
on(TOPIC.lastConnect, refreshConnections);
on(TOPIC.deviceTraffic, refreshConnections);
refreshConnections();
refreshWriteMode();
checkUpdate();
setInterval(refreshConnections, 3000);
setInterval(refreshWriteMode, 5000);
setInterval(renderWriteMode, 1000);
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) { refreshConnections(); refreshWriteMode(); }
});
