// 11 Inbetriebnahmeprotokoll: the handover record of the current device — site data typed by
// the technician, the device with its identification and function check, every point read
// twice with its checks and the technician's tick, the writes of the job from the write log,
// the communication statistics and signature fields. Printed from the browser (A4 style
// sheet) and kept with the device profile, each report with its date, reopened and compared
// with an earlier visit.
import { ApiError, get, post } from '../../api.js';
import {
  boundInput, download, field, fileNamePart, fill, h, isoDate, messageLine,
} from '../../dom.js';
import { runAction } from '../../operation.js';
import {
  connectionLabel, connectionRequest, deviceIdentity, emit, functionCheck, setFunctionCheck, state, unitId,
} from '../../state.js';
import { TOPIC } from '../../topics.js';
import { formStore, targetLine, viewHeader } from '../../view.js';
import { connectionName, writeLog } from '../../writelog.js';
import { acceptanceCard, readPoints } from './acceptance.js';
import { overallResult } from './checks.js';
import { reportDocument } from './document.js';
import { loadProfile, profileChoices, saveReport } from './profile.js';

const view = { key: 'report', number: '11', title: 'Inbetriebnahmeprotokoll', navTitle: 'Protokoll' };
const form = formStore('report', {
  customer: '', site: '', installer: '', date: '', remarks: '', profile: '', function_check: true,
});
const SITE = [['customer', 'Kunde'], ['site', 'Anlage / Standort'], ['installer', 'Installateur']];
const READING_PAUSE_MS = 2000;

const ui = {};
let current = null;   // the report shown: being made, or a stored one
let stored = false;   // whether `current` is a stored report (read-only)
let earlier = null;   // the stored report compared with
let profile = null;   // { id, payload } of the chosen profile

const today = () => isoDate();
const siteData = () => ({
  customer: String(form.get('customer')).trim(), site: String(form.get('site')).trim(),
  installer: String(form.get('installer')).trim(), date: String(form.get('date') || today()),
  remarks: String(form.get('remarks')).trim(),
});
const savedReports = () => (profile && Array.isArray(profile.payload.reports) ? profile.payload.reports : []);

// ---- gathering ----

async function identity() {
  const known = deviceIdentity();
  if (known && Array.isArray(known.objects)) return known;
  try {
    const answer = await post('/api/device-identification', { connection: connectionRequest(), unit_id: unitId(), category: 'regular' });
    const objects = answer.objects || [];
    const value = (id) => (objects.find((o) => o.id === id) || {}).value || '';
    return { manufacturer: value(0), model: value(5) || value(1) || value(4), firmware: value(2), objects };
  } catch {
    return known;  // a device without function 43: what SunSpec or nothing found
  } finally {
    emit(TOPIC.deviceTraffic);
  }
}

async function functionCheckResult() {
  const known = functionCheck();
  if (known && known.connection === connectionLabel() && Number(known.unit_id) === Number(unitId())) return known;
  if (!form.get('function_check')) return null;
  try {
    const answer = await post('/api/function-check', { connection: connectionRequest(), unit_id: unitId() }, { timeoutMs: 120000 });
    const result = { ...answer, connection: connectionLabel(), time: Date.now() / 1000 };
    setFunctionCheck(result);
    return result;
  } finally {
    emit(TOPIC.deviceTraffic);
  }
}

async function statistics() {
  try {
    const answer = await get(`/api/statistics?${new URLSearchParams({ connection: connectionName() })}`);
    return { statistics: answer, statistics_note: '' };
  } catch (error) {
    const missing = error instanceof ApiError && error.status === 404;
    return { statistics: null, statistics_note: missing ? 'Keine Kommunikationsstatistik verfügbar.' : `Statistik nicht lesbar: ${error.message}` };
  }
}

// Two readings of every point, a short pause apart, with the checks against both.
async function pointRows() {
  const points = state.points;
  if (!points.length) return [];
  const first = await readPoints(points);
  await new Promise((resolve) => { setTimeout(resolve, READING_PAUSE_MS); });
  const second = await readPoints(points);
  return points.map((p) => {
    const readings = [first.get(p.id), second.get(p.id)].filter(Boolean);
    return {
      id: p.id, name: p.name, unit: p.unit || '', function: p.function, address: p.address, data_type: p.data_type,
      check: p.check || null, readings, verified: false,
      result: overallResult(p.check, readings.map((r) => (r.ok ? r.value : undefined))),
    };
  });
}

