// The point list ("Datenpunkte"), the thread through the workflow: every view adds points
// with addPoint; the list shows, edits, reorders, deletes and selects them. Points carry the
// keys of the shared point object and live in the stored state.
import { AddressError, addressField, formatAddress, onNotation } from './addresses.js';
import {
  DATA_TYPES, FUNCTIONS, POINT_QUANTITY_KINDS, TYPE_LABELS, functionCode, kindLabel, ordersFor,
} from './constants.js';
import { displayNumber, pointTextLines } from './decode.js';
import {
  currentDevice, deviceLabel, groupByDevice, namesDevices, normaliseDevice, pointDeviceKey, withDevice,
} from './devices.js';
import { field, h, messageLine, select, uid } from './dom.js';
import { registerShortcut } from './shortcuts.js';
import { emit, numberOrText, on, set, state, unitId } from './state.js';
import { TOPIC } from './topics.js';

const selected = new Set();
let lastDeleted = null;  // { removed: [{ p, index }], after: the list the deletion left }
const message = messageLine();
let tbody;
let countEl;
let summaryEl;
let toolbar;

let idCount = 0;  // points added in one go share the millisecond
const newId = () => `p${Date.now().toString(36)}${(idCount++).toString(36)}${Math.random().toString(36).slice(2, 6)}`;

export function normalisePoint(partial) {
  const dataType = partial.data_type || 'uint16';
  const orders = ordersFor(dataType);
  const point = {
    id: partial.id || newId(),
    name: String(partial.name || '').trim() || `Datenpunkt ${state.points.length + 1}`,
    function: Number(partial.function ?? 3),
    address: Number(partial.address ?? 0),
    unit_id: Number(partial.unit_id ?? 1),
    data_type: dataType,
    order: orders.length ? (orders.includes(partial.order) ? partial.order : orders[0]) : undefined,
    scale: partial.scale ?? 1,
    offset: partial.offset ?? 0,
    unit: partial.unit ?? '',
    quantity_kind: partial.quantity_kind || 'free',
  };
  if (point.order === undefined) delete point.order;
  if (dataType === 'string') point.length = Number(partial.length || 1);
  // The acceptance check of the handover report: { expected, tolerance } or { min, max }.
  if (partial.check && typeof partial.check === 'object') point.check = { ...partial.check };
  // Named bits and value texts travel only with the points that have them.
  for (const key of ['bit_names', 'value_texts']) {
    if (partial[key] && typeof partial[key] === 'object' && Object.keys(partial[key]).length) point[key] = { ...partial[key] };
  }
  // The point's own device, when it has one; its unit is the point's unit.
  const device = normaliseDevice(partial.device);
  if (device) { point.device = device; point.unit_id = device.unit_id; }
  return point;
}

const sameValue = (a, b) => a.function === b.function && a.address === b.address && a.unit_id === b.unit_id
  && a.data_type === b.data_type && (a.order || '') === (b.order || '') && Number(a.scale) === Number(b.scale)
  && (a.length || 0) === (b.length || 0) && pointDeviceKey(a) === pointDeviceKey(b);

// Adds a point to the end of the list; `message` of the caller may show the answer.
// Returns the point, or the existing one when the same value is already listed.
export function addPoint(partial) {
  let point = normalisePoint(partial);
  // In a list of several devices a new point is bound to the device it was found on.
  if (!point.device && namesDevices(state.points)) point = withDevice(point, currentDevice(point.unit_id));
  const existing = state.points.find((p) => sameValue(p, point));
  if (existing) {
    message.info(`Bereits in der Liste: «${existing.name}».`);
    flash(existing.id);
    return existing;
  }
  set('points', [...state.points, point]);
  message.ok(`Übernommen: «${point.name}».`);
  flash(point.id);
  return point;
}

