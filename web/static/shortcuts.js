// Keyboard shortcuts: one registry that the frame and the steps add their keys to, one key
// listener for the whole page, and the overview that "?" opens. A key of a step works while
// that step is shown; a key without a step works everywhere. Keys without Ctrl or Alt do
// nothing while the focus is in a text field, a list or an open dialog.
import { fill, h } from './dom.js';
import { state } from './state.js';

const registry = [];
let overview;

// Adds a shortcut. `key` is KeyboardEvent.key ("r", "?", "ArrowDown"), `alt` asks for the Alt
// key; `label` is the key as the overview writes it ("R", "Alt+↓"), `text` what it does,
// `view` the key of the step it belongs to (absent: everywhere) and `where` that step's
// name in the overview. `run()` does the work; it may return false when it did nothing.
export function registerShortcut({ key, alt = false, label, text, view, where, run }) {
  registry.push({ key: key.toLowerCase(), alt, label, text, view, where, run });
}

export const shortcuts = () => registry.map(({ run, ...rest }) => rest);

const typing = (target) => target instanceof Element
  && (target.closest('input, textarea, select, [contenteditable="true"]') !== null);

function find(event) {
  const key = event.key.toLowerCase();
  return registry.find((s) => s.key === key && s.alt === event.altKey && (!s.view || s.view === state.view));
}

function onKey(event) {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.isComposing) return;
  if (document.querySelector('dialog[open]:not(.shortcut-help)')) return;
  if (!event.altKey && typing(event.target)) return;
  const shortcut = find(event);
  if (!shortcut) return;
  if (shortcut.run() === false) return;
  event.preventDefault();
}

// The overview of all keys, by where they work.
function openOverview() {
  if (!overview) {
    overview = h('dialog', { class: 'dialog shortcut-help', 'aria-labelledby': 'shortcut-help-title' });
    overview.addEventListener('click', (event) => { if (event.target === overview) overview.close(); });
    document.body.append(overview);
  }
  const groups = new Map();
  for (const s of registry) {
    const where = s.view ? (s.where || s.view) : 'Überall';
    if (!groups.has(where)) groups.set(where, []);
    groups.get(where).push(s);
  }
  fill(overview,
    h('h2', { id: 'shortcut-help-title' }, 'Tastenkürzel'),
    h('p', { class: 'hint' }, 'Tasten ohne Alt wirken nicht, solange ein Eingabefeld den Fokus hat.'),
    [...groups].map(([where, list]) => h('section', { class: 'shortcut-group' },
      h('h3', {}, where),
      h('dl', { class: 'shortcut-list' }, list.map((s) => [h('dt', {}, h('kbd', {}, s.label)), h('dd', {}, s.text)])))),
    h('div', { class: 'actions' }, h('button', { type: 'button', class: 'primary', onclick: () => overview.close() }, 'Schliessen')));
  if (!overview.open) overview.showModal();
}

// The next or the previous step of the navigation (-1), by the links it shows.
function stepBy(direction) {
  const links = [...document.querySelectorAll('#steps a[data-view]')];
  if (!links.length) return false;
  const at = links.findIndex((a) => a.dataset.view === state.view);
  const next = links[(at + direction + links.length) % links.length];
  location.hash = next.dataset.view;
  return true;
}

registerShortcut({ key: '?', label: '?', text: 'Diese Übersicht öffnen', run: openOverview });
registerShortcut({ key: 'ArrowDown', alt: true, label: 'Alt+↓', text: 'Nächster Schritt', run: () => stepBy(1) });
registerShortcut({ key: 'ArrowUp', alt: true, label: 'Alt+↑', text: 'Vorheriger Schritt', run: () => stepBy(-1) });

document.addEventListener('keydown', onKey);
document.getElementById('shortcut-button')?.addEventListener('click', openOverview);
