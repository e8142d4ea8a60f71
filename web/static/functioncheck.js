// The function check of the current unit as a card: one read-only probe per function, shown
// as a table (exception 01 means "nicht unterstützt", no answer is reported as such). Step 01
// shows it beside the identification, "Anfrage senden" below the request form.
import { post } from './api.js';
import { fill, h, messageLine, table } from './dom.js';
import { runAction } from './operation.js';
import {
  connectionLabel, connectionRequest, emit, setFunctionCheck, unitId,
} from './state.js';
import { TOPIC } from './topics.js';

const fc = (n) => `FC${String(n).padStart(2, '0')}`;

function supportedChip(supported) {
  if (supported === true) return h('span', { class: 'chip ok' }, 'ja');
  if (supported === false) return h('span', { class: 'chip warn' }, 'nein');
  return h('span', { class: 'chip muted' }, 'keine Antwort');
}

async function checkFunctions(box) {
  let answer;
  try {
    answer = await post('/api/function-check', { connection: connectionRequest(), unit_id: unitId() }, { timeoutMs: 120000 });
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  setFunctionCheck({ ...answer, connection: connectionLabel(), time: Date.now() / 1000 });
  const count = answer.functions.filter((f) => f.supported === true).length;
  fill(box,
    h('p', { class: 'result-title' }, `${answer.connection} · Unit ${answer.unit_id} · ${count} von ${answer.functions.length} Funktionen unterstützt`),
    table(['Funktion', 'Bezeichnung', 'Unterstützt', 'Antwort'],
      answer.functions.map((f) => [fc(f.function), f.name, supportedChip(f.supported), f.detail]),
      { class: 'grid compact', 'aria-label': 'Unterstützte Funktionen' }));
}

// `heading` is the card's heading element name (h2 in step 01, h3 below a form).
export function functionCheckCard({ heading = 'h3' } = {}) {
  const message = messageLine();
  const button = h('button', { type: 'button' }, 'Funktionen prüfen');
  const box = h('div', {});
  button.addEventListener('click', () => runAction(button, message, () => checkFunctions(box)));
  return h('section', { class: 'card function-check' }, h(heading, {}, 'Funktionsprüfung'),
    h('p', { class: 'hint' }, 'Fragt jede lesende Funktion einmal an: Ausnahme 01 heisst «nicht unterstützt», keine Antwort wird als solche gezeigt. Schreibt nichts.'),
    h('div', { class: 'actions' }, button, message.el), box);
}