// Adds `partials` at the end of the list in one change, leaving out those already listed.
// Returns the number added; the dock's message line tells the user.
export function addPoints(partials) {
  const valueKey = (p) => [p.function, p.address, p.unit_id, p.data_type, p.order || '', Number(p.scale), p.length || 0].join('|');
  const listed = new Set(state.points.map(valueKey));
  const added = [];
  for (const partial of partials) {
    const point = normalisePoint({ ...partial, id: undefined });
    if (listed.has(valueKey(point))) continue;
    listed.add(valueKey(point));
    added.push(point);
  }
  set('points', [...state.points, ...added]);
  const known = partials.length - added.length;
  message.ok(`${added.length} ${added.length === 1 ? 'Datenpunkt' : 'Datenpunkte'} übernommen${known ? ` · ${known} bereits in der Liste` : ''}.`);
  return added.length;
}

// A catalog point as a point of the list; points without function or address cannot be read.
export function usableCatalogPoint(p) { return Number.isInteger(p.function) && Number.isInteger(p.address); }

// Adds the usable `points` of catalog `entry` to the point list for the current unit.
// Returns the line that tells the user what was taken over.
export function takeOverPoints(entry, points) {
  const unit = unitId();
  let taken = 0;
  for (const p of points.filter(usableCatalogPoint)) {
    const point = {
      name: p.name, function: p.function, address: p.address, unit_id: unit, data_type: p.data_type, order: p.order,
      scale: p.scale ?? 1, offset: 0, unit: p.unit || '', quantity_kind: p.quantity_kind === 'other' ? 'free' : p.quantity_kind,
      bit_names: p.bit_names, value_texts: p.value_texts,
    };
    if (p.data_type === 'string') point.length = 1;
    addPoint(point);
    taken += 1;
  }
  const skipped = points.length - taken;
  return `${taken} Datenpunkte von ${entry.manufacturer} ${entry.model} übernommen${skipped ? ` · ${skipped} ohne Funktion oder Adresse übersprungen` : ''}.`;
}

function flash(id) {
  requestAnimationFrame(() => {
    const row = tbody && tbody.querySelector(`tr[data-id="${CSS.escape(id)}"]`);
    if (!row) return;
    row.classList.add('new');
    row.scrollIntoView({ block: 'nearest' });
    setTimeout(() => row.classList.remove('new'), 1600);
  });
}

function moveSelected(direction) {
  const points = groupByDevice(state.points).flatMap((g) => g.points);
  const indexes = points.map((p, i) => (selected.has(p.id) ? i : -1)).filter((i) => i >= 0);
  if (!indexes.length) return;
  if (direction < 0) {
    for (const i of indexes) {
      if (i > 0 && !selected.has(points[i - 1].id)) [points[i - 1], points[i]] = [points[i], points[i - 1]];
    }
  } else {
    for (const i of indexes.reverse()) {
      if (i < points.length - 1 && !selected.has(points[i + 1].id)) [points[i + 1], points[i]] = [points[i], points[i + 1]];
    }
  }
  set('points', points);
}

function deleteSelected() {
  const removed = state.points.map((p, index) => ({ p, index })).filter(({ p }) => selected.has(p.id));
  if (!removed.length) return;
  for (const { p } of removed) selected.delete(p.id);
  const after = state.points.filter((p) => !removed.some((r) => r.p.id === p.id));
  lastDeleted = { removed, after };
  set('points', after);
  message.info(removed.length === 1 ? `«${removed[0].p.name}» gelöscht.` : `${removed.length} Datenpunkte gelöscht.`);
  message.el.append(' ', h('button', { type: 'button', class: 'link', onclick: undo }, 'Rückgängig'));
}

// Undo stays offered while the list still holds what the deletion left (points may have
// been added since); once the list is replaced (a profile opened, points taken over in
// bulk, one of the kept points deleted) the notice goes.
function forgetUndoIfReplaced(points) {
  if (!lastDeleted) return;
  const ids = new Set(points.map((p) => p.id));
  if (lastDeleted.after.every((p) => ids.has(p.id)) && !lastDeleted.removed.some(({ p }) => ids.has(p.id))) return;
  lastDeleted = null;
  message.clear();
}

