// Step 10 Export: the meter list of the points with the last values of the live monitor
// (KNX datapoint types, plausibility, CSV download) and the Home Assistant configuration
// (copy and download). File names carry the device and the date.
import { NOTATIONS, formatAddress, onNotation } from '../addresses.js';
import { post } from '../api.js';
import { typeLabel } from '../constants.js';
import { displayNumber } from '../decode.js';
import {
  boundInput, download, field, fileNamePart, fill, h, isoDate, messageLine,
} from '../dom.js';
import { runAction } from '../operation.js';
import { downloadSheet } from '../pointsheet.js';
import { connectionLabel, connectionRequest, lastValues, numberOrText, state } from '../state.js';
import { formStore, targetLine, viewHeader } from '../view.js';

const view = { key: 'export', number: '10', title: 'Export' };
const form = formStore('export', { name: '', scan_interval: '15' });

const deviceName = () => fileNamePart(connectionLabel().split(' · ')[0].replace(/:/g, '-'));

// The register column names its address base: the notation in force on the page; the CSV
// always holds protocol addresses and says so in its header.
const CSV_REGISTER = 'Register (0-basiert, Protokolladresse)';
function registerHeading() {
  const n = NOTATIONS.find((x) => x.value === state.notation) || NOTATIONS[0];
  return n.value === 'modicon' ? 'Register (Modicon)' : `Register (${n.label})`;
}
const fnOf = (text) => Number(String(text).replace(/\D/g, '')) || 3;

function csvWithBase(csv) {
  const end = csv.indexOf('\r\n');
  if (end < 0) return csv;
  return csv.slice(0, end).replace('"Register"', `"${CSV_REGISTER}"`) + csv.slice(end);
}

