// The page's own state, kept in local storage so that a reload loses nothing the user
// entered: connection settings, unit id, the point list, the current view, the address
// notation and the values of every form. Listeners hear about changes by topic
// (topics.js); what one step hands to another lives here as well.
import { isSerialTransport } from './constants.js';
import { TOPIC } from './topics.js';

const STORAGE_KEY = 'brisel.page';
const listeners = new Map();

const DEFAULTS = {
  connection: {
    transport: 'tcp', host: '', port: '502', serial_port: '', baudrate: '9600', data_format: '8N1',
    custom_baudrate: '', frame_silence_ms: '', char_gap_ms: '', turnaround_ms: '', retries: '', echo: false,
    timeout_ms: '800', wait_ms: '0', close_after_request: false, keep_idle_s: '60',
  },
  unit_id: '1',
  points: [],
  view: 'connect',
  notation: 'protocol',
  forms: {},
  pointsOpen: false,
  lastConnect: null,
};

function load() {
  let stored = {};
  try {
    stored = JSON.parse(localStorage.getItem(STORAGE_KEY) || '{}') || {};
  } catch {
    stored = {};
  }
  const state = structuredClone(DEFAULTS);
  for (const key of Object.keys(DEFAULTS)) {
    if (!(key in stored)) continue;
    if (key === 'connection') Object.assign(state.connection, stored.connection);
    else state[key] = stored[key];
  }
  if (!Array.isArray(state.points)) state.points = [];
  if (!state.forms || typeof state.forms !== 'object') state.forms = {};
  return state;
}

export const state = load();

export function save() {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(state));
  } catch {
    // storage full or disabled: the page goes on with what it holds in memory
  }
}

export function on(topic, listener) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(listener);
}

export function emit(topic, detail) {
  for (const listener of listeners.get(topic) || []) listener(detail);
}

// Sets a top-level key, stores and tells the listeners of that key (its topic is the key).
export function set(key, value) {
  state[key] = value;
  save();
  emit(key, value);
}

export function setConnection(changes) {
  Object.assign(state.connection, changes);
  save();
  emit(TOPIC.connection, state.connection);
}

// The stored value of one form field of a view (raw text, or a protocol address number).
export function formValue(view, name, fallback = '') {
  const form = state.forms[view];
  return form && name in form ? form[name] : fallback;
}

export function setFormValue(view, name, value) {
  if (!state.forms[view]) state.forms[view] = {};
  state.forms[view][name] = value;
  save();
}

// A whole number or a decimal number typed by the user, a decimal comma allowed. Text that
// is not a number goes to the server unchanged, so that its own German message answers it.
export function numberOrText(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return undefined;
  const normalised = /^[+-]?\d+,\d+$/.test(trimmed) ? trimmed.replace(',', '.') : trimmed;
  const number = Number(normalised);
  return Number.isFinite(number) && /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(normalised) ? number : trimmed;
}

// The connection object of the current settings, with the keys of its transport only.
export function connectionRequest(connection = state.connection) {
  const c = connection;
  const result = { transport: c.transport };
  if (isSerialTransport(c.transport)) {
    result.serial_port = String(c.serial_port || '').trim();
    result.baudrate = numberOrText(c.baudrate);
    result.data_format = c.data_format;
    // The RS485 settings go only when set, so that the server's defaults (from the baud rate) hold.
    const free = numberOrText(c.custom_baudrate);
    if (free !== undefined) { result.baudrate = free; result.custom_baudrate = true; }
    for (const key of ['frame_silence_ms', 'char_gap_ms', 'turnaround_ms', 'retries']) {
      const value = numberOrText(c[key]);
      if (value !== undefined) result[key] = value;
    }
    if (c.echo) result.echo = true;
  } else {
    result.host = String(c.host || '').trim();
    const port = numberOrText(c.port);
    if (port !== undefined) result.port = port;
  }
  const timeout = numberOrText(c.timeout_ms);
  if (timeout !== undefined) result.timeout_ms = timeout;
  const wait = numberOrText(c.wait_ms);
  if (wait !== undefined) result.wait_ms = wait;
  // sharing the device: sent only when set, the defaults keep the connection as it always was
  if (c.close_after_request) result.close_after_request = true;
  const keep = numberOrText(c.keep_idle_s);
  if (keep !== undefined && keep !== 60) result.keep_idle_s = keep;
  return result;
}

export function unitId() {
  const value = numberOrText(state.unit_id);
  return value === undefined ? 1 : value;
}

// The target's label as the server writes it; the host name stays as typed until a
// connection test has resolved it.
export function connectionLabel(connection = state.connection) {
  const c = connectionRequest(connection);
  const key = JSON.stringify(c);
  if (state.lastConnect && state.lastConnect.key === key) return state.lastConnect.label;
  if (isSerialTransport(c.transport)) {
    const port = /^com\d/i.test(c.serial_port) ? c.serial_port.toUpperCase() : c.serial_port;
    const kind = c.transport === 'ascii_serial' ? 'ASCII' : 'RTU';
    return `${port || '?'} · ${kind} ${c.baudrate} Baud ${String(c.data_format).toUpperCase()}`;
  }
  const kinds = { rtu_tcp: 'RTU über TCP', ascii_tcp: 'ASCII über TCP', udp: 'Modbus UDP' };
  return `${c.host || '?'}:${c.port ?? 502} · ${kinds[c.transport] || 'Modbus TCP'}`;
}

export const connectionKey = () => JSON.stringify(connectionRequest());

// ---- handed from step to step, for this page session only (not stored) ----

const handed = { read: null, values: {}, identity: null, functionCheck: null };

// The last block the decoder read (the answer of /api/read), for the expected-value search.
export function setLastRead(answer) { handed.read = answer; }
export const lastRead = () => (handed.read ? { ...handed.read } : null);

// Manufacturer, model and firmware of the device as the identification (function 43) or the
// SunSpec common model read them, for the device profile; the identification also hands its
// `objects` ({ id, name, value }) for the handover report.
export function setDeviceIdentity(identity) { handed.identity = identity; }
export const deviceIdentity = () => (handed.identity ? { ...handed.identity } : null);

// The last function check (the answer of /api/function-check with the `connection` label and
// `time` it ran), for the handover report.
export function setFunctionCheck(result) { handed.functionCheck = result; }
export const functionCheck = () => (handed.functionCheck ? { ...handed.functionCheck } : null);

// The last value of every point that has one, keyed by point id: what the live monitor read
// last, for the meter list.
export function setLastValues(values) { handed.values = values; }
export const lastValues = () => ({ ...handed.values });