async function makeReport() {
  const site = siteData();
  const since = new Date(`${site.date}T00:00:00`).getTime() / 1000 || 0;
  const device = { label: connectionLabel(), connection: connectionRequest(), unit_id: unitId() };
  device.identity = await identity();
  device.function_check = await functionCheckResult();
  const points = await pointRows();
  const writes = await writeLog(connectionName(), since);
  current = {
    id: `r${Date.now().toString(36)}`, created_at: Date.now() / 1000, site, device, points, writes, writes_since: since,
    ...(await statistics()),
  };
  stored = false;
  earlier = savedReports().length ? savedReports()[savedReports().length - 1] : null;
  render();
  ui.message.ok(`Protokoll erstellt: ${points.length} Datenpunkte, ${writes.length} ${writes.length === 1 ? 'Schreibvorgang' : 'Schreibvorgänge'}.`);
}

// ---- showing, printing, saving ----

// The page header and footer of the print: site and device, page numbers. Set through the
// style sheet object, as the page allows no inline styles.
function printHeader(report) {
  const quote = (text) => `"${String(text).replace(/[\\"]/g, '\\$&').replace(/[\n\r]+/g, ' ')}"`;
  const site = report.site.site || report.site.customer || 'Inbetriebnahmeprotokoll';
  const id = report.device.identity || {};
  const deviceText = [[id.manufacturer, id.model].filter(Boolean).join(' ') || report.device.label, `Unit ${report.device.unit_id}`].join(' · ');
  const box = 'font-size: 8pt; color: #444;';
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(`@page {
    @top-left { content: ${quote(site)}; ${box} width: 60%; } @top-right { content: ${quote(deviceText)}; ${box} width: 40%; }
    @bottom-left { content: ${quote(`Inbetriebnahmeprotokoll · ${new Date(report.created_at * 1000).toLocaleDateString('de-CH')}`)}; ${box} }
    @bottom-right { content: "Seite " counter(page) " von " counter(pages); ${box} } }`);
  document.adoptedStyleSheets = [sheet];
}

function onVerified(id, checked) {
  const p = current.points.find((q) => q.id === id);
  if (p) p.verified = checked;
}

function render() {
  if (!current) {
    fill(ui.doc, h('p', { class: 'muted no-print' }, 'Noch kein Protokoll erstellt.'));
    ui.print.disabled = true; ui.save.disabled = true;
    return;
  }
  printHeader(current);
  fill(ui.doc,
    stored ? h('p', { class: 'stale-note no-print' }, `Gespeichertes Protokoll vom ${new Date(current.created_at * 1000).toLocaleString('de-CH')}.`) : null,
    reportDocument(current, { earlier, onVerified: stored ? null : onVerified }));
  ui.print.disabled = false;
  ui.save.disabled = stored;
  ui.json.disabled = false;
}

// Results of «Prüfen» go into the report being made.
function takeChecks(results) {
  if (!current || stored) return;
  for (const p of current.points) {
    const r = results.get(p.id);
    if (r) p.acceptance = r;
  }
  render();
}