function undo() {
  if (!lastDeleted) return;
  const points = [...state.points];
  const ids = new Set(points.map((p) => p.id));
  for (const { p, index } of lastDeleted.removed) {
    if (!ids.has(p.id)) points.splice(Math.min(index, points.length), 0, p);
  }
  lastDeleted = null;
  set('points', points);
  message.info('Wiederhergestellt.');
}

// Replaces the whole list (a profile opened); `note` tells the user what happened.
export function replacePoints(points, note) {
  lastDeleted = null;
  selected.clear();
  set('points', points.map((p) => normalisePoint(p)));
  if (note) message.info(note); else message.clear();
}

// "FC03 ×8 · FC04 ×2 · Unit 1" for the folded dock.
function summaryText() {
  if (!state.points.length) return 'leer – im Decoder, in der Zielwertsuche oder mit «Neuer Datenpunkt» hinzufügen';
  const byFunction = new Map();
  for (const p of state.points) byFunction.set(p.function, (byFunction.get(p.function) || 0) + 1);
  const units = [...new Set(state.points.map((p) => p.unit_id))].sort((a, b) => a - b);
  const devices = groupByDevice(state.points).length;
  return [...[...byFunction].sort((a, b) => a[0] - b[0]).map(([fn, n]) => `${functionCode(fn)} ×${n}`),
    devices > 1 ? `${devices} Geräte` : `Unit ${units.join(', ')}`, selected.size ? `${selected.size} ausgewählt` : null].filter(Boolean).join(' · ');
}

function render() {
  forgetUndoIfReplaced(state.points);
  countEl.textContent = state.points.length ? `${state.points.length}` : '0';
  for (const id of [...selected]) if (!state.points.some((p) => p.id === id)) selected.delete(id);
  const groups = groupByDevice(state.points);
  const grouped = groups.length > 1 || namesDevices(state.points);
  const rows = groups.flatMap((g) => g.points).map((p, index) => {
    const check = h('input', {
      type: 'checkbox', checked: selected.has(p.id), 'aria-label': `«${p.name}» auswählen`,
      onchange: (e) => { if (e.target.checked) selected.add(p.id); else selected.delete(p.id); updateToolbar(); },
    });
    const number = p.data_type === 'string' ? `${p.length || 1} Reg.` : '';
    const texts = pointTextLines(p);
    return h('tr', { dataset: { id: p.id, device: grouped ? pointDeviceKey(p) : '' }, class: selected.has(p.id) ? 'selected' : '' },
      h('td', { class: 'sel' }, check),
      h('td', { class: 'num muted' }, String(index + 1)),
      h('td', { class: 'name' }, p.name, texts.length ? h('span', { class: 'chip muted', title: texts.join('\n') }, 'Texte') : null),
      h('td', { class: 'mono' }, formatAddress(p.address, p.function)),
      h('td', {}, functionCode(p.function)),
      h('td', {}, TYPE_LABELS[p.data_type] || p.data_type, number ? h('span', { class: 'muted' }, ` ${number}`) : null),
      h('td', { class: 'mono' }, p.order || '–'),
      h('td', { class: 'num' }, displayNumber(p.scale)),
      h('td', { class: 'num' }, displayNumber(p.offset)),
      h('td', {}, p.unit || ''),
      h('td', {}, kindLabel(p.quantity_kind)),
      h('td', { class: 'num' }, String(p.unit_id)),
      h('td', { class: 'act' }, h('button', {
        type: 'button', class: 'small', 'aria-label': `«${p.name}» bearbeiten`, onclick: () => openEditor(p),
      }, 'Bearbeiten')));
  });
  if (grouped) {
    let at = 0;
    for (const g of groups) {
      rows.splice(at, 0, deviceHeadRow(g));
      at += g.points.length + 1;
    }
  }
  if (!rows.length) {
    rows.push(h('tr', { class: 'empty' }, h('td', { colspan: 13 },
      'Noch keine Datenpunkte. Im Decoder, in der Zielwertsuche oder mit «Neuer Datenpunkt» hinzufügen.')));
  }
  tbody.replaceChildren(...rows);
  updateToolbar();
}

