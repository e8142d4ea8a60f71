// Step 05 Zielwertsuche: reads a block and lets the server rank every interpretation against
// a value the technician knows from the device's display; candidates become points.
import { addressField, addressName, formatAddress, onNotation } from '../addresses.js';
import { post } from '../api.js';
import {
  MATCH_TYPE_MODES, QUANTITY_KINDS, functionCode, kindLabel, typeLabel, typeWords,
} from '../constants.js';
import { displayNumber } from '../decode.js';
import { boundInput, boundSelect, field, fill, h, messageLine } from '../dom.js';
import { runAction } from '../operation.js';
import { addPoint } from '../points.js';
import { registerShortcut } from '../shortcuts.js';
import { connectionRequest, emit, lastRead, numberOrText, unitId } from '../state.js';
import { TOPIC } from '../topics.js';
import { formStore, keepingResults, targetLine, viewHeader } from '../view.js';

const view = { key: 'match', number: '05', title: 'Zielwertsuche' };
const form = formStore('match', {
  function: '3', address: 0, count: '50', expected_value: '', tolerance_percent: '10', quantity_kind: 'free',
  type_mode: 'auto', custom_factor: '', limit: '20',
});

let current = null;  // { answer, read, unit }

function candidateName(c, kind, fn) {
  const label = kind === 'free' ? 'Wert' : kindLabel(kind);
  return `${label} ${addressName(c.address, fn)}`;
}

function takeOver(c) {
  const { answer, read, unit } = current;
  const kind = QUANTITY_KINDS.find((k) => k.value === answer.quantity_kind);
  addPoint({
    name: candidateName(c, answer.quantity_kind, read.function), function: read.function, address: c.address, unit_id: unit,
    data_type: c.data_type, order: c.order, scale: c.factor, offset: 0, unit: kind ? kind.unit : '',
    quantity_kind: answer.quantity_kind,
  });
}

function confidenceBadge(c) {
  return h('span', { class: `chip conf-${c.confidence_label}`, title: `Grundwert ${c.base_confidence}` },
    `${c.confidence_label} · ${c.confidence}`);
}

function candidateRow(c, rank, fn) {
  const flags = [];
  if (c.width_ambiguous) {
    flags.push(h('span', {
      class: 'chip pair', title: 'Derselbe Wert erscheint als 16-Bit-Teilregister und als 32-Bit-Wert.',
    }, `⇄ ${typeLabel(c.width_alternative_type)} ${formatAddress(c.width_alternative_address, fn)}`));
  }
  if (c.polarity_mismatch) flags.push(h('span', { class: 'chip warn' }, '± Vorzeichen'));
  if (!c.within_tolerance) flags.push(h('span', { class: 'chip muted' }, 'ausserhalb'));
  return h('tr', { class: [c.within_tolerance ? 'within' : 'outside', c.width_ambiguous && 'paired'] },
    h('td', { class: 'num muted' }, String(rank)),
    h('td', { class: 'mono' }, formatAddress(c.address, fn)),
    h('td', {}, h('strong', {}, `${typeLabel(c.type)} · ${c.order}`),
      c.equivalent_interpretations.length ? h('div', { class: 'muted small' }, `auch ${c.equivalent_interpretations.map(typeWords).join(', ')}`) : null),
    h('td', { class: 'num' }, `× ${displayNumber(c.factor)}`),
    h('td', { class: 'num' }, h('strong', {}, displayNumber(c.value)), h('div', { class: 'muted small' }, `roh ${c.raw_value}`)),
    h('td', { class: 'num' }, `${c.deviation_percent.toFixed(3)} %`),
    h('td', {}, confidenceBadge(c), flags.length ? h('div', { class: 'flags' }, flags) : null),
    h('td', { class: 'reasons' }, h('ul', {}, c.reasons.map((r) => h('li', {}, typeWords(r))))),
    h('td', {}, h('button', {
      type: 'button', class: 'small', 'aria-label': `${typeLabel(c.type)} · ${c.order} ab ${formatAddress(c.address, fn)} × ${displayNumber(c.factor)} übernehmen`,
      onclick: () => takeOver(c),
    }, 'Übernehmen')));
}