function renderSaved() {
  const reports = savedReports();
  if (!profile) { fill(ui.saved, h('p', { class: 'muted' }, 'Kein Geräteprofil gewählt: Protokolle werden beim Speichern in einem neuen Profil abgelegt.')); return; }
  if (!reports.length) { fill(ui.saved, h('p', { class: 'muted' }, 'In diesem Profil ist noch kein Protokoll gespeichert.')); return; }
  fill(ui.saved, h('table', { class: 'grid compact', 'aria-label': 'Gespeicherte Protokolle' },
    h('thead', {}, h('tr', {}, ['Erstellt', 'Anlage', 'Datenpunkte', 'Prüfung', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, [...reports].reverse().map((r) => {
      const results = (r.points || []).map((p) => (p.acceptance ? p.acceptance.result : p.result)).filter(Boolean);
      const when = new Date(r.created_at * 1000).toLocaleString('de-CH');
      const open = h('button', { type: 'button', class: 'small', 'aria-label': `Protokoll vom ${when} öffnen` }, 'Öffnen');
      const compare = h('button', { type: 'button', class: 'small ghost', 'aria-label': `Mit dem Protokoll vom ${when} vergleichen` }, 'Vergleichen');
      open.addEventListener('click', () => { current = r; stored = true; earlier = null; render(); });
      compare.addEventListener('click', () => { earlier = r; render(); });
      return h('tr', {}, h('td', { class: 'nowrap' }, when), h('td', {}, (r.site && (r.site.site || r.site.customer)) || '–'),
        h('td', { class: 'num' }, String((r.points || []).length)),
        h('td', {}, results.length ? `${results.filter((x) => x === 'pass').length} von ${results.length} bestanden` : '–'),
        h('td', { class: 'nowrap' }, open, ' ', compare));
    }))));
}

async function chooseProfile(id) {
  form.set('profile', id);
  profile = id ? await loadProfile(id) : null;
  const site = profile && profile.payload.profile && profile.payload.profile.site;
  if (site && typeof site === 'object') {
    for (const [key] of [...SITE, ['remarks'], ['date']]) {
      if (key === 'date') continue;  // the date is today's visit
      if (site[key] !== undefined) { form.set(key, String(site[key])); if (ui.inputs[key]) ui.inputs[key].value = String(site[key]); }
    }
  }
  renderSaved();
}

async function refreshProfiles() {
  const choices = await profileChoices();
  const wanted = form.get('profile');
  fill(ui.profile, h('option', { value: '' }, 'Neues Profil beim Speichern'),
    choices.map((m) => h('option', { value: m.id }, `${m.name}${m.project ? ` · ${m.project}` : ''}`)));
  ui.profile.value = choices.some((m) => m.id === wanted) ? wanted : '';
  if (ui.profile.value !== (profile ? profile.id : '')) await chooseProfile(ui.profile.value);
  else renderSaved();
}

async function save() {
  const saved = await saveReport(profile, current, siteData());
  form.set('profile', saved.id);
  await refreshProfiles();
  const n = savedReports().length;
  ui.message.ok(`Im Profil «${saved.name}» gespeichert (${n} ${n === 1 ? 'Protokoll' : 'Protokolle'}).`);
}

// ---- the view ----

function siteCard() {
  ui.inputs = {};
  const inputs = SITE.map(([key, label]) => { ui.inputs[key] = boundInput(form, key); return field(label, ui.inputs[key]); });
  ui.inputs.date = h('input', { type: 'date', value: form.get('date') || today() });
  ui.inputs.date.addEventListener('change', () => form.set('date', ui.inputs.date.value));
  const remarks = h('textarea', { rows: 2 });
  remarks.value = form.get('remarks');
  remarks.addEventListener('input', () => form.set('remarks', remarks.value));
  ui.inputs.remarks = remarks;
  ui.profile = h('select', {});
  const profileMessage = messageLine();
  ui.profile.addEventListener('change', () => runAction(ui.profile, profileMessage, () => chooseProfile(ui.profile.value)));
  return h('section', { class: 'card no-print' }, h('h3', {}, 'Anlage und Auftrag'),
    h('div', { class: 'form-grid two' }, inputs, field('Datum', ui.inputs.date, { hint: 'Schreibvorgänge ab diesem Tag' }),
      field('Geräteprofil', ui.profile, { hint: 'Anlagedaten und Protokolle werden dort gespeichert' }),
      field('Bemerkungen', remarks, { wide: true })),
    profileMessage.el);
}

function actionsCard() {
  ui.message = messageLine();
  const make = h('button', { type: 'button', class: 'primary' }, 'Protokoll erstellen');
  ui.print = h('button', { type: 'button' }, 'Drucken / Als PDF speichern');
  ui.save = h('button', { type: 'button' }, 'Im Profil speichern');
  ui.json = h('button', { type: 'button', class: 'ghost' }, 'Als JSON herunterladen');
  const withCheck = h('input', { type: 'checkbox', id: 'report-function-check' });
  withCheck.checked = Boolean(form.get('function_check'));
  withCheck.addEventListener('change', () => form.set('function_check', withCheck.checked));
  make.addEventListener('click', () => runAction(make, ui.message, makeReport));
  ui.print.addEventListener('click', () => window.print());
  ui.save.addEventListener('click', () => runAction(ui.save, ui.message, save));
  ui.json.addEventListener('click', () => download(`inbetriebnahme_${fileNamePart(current.site.site || current.device.label)}_${isoDate()}.json`,
    `${JSON.stringify(current, null, 2)}\n`, 'application/json'));
  ui.json.disabled = true;
  return h('section', { class: 'card no-print' }, h('h3', {}, 'Protokoll'),
    h('p', { class: 'hint' }, 'Liest Identifikation, Funktionsprüfung und jeden Datenpunkt zweimal, holt die Schreibvorgänge des Tages und die Statistik der Verbindung.'),
    h('div', { class: 'actions' }, make, h('label', { class: 'check', for: withCheck.id }, withCheck, ' Funktionsprüfung durchführen, falls noch nicht erfolgt'),
      ui.print, ui.save, ui.json, ui.message.el));
}

function create() {
  ui.doc = h('div', { class: 'report-box' });
  ui.saved = h('div', { class: 'table-wrap' });
  const nodes = [
    viewHeader(view, 'Das Protokoll zur Übergabe: Anlage, Gerät, Messwerte mit Prüfung, Schreibvorgänge und Statistik – zum Drucken oder als PDF und gespeichert im Geräteprofil.'),
    h('div', { class: 'no-print' }, targetLine()),
    siteCard(), acceptanceCard({ onChecked: takeChecks }), actionsCard(), ui.doc,
    h('section', { class: 'card no-print' }, h('h3', {}, 'Gespeicherte Protokolle'), ui.saved),
  ];
  render();
  return nodes;
}

function show() {
  runAction(ui.profile, ui.message, refreshProfiles);
}

export default { ...view, create, show };