// The head row of one device's points: the device, how many points, a box that selects them.
function deviceHeadRow(g) {
  const all = g.points.every((p) => selected.has(p.id));
  const box = h('input', {
    type: 'checkbox', checked: all, 'aria-label': `Alle Datenpunkte von ${g.label} auswählen`,
    onchange: (e) => {
      for (const p of g.points) { if (e.target.checked) selected.add(p.id); else selected.delete(p.id); }
      render();
    },
  });
  const n = g.points.length;
  return h('tr', { class: 'device-group', dataset: { device: g.key } },
    h('td', { class: 'sel' }, box),
    h('td', { colspan: 12 }, h('strong', {}, g.label),
      h('span', { class: 'muted' }, ` · ${n} ${n === 1 ? 'Datenpunkt' : 'Datenpunkte'}${g.current ? ' · aktuelle Verbindung' : ''}`)));
}

// Binds the selected points to a device of the list or to the current connection, or frees
// them to follow the current connection.
function openDeviceDialog() {
  const points = selectedPoints();
  if (!points.length) return;
  const here = currentDevice(unitIdOf(points));
  const choices = [];
  const seen = new Set();
  for (const device of [here, ...groupByDevice(state.points).map((g) => g.device)]) {
    const key = JSON.stringify(device);
    if (!seen.has(key)) { seen.add(key); choices.push(device); }
  }
  const labels = choices.map(deviceLabel);
  const chooser = select([
    ...choices.map((d, i) => ({ value: String(i), label: i === 0 ? `${labels[i]} (aktuelle Verbindung)` : labels[i] })),
    { value: 'free', label: 'Keinem Gerät fest zugeordnet – folgt der aktuellen Verbindung' },
  ], '0', { class: 'device-chooser' });
  const titleId = uid('dlg');
  const apply = (event) => {
    event.preventDefault();
    const device = chooser.value === 'free' ? null : choices[Number(chooser.value)];
    const ids = new Set(points.map((p) => p.id));
    const changed = state.points.map((p) => (ids.has(p.id) ? withDevice(p, device) : p));
    set('points', groupByDevice(changed).flatMap((g) => g.points));
    dialog.close();
    message.ok(device ? `${points.length} Datenpunkte ${labels[Number(chooser.value)]} zugeordnet.`
      : `${points.length} Datenpunkte folgen der aktuellen Verbindung.`);
  };
  dialog.replaceChildren(h('form', { class: 'editor', onsubmit: apply },
    h('h2', { id: titleId }, 'Gerät zuordnen'),
    h('p', { class: 'muted' }, `${points.length} ausgewählte Datenpunkte werden von diesem Gerät gelesen, auch wenn die Verbindung in Schritt 01 wechselt.`),
    h('div', { class: 'device-choice' }, field('Gerät', chooser)),
    h('div', { class: 'actions' },
      h('button', { type: 'submit', class: 'primary' }, 'Zuordnen'),
      h('button', { type: 'button', onclick: () => dialog.close() }, 'Abbrechen'))));
  dialog.setAttribute('aria-labelledby', titleId);
  dialog.showModal();
  chooser.focus();
}

// The unit of the selection when all share one, else the page's unit.
function unitIdOf(points) {
  const units = new Set(points.map((p) => p.unit_id));
  return units.size === 1 ? [...units][0] : unitId();
}