function render(results) {
  if (!current) { fill(results); return; }
  const { answer, read } = current;
  const fn = read.function;
  const rec = answer.recommendation;
  fill(results,
    read.notice ? h('p', { class: 'notice', role: 'note' }, read.notice) : null,
    h('p', { class: 'summary' },
      `${answer.checked_registers} Register ${functionCode(fn)} geprüft · ${answer.candidate_count} Deutungen in ${answer.unique_candidate_count} Gruppen · `,
      h('strong', {}, `${answer.within_tolerance} innerhalb ±${answer.tolerance_percent} %`),
      answer.ambiguous_candidates ? ` · ${answer.ambiguous_candidates} mit 16/32-Bit-Doppeldeutung` : ''),
    rec ? h('div', { class: 'recommendation' },
      h('div', {},
        h('p', { class: 'rec-label' }, 'Bester Treffer'),
        h('p', { class: 'rec-main' }, `${typeLabel(rec.type)} · ${rec.order} ab ${formatAddress(rec.address, fn)} × ${displayNumber(rec.factor)} = ${displayNumber(rec.value)}`),
        h('p', { class: 'muted' }, typeWords(rec.reasons.join(' ')))),
      confidenceBadge(rec),
      h('button', { type: 'button', class: 'primary', onclick: () => takeOver(rec) }, 'Als Datenpunkt übernehmen'))
      : h('p', { class: 'warning' }, 'Keine Deutung liegt innerhalb der Toleranz. Die nächsten Werte stehen unten; Bereich, Toleranz oder Datentypen prüfen.'),
    answer.matches.length ? h('table', { class: 'grid candidates', 'aria-label': 'Kandidaten' },
      h('thead', {}, h('tr', {}, ['#', 'Adresse', 'Deutung', 'Faktor', 'Wert', 'Abweichung', 'Konfidenz', 'Gründe', ''].map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, answer.matches.map((c, i) => candidateRow(c, i + 1, fn)))) : null);
}

let ui = null;  // the step's elements, built by create()

// ---- form ----

// Takes function, address and count of the decoder's last read over.
function takeDecoderRange() {
  const last = lastRead();
  if (!last || last.function < 3) { ui.message.info('Im Decoder zuerst einen Registerbereich lesen.'); return; }
  ui.fn.value = String(last.function); form.set('function', ui.fn.value);
  ui.address.setValue(last.address);
  ui.count.value = String(last.count); form.set('count', ui.count.value);
}

function buildForm() {
  const fn = boundSelect(form, 'function', [{ value: 3, label: 'FC03 Holding Registers' }, { value: 4, label: 'FC04 Input Registers' }]);
  const address = addressField('Startadresse', { get: () => form.get('address'), set: (v) => form.set('address', v), fn: () => Number(fn.value) });
  fn.addEventListener('change', () => address.refresh());
  const count = boundInput(form, 'count', { inputmode: 'numeric' });
  const expected = boundInput(form, 'expected_value', { inputmode: 'decimal', placeholder: 'z. B. 230.1' });
  const tolerance = boundInput(form, 'tolerance_percent', { inputmode: 'decimal' });
  const kind = boundSelect(form, 'quantity_kind', QUANTITY_KINDS.map((k) => ({ value: k.value, label: k.label })));
  const mode = boundSelect(form, 'type_mode', MATCH_TYPE_MODES);
  const factor = boundInput(form, 'custom_factor', { inputmode: 'decimal', placeholder: 'optional' });
  const limit = boundInput(form, 'limit', { inputmode: 'numeric' });
  const button = h('button', { type: 'submit', class: 'primary' }, 'Suchen');
  const fromDecoder = h('button', {
    type: 'button', class: 'small ghost', title: 'Funktion, Adresse und Anzahl des letzten Lesens im Decoder',
    onclick: takeDecoderRange,
  }, 'Bereich aus dem Decoder');
  Object.assign(ui, { fn, address, count, expected, tolerance, kind, mode, factor, limit, button });
  return h('form', { class: 'card', novalidate: true },
    targetLine(),
    h('div', { class: 'form-grid' },
      field('Erwarteter Wert', expected, { hint: 'vom Display des Geräts oder einem Messgerät' }),
      field('Messgrösse', kind), field('Toleranz', tolerance, { suffix: '%' }), field('Datentypen', mode)),
    h('div', { class: 'form-grid' },
      field('Funktion', fn), address.root, field('Anzahl', count, { hint: 'höchstens 125 Register' }),
      field('Zusatzfaktor', factor), field('Treffer', limit)),
    h('div', { class: 'actions' }, button, fromDecoder, ui.message.el));
}

// ---- search ----

// Reads the block, lets the server rank its interpretations against the expected value.
async function search() {
  const request = { function: Number(ui.fn.value), address: ui.address.value(), count: numberOrText(ui.count.value) };
  const unit = unitId();
  let read;
  try {
    read = await post('/api/read', { connection: connectionRequest(), unit_id: unit, ...request });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  const body = {
    registers: read.values, start_address: read.address, expected_value: numberOrText(ui.expected.value),
    tolerance_percent: numberOrText(ui.tolerance.value), type_mode: ui.mode.value, quantity_kind: ui.kind.value,
    limit: numberOrText(ui.limit.value),
  };
  const custom = numberOrText(ui.factor.value);
  if (custom !== undefined) body.custom_factor = custom;
  const answer = await post('/api/match-values', body);
  current = { answer, read, unit };
  render(ui.results);
  emit(TOPIC.navState, { key: 'match', text: answer.recommendation ? '✓' : '', kind: 'ok' });
}

registerShortcut({
  key: 'r', label: 'R', text: 'Nochmals suchen', view: view.key, where: `${view.number} ${view.title}`,
  run: () => { ui.button.form.requestSubmit(); },
});

function create() {
  ui = { message: messageLine(), results: h('div', { class: 'results' }) };
  const formEl = buildForm();
  formEl.addEventListener('submit', (event) => {
    event.preventDefault();
    runAction(ui.button, ui.message, keepingResults(ui.results, search));
  });
  onNotation(() => render(ui.results));
  return [viewHeader(view, 'Einen bekannten Wert eingeben (z. B. die Spannung vom Display); die Suche deutet den Bereich in allen Typen, Reihenfolgen und Faktoren und ordnet die Treffer.'), formEl, ui.results];
}

export default { ...view, create };
