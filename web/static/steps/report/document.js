// The handover report as a document: site, device, function check, the points with their
// readings and checks, the writes of the job, the communication statistics and the
// signature fields. Built from a report object alone, so a stored report looks as it did.
import { isSerialTransport, transportLabel } from '../../constants.js';
import { displayNumber } from '../../decode.js';
import { h } from '../../dom.js';
import { dateTime, functionText, outcomeText, readbackText, sentText, wordsText } from '../../writelog.js';
import { changeText, checkText } from './checks.js';

const RESULT_TEXTS = { pass: 'bestanden', fail: 'nicht bestanden' };
const dash = (v) => (v === undefined || v === null || String(v).trim() === '' ? '–' : String(v));

export function valueText(value, unit = '') {
  if (value === undefined || value === null) return '–';
  const text = typeof value === 'boolean' ? (value ? 'EIN' : 'AUS') : typeof value === 'number' ? displayNumber(value) : String(value);
  return unit && typeof value === 'number' ? `${text} ${unit}` : text;
}

// 05.01.2027 (local date) of a day "2027-01-05"; the text unchanged when it is no such day.
export function dayText(day) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(day || ''));
  return m ? `${m[3]}.${m[2]}.${m[1]}` : dash(day);
}

function facts(rows) {
  return h('dl', { class: 'facts' }, rows.filter(Boolean).map(([k, v]) => [h('dt', {}, k), h('dd', {}, dash(v))]));
}

function section(title, ...content) {
  return h('section', { class: 'doc-section' }, h('h3', {}, title), ...content);
}