let allBox;
function updateToolbar() {
  const n = selected.size;
  for (const button of toolbar.querySelectorAll('[data-needs-selection]')) button.disabled = n === 0;
  allBox.checked = n > 0 && n === state.points.length;
  allBox.indeterminate = n > 0 && n < state.points.length;
  for (const row of tbody.querySelectorAll('tr[data-id]')) row.classList.toggle('selected', selected.has(row.dataset.id));
  for (const box of tbody.querySelectorAll('tr.device-group input')) {
    const ids = [...tbody.querySelectorAll(`tr[data-id]`)].filter((row) => row.dataset.device === box.closest('tr').dataset.device).map((row) => row.dataset.id);
    box.checked = ids.length > 0 && ids.every((id) => selected.has(id));
  }
  summaryEl.textContent = summaryText();
  emit(TOPIC.selection, [...selected]);
}

export function selectedPoints() {
  return state.points.filter((p) => selected.has(p.id));
}

// The editor's fields for named bits and value texts: one "number = text" per line.
function textsFields(draft) {
  const lines = (pairs) => Object.entries(pairs || {}).sort((a, b) => Number(a[0]) - Number(b[0])).map(([k, v]) => `${k} = ${v}`).join('\n');
  const area = (value, placeholder) => {
    const el = h('textarea', { rows: 3, spellcheck: false, placeholder });
    el.value = value;
    return el;
  };
  const bits = area(lines(draft.bit_names), '0 = Sammelalarm\n3 = Übertemperatur');
  const values = area(lines(draft.value_texts), '1 = Aus\n4 = Einspeisung');
  // The pairs of `area`, or a message naming the first line that is none.
  const parse = (el, label, lowest, highest) => {
    const pairs = {};
    for (const line of el.value.split('\n').map((l) => l.trim()).filter(Boolean)) {
      const m = /^(-?\d+)\s*[=:]\s*(.+)$/.exec(line);
      const key = m ? Number(m[1]) : NaN;
      if (!m || !Number.isSafeInteger(key) || key < lowest || key > highest) {
        return `${label}: «${line}» ist nicht in der Form «Nummer = Text»${highest === 63 ? ' (Bit 0 bis 63)' : ''}.`;
      }
      pairs[String(key)] = m[2].trim().slice(0, 160);
    }
    return pairs;
  };
  return {
    root: [field('Bedeutung der Bits', bits, { hint: 'Bit = Text, je Zeile; Bit 0 ist das niederwertigste' }),
      field('Bedeutung der Werte', values, { hint: 'Wert = Text, je Zeile' })],
    read() {
      const bitNames = parse(bits, 'Bits', 0, 63);
      if (typeof bitNames === 'string') return bitNames;
      const valueTexts = parse(values, 'Werte', -Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER);
      if (typeof valueTexts === 'string') return valueTexts;
      return { bit_names: bitNames, value_texts: valueTexts };
    },
  };
}

