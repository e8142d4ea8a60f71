// Schreibprotokoll: every write the tool sent, as the server recorded it before sending and
// completed after the answer — time, connection, unit, function, address, the words sent,
// the value before, the outcome and the read-back; filtered by connection and date, exported
// as CSV. The log cannot be changed from here or anywhere else.
import { download, field, fileNamePart, h, isoDate, messageLine } from '../dom.js';
import { runAction } from '../operation.js';
import { connectionLabel, on } from '../state.js';
import { TOPIC } from '../topics.js';
import { formStore, viewHeader } from '../view.js';
import {
  WRITE_LOG_HEADERS, connectionName, writeLog, writeLogCsv, writeLogRow,
} from '../writelog.js';

const view = { key: 'writelog', title: 'Schreibprotokoll', group: 'Diagnose' };
const form = formStore('writelog', { scope: 'current', since: '' });

let ui = null;
let entries = [];

// Midnight (local time) of the chosen day in seconds; 0 without a day.
function sinceSeconds() {
  const day = String(form.get('since') || '');
  if (!/^\d{4}-\d{2}-\d{2}$/.test(day)) return 0;
  return new Date(`${day}T00:00:00`).getTime() / 1000;
}

function render() {
  const all = form.get('scope') === 'all';
  const headers = all ? [...WRITE_LOG_HEADERS.slice(0, 2), 'Verbindung', ...WRITE_LOG_HEADERS.slice(2)] : WRITE_LOG_HEADERS;
  ui.head.replaceChildren(h('tr', {}, headers.map((t) => h('th', { scope: 'col' }, t))));
  ui.body.replaceChildren(...entries.map((e) => writeLogRow(e, { withConnection: all })));
  if (!entries.length) ui.body.append(h('tr', {}, h('td', { colspan: headers.length, class: 'muted' }, 'Keine Schreibvorgänge erfasst.')));
  ui.count.textContent = `${entries.length} ${entries.length === 1 ? 'Eintrag' : 'Einträge'}`;
  ui.exportButton.disabled = !entries.length;
}

async function refresh() {
  const all = form.get('scope') === 'all';
  entries = await writeLog(all ? '' : connectionName(), sinceSeconds());
  ui.connection.textContent = all ? 'alle Verbindungen' : connectionLabel();
  render();
}

function create() {
  const message = messageLine();
  const scope = h('select', { id: 'writelog-scope' },
    h('option', { value: 'current' }, 'Aktuelle Verbindung'), h('option', { value: 'all' }, 'Alle Verbindungen'));
  scope.value = form.get('scope');
  const since = h('input', { id: 'writelog-since', type: 'date', value: form.get('since') });
  const refreshButton = h('button', { type: 'button', class: 'primary' }, 'Aktualisieren');
  const exportButton = h('button', { type: 'button', disabled: true }, 'Als CSV exportieren');
  ui = {
    head: h('thead', {}), body: h('tbody', {}), count: h('span', { class: 'muted' }),
    connection: h('span', { class: 'mono' }), exportButton, reload: null,
  };
  const reload = () => runAction(refreshButton, message, refresh);
  ui.reload = reload;
  scope.addEventListener('change', () => { form.set('scope', scope.value); reload(); });
  since.addEventListener('change', () => { form.set('since', since.value); reload(); });
  refreshButton.addEventListener('click', reload);
  exportButton.addEventListener('click', () => {
    const name = form.get('scope') === 'all' ? 'alle' : fileNamePart(connectionLabel());
    download(`schreibprotokoll_${name}_${isoDate()}.csv`, writeLogCsv(entries), 'text/csv;charset=utf-8');
  });
  on(TOPIC.connection, () => { if (form.get('scope') !== 'all') { entries = []; render(); } });
  return [
    viewHeader(view, 'Jeder Schreibvorgang des Tools – erfasst bevor die Anfrage gesendet wird und nach der Antwort ergänzt. Einträge lassen sich nicht ändern oder löschen.'),
    h('section', { class: 'card' },
      h('div', { class: 'form-grid' }, field('Verbindung', scope), field('Ab Datum', since, { hint: 'leer: alle' })),
      h('div', { class: 'actions' }, refreshButton, exportButton, ui.count, message.el),
      h('p', { class: 'hint' }, 'Verbindung: ', ui.connection),
      h('div', { class: 'table-wrap' },
        h('table', { class: 'grid compact', 'aria-label': 'Schreibprotokoll' }, ui.head, ui.body))),
  ];
}

function show() {
  if (ui) ui.reload();
}

export default { ...view, create, show };