function meterTable(rows) {
  return h('table', { class: 'grid compact', 'aria-label': 'Zählerliste' },
    h('thead', {}, h('tr', {}, ['Bezeichnung', 'Unit', 'Funktion', registerHeading(), 'Datentyp', 'Faktor', 'Einheit', 'Letzter Wert', 'KNX-DPT', 'Plausibilität']
      .map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, rows.map((r) => h('tr', { class: r.hints.length ? 'hinted' : '' },
      h('td', {}, r.name), h('td', { class: 'num' }, String(r.unit_id)), h('td', {}, r.function),
      h('td', { class: 'num mono' }, formatAddress(r.address, fnOf(r.function))), h('td', {}, `${typeLabel(r.data_type)}${r.order ? ` ${r.order}` : ''}`),
      h('td', { class: 'num' }, String(r.scale)), h('td', {}, r.unit),
      h('td', { class: 'num' }, r.value === null || r.value === undefined ? '–' : displayNumber(r.value),
        r.value_text ? h('div', { class: 'point-text' }, r.value_text) : null),
      h('td', { title: r.dpt_note || '' }, h('strong', {}, r.dpt), h('div', { class: 'muted small' }, r.dpt_label)),
      h('td', { class: 'wrap' }, r.hints.length ? r.hints.map((t) => h('div', { class: 'hint-warn' }, t)) : h('span', { class: 'chip ok' }, 'ok'))))));
}

let ui = null;  // the step's elements, built by create()

// ---- forms ----

function buildMeterCard() {
  const message = messageLine();
  const meterButton = h('button', { type: 'button', class: 'primary' }, 'Zählerliste erstellen');
  const csvButton = h('button', { type: 'button', disabled: true }, 'CSV herunterladen');
  const meterResult = h('div', { class: 'table-wrap' });
  Object.assign(ui, { csvButton, meterResult, csv: '' });
  meterButton.addEventListener('click', () => runAction(meterButton, message, () => makeMeterList(message)));
  csvButton.addEventListener('click', () => download(`zaehlerliste_${deviceName()}_${isoDate()}.csv`, ui.csv, 'text/csv;charset=utf-8'));
  return h('div', { class: 'card' }, targetLine(), h('h3', {}, 'Zählerliste'),
    h('p', { class: 'muted' }, 'Mit den letzten Werten aus dem Live-Monitor.'),
    h('div', { class: 'actions' }, meterButton, csvButton, message.el), meterResult);
}

// The point list in the program's own CSV layout, which the dock's import reads back.
function buildSheetCard() {
  const message = messageLine();
  const button = h('button', { type: 'button' }, 'Punkteliste als CSV');
  button.addEventListener('click', () => runAction(button, message, async () => {
    if (!state.points.length) throw new Error('Noch keine Datenpunkte in der Liste.');
    const rows = await downloadSheet(state.points, 'points', `punkteliste_${deviceName()}`);
    message.ok(`${rows} Datenpunkte als CSV gespeichert · Adressen 0-basiert · liest sich mit «Einlesen» unter der Punkteliste wieder ein.`);
  }));
  return h('div', { class: 'card' }, h('h3', {}, 'Punkteliste (CSV)'),
    h('p', { class: 'muted' }, 'Alle Datenpunkte mit Bitnamen und Werttexten, zum Bearbeiten in einer Tabellenkalkulation.'),
    h('div', { class: 'actions' }, button, message.el));
}

function buildHomeAssistantCard() {
  const message = messageLine();
  const name = boundInput(form, 'name', { placeholder: 'z. B. wechselrichter' });
  const interval = boundInput(form, 'scan_interval', { inputmode: 'numeric' });
  const haButton = h('button', { type: 'button', class: 'primary' }, 'YAML erzeugen');
  const copyButton = h('button', { type: 'button', disabled: true }, 'Kopieren');
  const yamlButton = h('button', { type: 'button', disabled: true }, 'Herunterladen');
  const output = h('textarea', { class: 'yaml mono', readonly: true, rows: 16, spellcheck: false, 'aria-label': 'Home-Assistant-YAML', hidden: true });
  Object.assign(ui, { name, interval, copyButton, yamlButton, output });
  haButton.addEventListener('click', () => runAction(haButton, message, () => makeYaml(message)));
  copyButton.addEventListener('click', () => copyYaml(message));
  yamlButton.addEventListener('click', () => download(`home-assistant_${deviceName()}_${isoDate()}.yaml`, output.value, 'text/yaml;charset=utf-8'));
  return h('div', { class: 'card' }, h('h3', {}, 'Home Assistant'),
    h('div', { class: 'form-grid' }, field('Name der Verbindung', name), field('Abfrageintervall', interval, { suffix: 's' })),
    h('div', { class: 'actions' }, haButton, copyButton, yamlButton, message.el), output);
}

// ---- submit and render ----

async function makeMeterList(message) {
  if (!state.points.length) throw new Error('Noch keine Datenpunkte in der Liste.');
  const answer = await post('/api/export/meter-list', { points: state.points, connection: connectionRequest(), values: lastValues() });
  ui.csv = csvWithBase(answer.csv);
  ui.rows = answer.rows;
  ui.csvButton.disabled = false;
  fill(ui.meterResult, meterTable(answer.rows));
  const missing = answer.rows.filter((r) => r.value === null).length;
  message.info(`${answer.rows.length} Zeilen · ${answer.warnings} mit Hinweis${missing ? ` · ${missing} ohne Wert (zuerst im Live-Monitor abfragen)` : ''} · CSV mit Protokolladressen (0-basiert)`);
}

async function makeYaml(message) {
  if (!state.points.length) throw new Error('Noch keine Datenpunkte in der Liste.');
  const body = { points: state.points, connection: connectionRequest(), name: ui.name.value.trim() };
  const seconds = numberOrText(ui.interval.value);
  if (seconds !== undefined) body.scan_interval = seconds;
  const answer = await post('/api/export/home-assistant', body);
  ui.output.value = answer.yaml;
  ui.output.hidden = false;
  ui.copyButton.disabled = false;
  ui.yamlButton.disabled = false;
  message.info('In configuration.yaml von Home Assistant einfügen.');
}

async function copyYaml(message) {
  ui.output.select();
  try {
    await navigator.clipboard.writeText(ui.output.value);
    message.ok('In die Zwischenablage kopiert.');
  } catch {
    message.info('Text ist markiert: mit Ctrl+C kopieren.');
  }
}

function create() {
  ui = {};
  onNotation(() => { if (ui.rows) fill(ui.meterResult, meterTable(ui.rows)); });
  return [viewHeader(view, 'Die Datenpunkte als Zählerliste (mit KNX-Datenpunkttyp und Plausibilität) oder als Konfiguration für Home Assistant ausgeben.'),
    buildMeterCard(), buildHomeAssistantCard(), buildSheetCard()];
}

export default { ...view, create };