// The editor dialog for one point, or for a new one (`point` absent).
let dialog;
function openEditor(point) {
  const editing = Boolean(point);
  const draft = { ...normalisePoint(point || { name: '', address: 0, unit_id: numberOrText(state.unit_id) ?? 1 }) };
  const fnSelect = select(FUNCTIONS.map((f) => ({ value: f.value, label: `${f.code} ${f.name}` })), draft.function);
  const name = h('input', { type: 'text', value: editing ? draft.name : '', required: true, autocomplete: 'off' });
  let addressValue = draft.address;
  const address = addressField('Adresse', {
    get: () => addressValue, set: (v) => { addressValue = v; }, fn: () => Number(fnSelect.value),
  });
  const unitIdInput = h('input', { type: 'text', inputmode: 'numeric', value: String(draft.unit_id) });
  const typeSelect = select(DATA_TYPES.map((t) => ({ value: t, label: TYPE_LABELS[t] })), draft.data_type);
  const orderSelect = h('select');
  const lengthInput = h('input', { type: 'text', inputmode: 'numeric', value: String(draft.length || 1) });
  const lengthField = field('Länge (Register)', lengthInput);
  const fillOrders = () => {
    const orders = ordersFor(typeSelect.value);
    const current = orderSelect.value || draft.order;
    orderSelect.replaceChildren(...orders.map((o) => h('option', { value: o }, o)));
    orderSelect.disabled = !orders.length;
    if (orders.includes(current)) orderSelect.value = current;
    lengthField.hidden = typeSelect.value !== 'string';
  };
  typeSelect.addEventListener('change', fillOrders);
  fnSelect.addEventListener('change', () => {
    address.refresh();
    if (Number(fnSelect.value) <= 2) { typeSelect.value = 'bool'; fillOrders(); }
  });
  fillOrders();
  const scale = h('input', { type: 'text', inputmode: 'decimal', value: String(draft.scale) });
  const offset = h('input', { type: 'text', inputmode: 'decimal', value: String(draft.offset) });
  const unit = h('input', { type: 'text', value: draft.unit, autocomplete: 'off' });
  const kind = select(POINT_QUANTITY_KINDS.map((k) => ({ value: k.value, label: k.label })), draft.quantity_kind);
  const texts = textsFields(draft);
  const error = messageLine();
  const title = editing ? 'Datenpunkt bearbeiten' : 'Neuer Datenpunkt';
  const titleId = uid('dlg');

  const save = (event) => {
    event.preventDefault();
    let addressNumber;
    try {
      addressNumber = address.value();
    } catch (failure) {
      if (failure instanceof AddressError) { error.error(failure.message); return; }
      throw failure;
    }
    const numbers = { scale: numberOrText(scale.value), offset: numberOrText(offset.value), unit_id: numberOrText(unitIdInput.value) };
    if (typeof numbers.scale !== 'number' || numbers.scale === 0) { error.error('Der Faktor muss eine Zahl ungleich 0 sein.'); return; }
    if (typeof numbers.offset !== 'number') { error.error('Der Offset muss eine Zahl sein.'); return; }
    if (!Number.isInteger(numbers.unit_id) || numbers.unit_id < 0 || numbers.unit_id > 247) {
      error.error('Unit-ID muss zwischen 0 und 247 liegen.'); return;
    }
    const length = numberOrText(lengthInput.value);
    if (typeSelect.value === 'string' && (!Number.isInteger(length) || length < 1 || length > 125)) {
      error.error('Textlänge (Register) muss zwischen 1 und 125 liegen.'); return;
    }
    const pairs = texts.read();
    if (typeof pairs === 'string') { error.error(pairs); return; }
    const updated = normalisePoint({
      id: draft.id, name: name.value, function: Number(fnSelect.value), address: addressNumber,
      unit_id: numbers.unit_id, data_type: typeSelect.value, order: orderSelect.value, scale: numbers.scale,
      offset: numbers.offset, unit: unit.value.trim(), quantity_kind: kind.value, length, ...pairs,
      device: draft.device && { ...draft.device, unit_id: numbers.unit_id },
    });
    const merged = (p) => {
      const out = { ...p, ...updated };
      for (const key of ['bit_names', 'value_texts']) if (!updated[key]) delete out[key];
      return out;
    };
    if (editing) set('points', state.points.map((p) => (p.id === updated.id ? merged(p) : p)));
    else set('points', [...state.points, updated]);
    dialog.close();
    message.ok(`Gespeichert: «${updated.name}».`);
    flash(updated.id);
  };

  dialog.replaceChildren(h('form', { class: 'editor', onsubmit: save },
    h('h2', { id: titleId }, title),
    h('div', { class: 'form-grid' },
      field('Name', name, { wide: true }),
      field('Funktion', fnSelect), address.root, field('Unit-ID', unitIdInput),
      field('Datentyp', typeSelect), field('Reihenfolge', orderSelect), lengthField,
      field('Faktor', scale, { hint: 'Wert = Rohwert × Faktor + Offset' }), field('Offset', offset),
      field('Einheit', unit), field('Messgrösse', kind), texts.root),
    error.el,
    h('div', { class: 'actions' },
      h('button', { type: 'submit', class: 'primary' }, 'Speichern'),
      h('button', { type: 'button', onclick: () => dialog.close() }, 'Abbrechen'))));
  dialog.setAttribute('aria-labelledby', titleId);
  dialog.showModal();
  name.focus();
}

