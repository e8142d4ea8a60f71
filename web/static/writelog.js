// The write log as the page shows it: the entries of a connection from the server, their
// texts (function, outcome, words) and the CSV of a list. Shared by the write log view and
// the handover report.
import { get } from './api.js';
import { isSerialTransport } from './constants.js';
import { h } from './dom.js';
import { connectionLabel, connectionRequest } from './state.js';

export const OUTCOME_TEXTS = {
  confirmed: 'bestätigt', rejected: 'abgelehnt', no_answer: 'keine Antwort', failed: 'fehlgeschlagen',
  unknown: 'unbekannt (keine Antwort erfasst)',
};

const FUNCTION_TEXTS = {
  5: 'Coil schreiben', 6: 'Register schreiben', 8: 'Diagnose', 15: 'Coils schreiben', 16: 'Register schreiben',
  22: 'Maskiert schreiben', 23: 'Lesen und schreiben',
};

const pad = (n) => String(n).padStart(2, '0');

// "FC06" and, for diagnostics, "FC08/0A".
export function functionText(e) {
  const fc = `FC${pad(e.function)}`;
  return e.sub_function === null || e.sub_function === undefined ? fc : `${fc}/${e.sub_function.toString(16).toUpperCase().padStart(2, '0')}`;
}
export const functionTitle = (e) => FUNCTION_TEXTS[e.function] || 'Anfrage';

// Words or coil states as "1 258 1022", "EIN AUS"; "–" for none.
export function wordsText(list) {
  if (!Array.isArray(list) || !list.length) return '–';
  return list.map((w) => (typeof w === 'boolean' ? (w ? 'EIN' : 'AUS') : String(w))).join(' ');
}

export function outcomeText(e) {
  const text = OUTCOME_TEXTS[e.outcome] || e.outcome;
  return e.outcome === 'confirmed' && e.verified === false ? `${text}, Rücklesen weicht ab` : text;
}

// The read-back column: the words read back, or what the raw answer was.
export const readbackText = (e) => (Array.isArray(e.readback) ? wordsText(e.readback) : e.response_pdu || '–');
export const sentText = (e) => (Array.isArray(e.words) ? wordsText(e.words) : e.request_pdu || '–');

// 05.01.2027 14:03:07 (local time).
export function dateTime(seconds) {
  const d = new Date(seconds * 1000);
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// How the server names the current connection: a serial port by its key (the label changes
// with baud rate, format and framing; RTU and ASCII on one port are one connection), a network
// target by its label.
export function connectionName() {
  const c = connectionRequest();
  if (!isSerialTransport(c.transport)) return connectionLabel();
  const port = /^com\d/i.test(c.serial_port) ? c.serial_port.toUpperCase() : c.serial_port;
  return `${port}:0:rtu_serial`;
}

// The entries of `connection` ('' for all) from `since` (seconds) on, oldest first.
export async function writeLog(connection = '', since = 0) {
  const params = new URLSearchParams({ connection, since: String(since || 0) });
  const answer = await get(`/api/write-log?${params}`);
  return answer.entries || [];
}

export function outcomeChip(e) {
  const kind = e.outcome === 'confirmed' ? (e.verified === false ? 'warn' : 'ok') : e.outcome === 'unknown' ? 'muted' : 'warn';
  return h('span', { class: `chip ${kind}` }, outcomeText(e));
}

// The entries as CSV for a spreadsheet: semicolons, every field quoted, CRLF lines.
export function writeLogCsv(entries) {
  const quote = (v) => `"${String(v ?? '').replace(/"/g, '""')}"`;
  const lines = [['Nr.', 'Zeit', 'Verbindung', 'Unit', 'Funktion', 'Adresse', 'Gesendet', 'Vorher', 'Ergebnis', 'Rückgelesen', 'Meldung']];
  for (const e of entries) {
    lines.push([e.id, dateTime(e.time), e.connection, e.unit_id, `${functionText(e)} ${functionTitle(e)}`, e.address ?? '',
      sentText(e), wordsText(e.before), outcomeText(e), readbackText(e), e.error || '']);
  }
  return `${lines.map((l) => l.map(quote).join(';')).join('\r\n')}\r\n`;
}

// The entries as table rows: Nr., Zeit, Unit, Funktion, Adresse, Gesendet, Vorher, Ergebnis, Rückgelesen.
export function writeLogRow(e, { withConnection = false } = {}) {
  return h('tr', { class: `outcome-${e.outcome}` },
    h('td', { class: 'num' }, String(e.id)),
    h('td', { class: 'nowrap' }, dateTime(e.time)),
    withConnection ? h('td', {}, e.connection) : null,
    h('td', { class: 'num' }, String(e.unit_id)),
    h('td', { title: functionTitle(e) }, functionText(e)),
    h('td', { class: 'num' }, e.address === null ? '–' : String(e.address)),
    h('td', { class: 'mono' }, sentText(e)),
    h('td', { class: 'mono' }, wordsText(e.before)),
    h('td', { title: e.error || '' }, outcomeChip(e), e.error ? h('div', { class: 'muted small' }, e.error) : null),
    h('td', { class: 'mono' }, readbackText(e)));
}

export const WRITE_LOG_HEADERS = ['Nr.', 'Zeit', 'Unit', 'Funktion', 'Adresse', 'Gesendet', 'Vorher', 'Ergebnis', 'Rückgelesen'];
