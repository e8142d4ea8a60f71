// What every view module shares: its stored form values, the line naming the current
// target, and navigation to another view.
//
// A view module's default export: { key, number (optional "07"), title, navTitle (optional,
// shorter for the navigation), group (optional navigation heading, default "Inbetriebnahme"),
// create() → the nodes of its section, built once when first shown, show(options) (optional,
// called at every navigation to it) }. The frame lists the modules in VIEWS (app.js). A step
// imports no other step: what steps share lives in state.js (see ARCHITECTURE.md).
import { h, uid } from './dom.js';
import { connectionLabel, formValue, on, set, setFormValue, state } from './state.js';
import { TOPIC } from './topics.js';

let navigator = () => {};
export const setNavigator = (fn) => { navigator = fn; };
// Shows view `key`; `options` go to that view's show().
export const navigate = (key, options) => navigator(key, options);

// Stored form values of one view, with the defaults of its fields.
export function formStore(view, defaults = {}) {
  return {
    get: (name) => formValue(view, name, defaults[name] ?? ''),
    set: (name, value) => setFormValue(view, name, value),
  };
}

// "Gerät: 127.0.0.1:502 · Modbus TCP · Unit [1]" with a link to the connection step; the
// unit id can be changed right here, in every step. Kept current as the settings change.
export function targetLine() {
  const text = h('span', { class: 'target-text' });
  const id = uid('unit');
  const unit = h('input', {
    id, type: 'text', inputmode: 'numeric', class: 'unit-input', value: state.unit_id, size: 3,
    title: 'Unit-ID (Slave-Adresse) für alle Anfragen',
  });
  unit.addEventListener('input', () => set('unit_id', unit.value.trim()));
  const update = () => { text.textContent = connectionLabel(); };
  on(TOPIC.connection, update);
  on(TOPIC.lastConnect, update);
  on(TOPIC.unitId, (value) => { if (unit.value.trim() !== value) unit.value = value; });
  update();
  return h('p', { class: 'target' }, h('span', { class: 'muted' }, 'Gerät: '), text, ' · ',
    h('label', { for: id, class: 'unit-label' }, 'Unit'), ' ', unit, ' ',
    h('a', { href: '#connect', class: 'small-link' }, 'ändern'));
}

// A section heading with the view's number and title and an optional lead text.
export function viewHeader(view, lead) {
  return h('header', { class: 'view-head' },
    h('h2', { id: `${view.key}-title` }, view.number ? h('span', { class: 'step-no' }, view.number) : null, view.title),
    lead ? h('p', { class: 'lead' }, lead) : null);
}

// ---- results of a failed action ----

export const STALE_TEXT = 'Veraltet – letzte Abfrage fehlgeschlagen. Die Angaben unten stammen aus einer früheren Abfrage.';

// Marks what `box` shows as out of date: greyed, with a note above it. An empty box stays
// empty. `text` replaces the note (for example for a search cut short).
export function markStale(box, text = STALE_TEXT) {
  box.querySelector(':scope > .stale-note')?.remove();
  if (!box.firstChild) return;
  box.classList.add('stale');
  box.prepend(h('p', { class: 'stale-note', role: 'note' }, text));
}

export function clearStale(box) {
  box.classList.remove('stale');
  box.querySelector(':scope > .stale-note')?.remove();
}

// `work` for runAction: on success the results in `box` are current again; on failure what
// `box` still shows is marked as out of date before the error goes to the message line.
export function keepingResults(box, work) {
  return async () => {
    try {
      const value = await work();
      clearStale(box);
      return value;
    } catch (error) {
      markStale(box);
      throw error;
    }
  };
}