// Builds the dock with the list; called once by the frame. `tools` go to a bar below the
// list.
export function createPointList(tools = []) {
  countEl = h('span', { class: 'count' });
  allBox = h('input', {
    type: 'checkbox', 'aria-label': 'Alle Datenpunkte auswählen',
    onchange: (e) => {
      selected.clear();
      if (e.target.checked) for (const p of state.points) selected.add(p.id);
      render();
    },
  });
  tbody = h('tbody');
  summaryEl = h('span', { class: 'dock-summary' });
  const toggle = h('button', {
    type: 'button', class: 'small dock-toggle', 'aria-controls': 'points-body', 'aria-keyshortcuts': 'L',
    onclick: () => set('pointsOpen', !state.pointsOpen),
  });
  toolbar = h('div', { class: 'toolbar', role: 'toolbar', 'aria-label': 'Datenpunkte bearbeiten' },
    h('button', { type: 'button', class: 'small', onclick: () => openEditor(null) }, 'Neuer Datenpunkt'),
    h('button', { type: 'button', class: 'small', dataset: { needsSelection: '1' }, onclick: () => moveSelected(-1) }, '↑ Nach oben'),
    h('button', { type: 'button', class: 'small', dataset: { needsSelection: '1' }, onclick: () => moveSelected(1) }, '↓ Nach unten'),
    h('button', {
      type: 'button', class: 'small', dataset: { needsSelection: '1' }, onclick: openDeviceDialog,
      title: 'Die ausgewählten Datenpunkte einem Gerät zuordnen', 'aria-label': 'Gerät zuordnen',
    }, 'Gerät …'),
    h('button', { type: 'button', class: 'small danger', dataset: { needsSelection: '1' }, onclick: deleteSelected }, 'Löschen'));
  dialog = h('dialog', { class: 'dialog' });
  const headers = [allBox, '#', 'Name', 'Adresse', 'Funktion', 'Typ', 'Reihenfolge', 'Faktor', 'Offset', 'Einheit', 'Messgrösse', 'Unit', h('span', { class: 'sr-only' }, 'Aktion')];
  const tableEl = h('table', { class: 'grid points-table', 'aria-labelledby': 'points-title' },
    h('thead', {}, h('tr', {}, headers.map((label) => h('th', { scope: 'col' }, label)))), tbody);
  const body = h('div', { class: 'dock-body', id: 'points-body' }, tableEl,
    tools.length ? h('div', { class: 'dock-foot', role: 'toolbar', 'aria-label': 'Punkteliste als Tabelle' }, tools) : null);
  const dock = h('section', { class: 'dock', id: 'points', 'aria-labelledby': 'points-title' },
    h('div', { class: 'dock-head' },
      h('h2', { id: 'points-title' }, 'Datenpunkte ', countEl), summaryEl, toolbar, message.el, toggle),
    body, dialog);
  const applyOpen = () => {
    body.hidden = !state.pointsOpen;
    dock.classList.toggle('closed', !state.pointsOpen);
    toggle.textContent = state.pointsOpen ? 'Liste ausblenden ▾' : 'Liste anzeigen ▴';
    summaryEl.hidden = state.pointsOpen;
    toggle.setAttribute('aria-expanded', String(state.pointsOpen));
  };
  on(TOPIC.pointsOpen, applyOpen);
  on(TOPIC.points, render);
  onNotation(render);
  registerShortcut({ key: 'l', label: 'L', text: 'Datenpunktliste anzeigen oder ausblenden', run: () => set('pointsOpen', !state.pointsOpen) });
  applyOpen();
  render();
  return dock;
}