function docTable(label, headers, rows, cls = '') {
  return h('table', { class: `grid compact doc-table ${cls}`, 'aria-label': label },
    h('thead', {}, h('tr', {}, headers.map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, rows));
}

function connectionRows(device) {
  const c = device.connection || {};
  const serial = isSerialTransport(c.transport);
  return [
    ['Verbindung', device.label],
    ['Übertragung', transportLabel(c.transport)],
    serial ? ['Schnittstelle', c.serial_port] : ['Adresse', `${dash(c.host)}:${dash(c.port ?? 502)}`],
    serial ? ['Serielle Einstellungen', `${dash(c.baudrate)} Baud · ${dash(c.data_format)}`] : null,
    ['Unit-ID', device.unit_id],
    ['Antwortzeit-Limit', c.timeout_ms !== undefined ? `${c.timeout_ms} ms` : '–'],
    ['Pause zwischen Anfragen', c.wait_ms !== undefined ? `${c.wait_ms} ms` : '–'],
  ];
}

function deviceSection(device) {
  const id = device.identity;
  const objects = id && Array.isArray(id.objects) ? id.objects : [];
  return section('Gerät',
    h('div', { class: 'doc-columns' },
      facts([['Hersteller', id && id.manufacturer], ['Modell', id && id.model], ['Firmware', id && id.firmware]]),
      facts(connectionRows(device))),
    objects.length
      ? docTable('Geräteidentifikation', ['ID', 'Objekt', 'Wert'], objects.map((o) => h('tr', {},
        h('td', { class: 'mono' }, `0x${Number(o.id).toString(16).toUpperCase().padStart(2, '0')}`),
        h('td', {}, o.name || 'herstellerspezifisch'), h('td', {}, String(o.value ?? '')))))
      : h('p', { class: 'muted' }, 'Geräteidentifikation (Funktion 43) nicht gelesen.'));
}

function functionSection(check) {
  if (!check || !Array.isArray(check.functions)) return section('Funktionsprüfung', h('p', { class: 'muted' }, 'Nicht durchgeführt.'));
  const supported = check.functions.filter((f) => f.supported === true).length;
  const answer = (s) => (s === true ? 'ja' : s === false ? 'nein' : 'keine Antwort');
  return section('Funktionsprüfung',
    h('p', {}, `${supported} von ${check.functions.length} Funktionen unterstützt${check.time ? ` · ${dateTime(check.time)}` : ''}`),
    docTable('Funktionsprüfung', ['Funktion', 'Bezeichnung', 'Unterstützt', 'Antwort'], check.functions.map((f) => h('tr', {},
      h('td', {}, `FC${String(f.function).padStart(2, '0')}`), h('td', {}, f.name), h('td', {}, answer(f.supported)),
      h('td', {}, String(f.detail || '').split('. ')[0])))));
}

function readingCell(r, unit) {
  if (!r) return h('td', {}, '–');
  if (!r.ok) return h('td', { class: 'fail' }, h('span', {}, 'nicht lesbar'), h('div', { class: 'small muted' }, r.error || ''));
  return h('td', { class: 'num' }, h('span', { class: 'reading' }, valueText(r.value, unit)), h('div', { class: 'small muted' }, dateTime(r.time).slice(11)));
}

function resultCell(result) {
  if (!result) return h('td', { class: 'muted' }, '–');
  return h('td', { class: `result-${result}` }, RESULT_TEXTS[result]);
}

// `earlier`: a stored report to compare with (its readings by point id), or null.
function pointsSection(report, earlier, onVerified) {
  const points = report.points || [];
  if (!points.length) return section('Datenpunkte', h('p', { class: 'muted' }, 'Keine Datenpunkte in der Liste.'));
  const before = new Map((earlier?.points || []).map((p) => [p.id, p]));
  const last = (p) => (p && p.readings ? [...p.readings].reverse().find((r) => r.ok) : undefined);
  const headers = ['Datenpunkt', 'Adresse', 'Messung 1', 'Messung 2', 'Hinweise', 'Soll', 'Prüfung', 'Geprüft'];
  if (earlier) headers.splice(4, 0, 'Letzter Besuch');
  const rows = points.map((p) => {
    const old = last(before.get(p.id));
    const now = last(p);
    const hints = [...new Set((p.readings || []).flatMap((r) => r.hints || []))];
    const tick = h('input', { type: 'checkbox', 'aria-label': `«${p.name}» geprüft` });
    tick.checked = Boolean(p.verified);
    if (onVerified) tick.addEventListener('change', () => onVerified(p.id, tick.checked));
    else tick.disabled = true;
    return h('tr', {},
      h('td', {}, h('strong', {}, p.name)),
      h('td', { class: 'nowrap' }, `FC${String(p.function).padStart(2, '0')} · ${p.address}`),
      readingCell(p.readings && p.readings[0], p.unit),
      readingCell(p.readings && p.readings[1], p.unit),
      earlier ? h('td', { class: 'num' }, h('span', { class: 'reading' }, old ? valueText(old.value, p.unit) : '–'),
        h('div', { class: 'small muted' }, old && now ? changeText(now.value, old.value) : '')) : null,
      h('td', { class: 'small' }, hints.length ? hints.join(' · ') : '–'),
      h('td', { class: 'nowrap' }, checkText(p.check, p.unit) || '–'),
      resultCell(p.acceptance ? p.acceptance.result : p.result),
      h('td', { class: 'tick' }, tick));
  });
  const checked = points.filter((p) => (p.acceptance ? p.acceptance.result : p.result));
  const passed = checked.filter((p) => (p.acceptance ? p.acceptance.result : p.result) === 'pass').length;
  return section('Datenpunkte',
    h('p', {}, `${points.length} Datenpunkte · ${points.filter((p) => p.verified).length} geprüft`
      + (checked.length ? ` · Abnahmeprüfung: ${passed} von ${checked.length} bestanden` : '')
      + (earlier ? ` · verglichen mit dem Besuch vom ${dateTime(earlier.created_at).slice(0, 10)}` : '')),
    docTable('Datenpunkte', headers, rows, 'points'));
}

function writesSection(report) {
  const writes = report.writes || [];
  const since = report.writes_since ? ` seit ${dateTime(report.writes_since).slice(0, 10)}` : '';
  if (!writes.length) return section('Schreibvorgänge', h('p', { class: 'muted' }, `Keine Schreibvorgänge${since} erfasst.`));
  return section('Schreibvorgänge',
    h('p', {}, `${writes.length} ${writes.length === 1 ? 'Schreibvorgang' : 'Schreibvorgänge'}${since} aus dem Schreibprotokoll`),
    docTable('Schreibvorgänge', ['Nr.', 'Zeit', 'Unit', 'Funktion', 'Adresse', 'Gesendet', 'Vorher', 'Ergebnis', 'Rückgelesen'],
      writes.map((e) => h('tr', {},
        h('td', { class: 'num' }, String(e.id)), h('td', { class: 'nowrap' }, dateTime(e.time)), h('td', { class: 'num' }, String(e.unit_id)),
        h('td', {}, functionText(e)), h('td', { class: 'num' }, e.address === null ? '–' : String(e.address)),
        h('td', { class: 'mono' }, sentText(e)), h('td', { class: 'mono' }, wordsText(e.before)),
        h('td', {}, outcomeText(e)), h('td', { class: 'mono' }, readbackText(e))))));
}

function statisticsSection(report) {
  const s = report.statistics;
  if (!s) return section('Kommunikationsstatistik', h('p', { class: 'muted' }, report.statistics_note || 'Keine Statistik verfügbar.'));
  const ms = s.response_ms || {};
  const exceptions = Object.entries(s.exceptions || {}).map(([code, n]) => `${code}: ${n}`).join(' · ');
  const time = (v) => (v === null || v === undefined ? '–' : `${displayNumber(v)} ms`);
  return section('Kommunikationsstatistik',
    h('div', { class: 'doc-columns' },
      facts([['Anfragen', s.requests], ['Antworten', s.answers], ['Ausnahmen', exceptions || '0'],
        ['Ohne Antwort', s.timeouts], ['Fehler', s.errors], ['Neu verbunden', s.reconnects]]),
      facts([['Antwortzeit min.', time(ms.min)], ['Median', time(ms.median)], ['95 %', time(ms.p95)], ['max.', time(ms.max)]])));
}

function signatures(site) {
  const box = (role, name) => h('div', { class: 'signature' },
    h('p', { class: 'sig-role' }, role),
    h('p', { class: 'sig-line' }, h('span', {}, 'Name'), h('span', { class: 'sig-fill' }, name || '')),
    h('p', { class: 'sig-line' }, h('span', {}, 'Ort, Datum'), h('span', { class: 'sig-fill' }, '')),
    h('p', { class: 'sig-line tall' }, h('span', {}, 'Unterschrift'), h('span', { class: 'sig-fill' }, '')));
  return h('section', { class: 'doc-section signatures' }, h('h3', {}, 'Unterschriften'),
    h('div', { class: 'doc-columns' }, box('Installateur / Techniker', site.installer), box('Kunde / Betreiber', site.customer)));
}

// The document of `report`. `onVerified(pointId, checked)` makes the ticks usable (the report
// being made); without it they show what was stored.
export function reportDocument(report, { earlier = null, onVerified = null } = {}) {
  const site = report.site || {};
  return h('article', { class: 'report-doc', 'aria-label': 'Inbetriebnahmeprotokoll' },
    h('header', { class: 'doc-head' },
      h('div', {}, h('h2', {}, 'Inbetriebnahmeprotokoll'),
        h('p', { class: 'doc-sub' }, [site.site, site.customer].filter(Boolean).join(' · ') || '–')),
      h('p', { class: 'doc-date' }, `Erstellt ${dateTime(report.created_at)}`)),
    section('Anlage', h('div', { class: 'doc-columns' },
      facts([['Kunde', site.customer], ['Anlage / Standort', site.site]]),
      facts([['Installateur', site.installer], ['Datum', dayText(site.date)]])),
    site.remarks ? h('p', { class: 'remarks' }, h('span', { class: 'muted' }, 'Bemerkungen: '), site.remarks) : null),
    deviceSection(report.device || {}),
    functionSection(report.device && report.device.function_check),
    pointsSection(report, earlier, onVerified),
    writesSection(report),
    statisticsSection(report),
    signatures(site));
}
