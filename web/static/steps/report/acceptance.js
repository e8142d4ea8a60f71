// The acceptance checks of the points: expected value with tolerance, or a range, typed per
// point and kept in the point list (so they travel with the profile to the next visit), and
// «Prüfen», which reads every point once and marks it passed or failed.
import { post } from '../../api.js';
import { h, messageLine } from '../../dom.js';
import { runAction } from '../../operation.js';
import {
  connectionRequest, emit, on, set, state,
} from '../../state.js';
import { TOPIC } from '../../topics.js';
import { checkResult, cleanCheck } from './checks.js';
import { valueText } from './document.js';

const FIELDS = [['expected', 'Soll'], ['tolerance', 'Toleranz ±'], ['min', 'Min.'], ['max', 'Max.']];
const MAX_POLL = 100;

// The point keys /api/poll reads.
function pollPoint(p) {
  const keys = ['id', 'function', 'address', 'unit_id', 'data_type', 'order', 'scale', 'offset', 'length'];
  return Object.fromEntries(keys.filter((k) => p[k] !== undefined).map((k) => [k, p[k]]));
}

// One reading of every point of `points`, by point id: { time, ok, value, hints, error }.
export async function readPoints(points) {
  const readings = new Map();
  for (let i = 0; i < points.length; i += MAX_POLL) {
    let answer;
    try {
      answer = await post('/api/poll', { connection: connectionRequest(), points: points.slice(i, i + MAX_POLL).map(pollPoint) }, { timeoutMs: 60000 });
    } finally {
      emit(TOPIC.deviceTraffic);
    }
    for (const r of answer.points || []) {
      readings.set(r.id, r.ok ? { time: answer.timestamp, ok: true, value: r.value, hints: r.hints || [] }
        : { time: answer.timestamp, ok: false, error: r.error || 'nicht lesbar' });
    }
  }
  return readings;
}

// Sets the check of point `id` in the point list; the report and the profile take it from there.
function setCheck(id, key, value) {
  const points = state.points.map((p) => {
    if (p.id !== id) return p;
    const check = cleanCheck({ ...(p.check || {}), [key]: value });
    const next = { ...p };
    if (check) next.check = check; else delete next.check;
    return next;
  });
  set('points', points);
}

// The card. `onChecked(results)` hears the results of «Prüfen» (Map id → { time, value, result }).
export function acceptanceCard({ onChecked }) {
  const message = messageLine();
  const body = h('tbody', {});
  const button = h('button', { type: 'button' }, 'Prüfen');
  let results = new Map();
  let editing = false;

  const render = () => {
    if (editing) return;
    body.replaceChildren(...state.points.map((p) => {
      const inputs = FIELDS.map(([key, label]) => {
        const input = h('input', { type: 'text', inputmode: 'decimal', size: 7, value: (p.check && p.check[key]) || '', 'aria-label': `${label} für «${p.name}»` });
        input.addEventListener('change', () => { editing = true; setCheck(p.id, key, input.value); editing = false; });
        return h('td', {}, input);
      });
      const r = results.get(p.id);
      return h('tr', {}, h('td', {}, p.name), ...inputs,
        h('td', { class: 'num' }, r ? valueText(r.value, p.unit) : '–'),
        h('td', { class: r ? `result-${r.result || 'none'}` : 'muted' }, r ? (r.result === 'pass' ? 'bestanden' : r.result === 'fail' ? 'nicht bestanden' : 'ohne Vorgabe') : '–'));
    }));
    if (!state.points.length) body.append(h('tr', {}, h('td', { colspan: 7, class: 'muted' }, 'Keine Datenpunkte in der Liste.')));
  };

  const check = async () => {
    const points = state.points;
    if (!points.length) throw new Error('Keine Datenpunkte zum Prüfen.');
    const readings = await readPoints(points);
    results = new Map(points.map((p) => {
      const r = readings.get(p.id);
      return [p.id, { time: r ? r.time : Date.now() / 1000, value: r && r.ok ? r.value : undefined, error: r && !r.ok ? r.error : '', result: checkResult(p.check, r && r.ok ? r.value : undefined) }];
    }));
    render();
    const checked = [...results.values()].filter((r) => r.result);
    const passed = checked.filter((r) => r.result === 'pass').length;
    if (checked.length) message[passed === checked.length ? 'ok' : 'error'](`${passed} von ${checked.length} Prüfungen bestanden.`);
    else message.info('Kein Datenpunkt hat einen Sollwert oder Bereich.');
    onChecked(results);
  };
  button.addEventListener('click', () => runAction(button, message, check));
  on(TOPIC.points, render);
  render();
  return h('section', { class: 'card no-print' }, h('h3', {}, 'Abnahmeprüfung'),
    h('p', { class: 'hint' }, 'Sollwert mit Toleranz oder Bereich je Datenpunkt; bleibt in der Datenpunktliste und im Profil für den nächsten Besuch. «Prüfen» liest alle Datenpunkte einmal und vergleicht.'),
    h('div', { class: 'table-wrap' }, h('table', { class: 'grid compact acceptance', 'aria-label': 'Abnahmeprüfung' },
      h('thead', {}, h('tr', {}, ['Datenpunkt', ...FIELDS.map(([, l]) => l), 'Wert', 'Ergebnis'].map((t) => h('th', { scope: 'col' }, t)))),
      body)),
    h('div', { class: 'actions' }, button, message.el));
}

