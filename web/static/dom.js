// Small helpers to build the page's DOM without markup strings: elements, labelled fields,
// tables and the message line beside an action.

let nextId = 0;
export const uid = (prefix = 'f') => `${prefix}-${++nextId}`;

// h('button', { type: 'button', onclick }, 'Text') — attributes starting with "on" become
// listeners, `class` a class list, `dataset` data attributes; children may be nested arrays.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key === 'class') el.className = Array.isArray(value) ? value.filter(Boolean).join(' ') : value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key in el && typeof value !== 'string') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  append(el, children);
  return el;
}

// Replaces the children of `el`; absent children (null, undefined, false) are left out.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : String(child));
  }
}

// A label and its control in one cell of a form grid; `hint` is a short help text below.
// `suffix` is a unit shown at the end of the input (for example "ms").
export function field(label, control, { hint, wide = false, id, suffix } = {}) {
  control.id = control.id || id || uid();
  const parts = [h('label', { for: control.id }, label),
    suffix ? h('div', { class: 'with-tag' }, control, h('span', { class: 'notation-tag', 'aria-hidden': 'true' }, suffix)) : control];
  if (hint) {
    const hintId = uid('hint');
    control.setAttribute('aria-describedby', hintId);
    parts.push(h('small', { id: hintId, class: 'hint' }, hint));
  }
  return h('div', { class: ['field', wide && 'wide'] }, parts);
}

export function select(options, value, attrs = {}) {
  const el = h('select', attrs, options.map((o) =>
    h('option', { value: String(o.value) }, o.label)));
  el.value = String(value);
  if (el.selectedIndex < 0 && el.options.length) el.selectedIndex = 0;
  return el;
}

// A text input bound to a stored form value of `view`: typing stores it at once.
export function boundInput(store, name, attrs = {}) {
  const el = h('input', { type: 'text', autocomplete: 'off', spellcheck: false, ...attrs });
  el.value = store.get(name);
  el.addEventListener('input', () => store.set(name, el.value));
  return el;
}

export function boundSelect(store, name, options, attrs = {}) {
  const el = select(options, store.get(name), attrs);
  el.addEventListener('change', () => store.set(name, el.value));
  return el;
}

export function boundCheckbox(store, name, label, attrs = {}) {
  const input = h('input', { type: 'checkbox', id: uid(), ...attrs });
  input.checked = Boolean(store.get(name));
  input.addEventListener('change', () => store.set(name, input.checked));
  return h('div', { class: 'field check wide' }, input, h('label', { for: input.id }, label));
}

// The message line beside an action: errors verbatim, in red, announced to screen readers.
export function messageLine() {
  const el = h('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
  return {
    el,
    error(text) { el.className = 'msg error'; el.setAttribute('role', 'alert'); el.textContent = text; },
    info(text) { el.className = 'msg info'; el.setAttribute('role', 'status'); el.textContent = text; },
    ok(text) { el.className = 'msg ok'; el.setAttribute('role', 'status'); el.textContent = text; },
    clear() { el.className = 'msg'; el.textContent = ''; },
  };
}

// A table with a header row; `rows` are arrays of cells (nodes or text) or <tr> elements.
export function table(headers, rows, attrs = {}) {
  const head = h('thead', {}, h('tr', {}, headers.map((label) =>
    (label instanceof Node ? h('th', { scope: 'col' }, label) : h('th', { scope: 'col' }, label)))));
  const body = h('tbody', {}, rows.map((row) => (row instanceof Node ? row
    : h('tr', {}, row.map((cell) => (cell instanceof HTMLTableCellElement ? cell : h('td', {}, cell)))))));
  return h('table', { class: 'grid', ...attrs }, head, body);
}

// Seconds as "4.2 s" below a minute, "3 min 05 s" above.
export function formatDuration(ms) {
  const s = Math.max(0, ms) / 1000;
  if (s < 10) return `${s.toFixed(1)} s`;
  if (s < 60) return `${Math.round(s)} s`;
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)} min ${String(whole % 60).padStart(2, '0')} s`;
}

export function formatTime(epochSeconds) {
  return new Date(epochSeconds * 1000).toLocaleTimeString('de-CH');
}

// Offers `text` as a file download named `name`.
export function download(name, text, type = 'text/plain;charset=utf-8') {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = h('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// A file name part from free text: letters, digits, dot and dash; the rest becomes "_".
export function fileNamePart(text) {
  return String(text).replace(/[^A-Za-z0-9.-]+/g, '_').replace(/^_+|_+$/g, '') || 'geraet';
}

// Today as 2026-12-14 (local date).
export function isoDate(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// A web address (http or https only) as a link that opens beside the page; any other text,
// a script address among them, stays plain text.
export const isWebAddress = (text) => /^https?:\/\/\S+$/i.test(String(text || '').trim());
export function webLink(text) {
  const url = String(text || '').trim();
  return isWebAddress(url) ? h('a', { href: url, target: '_blank', rel: 'noopener noreferrer' }, url) : url;
}

// A modal confirmation before something is sent to a device: `facts` as [label, value] pairs
// (a value may be an element), a warning line, and the confirming button's text. Resolves
// true on that button, false on "Abbrechen" or Escape; "Abbrechen" has the focus.
export function confirmDialog({ title, facts, warning, confirm }) {
  return new Promise((resolve) => {
    const titleId = uid('confirm');
    const ok = h('button', { type: 'button', class: 'danger' }, confirm);
    const cancel = h('button', { type: 'button' }, 'Abbrechen');
    const dialog = h('dialog', { class: 'dialog', 'aria-labelledby': titleId },
      h('h2', { id: titleId }, title),
      h('dl', { class: 'facts' }, facts.map(([label, value]) => [h('dt', {}, label),
        value instanceof Node ? value : h('dd', {}, value)])),
      h('p', { class: 'warning' }, warning),
      h('div', { class: 'actions' }, ok, cancel));
    const close = (result) => { dialog.close(); dialog.remove(); resolve(result); };
    ok.addEventListener('click', () => close(true));
    cancel.addEventListener('click', () => close(false));
    dialog.addEventListener('cancel', (e) => { e.preventDefault(); close(false); });
    document.body.append(dialog);
    dialog.showModal();
    cancel.focus();
  });
}
