// Address notation: protocol addresses (0-based, what the API takes), register numbers
// (1-based) or Modicon references (0xxxxx coils, 1xxxxx discrete inputs, 3xxxxx input
// registers, 4xxxxx holding registers). Every address the page shows or reads from an input
// goes through here; the API always receives protocol addresses.
import { h, uid } from './dom.js';
import { on, set, state } from './state.js';
import { TOPIC } from './topics.js';

export const NOTATIONS = [
  { value: 'protocol', label: '0-basiert', example: 'Protokoll' },
  { value: 'register', label: '1-basiert', example: 'Register' },
  { value: 'modicon', label: 'Modicon', example: '4xxxxx' },
];

const MODICON_PREFIX = { 1: 0, 2: 1, 3: 4, 4: 3 };

export class AddressError extends Error {}

const notation = () => state.notation;

export function setNotation(value) {
  if (NOTATIONS.some((n) => n.value === value)) set('notation', value);
}

// The text of protocol address `address` read with function `fn` (1–4; 0 means both register
// functions and shows holding-register references).
export function formatAddress(address, fn = 3) {
  const a = Number(address);
  if (!Number.isInteger(a)) return String(address ?? '');
  switch (notation()) {
    case 'register': return String(a + 1);
    case 'modicon': {
      if (a < 0 || a > 65535) return String(a + 1);
      const prefix = MODICON_PREFIX[fn] ?? 4;
      return `${prefix}${String(a + 1).padStart(5, '0')}`;
    }
    default: return String(a);
  }
}

// An address for a point's default name that stays true when the notation changes later:
// "Adr. 42", "Reg. 43" or "400043".
export function addressName(address, fn = 3) {
  switch (notation()) {
    case 'register': return `Reg. ${Number(address) + 1}`;
    case 'modicon': return formatAddress(address, fn);
    default: return `Adr. ${address}`;
  }
}

export function formatRange(first, last, fn = 3) {
  return first === last ? formatAddress(first, fn) : `${formatAddress(first, fn)}–${formatAddress(last, fn)}`;
}

// The format hint shown beside address inputs.
export function notationHint(fn = 3) {
  switch (notation()) {
    case 'register': return '1-basiert';
    case 'modicon': return `${MODICON_PREFIX[fn] ?? 4}xxxxx`;
    default: return '0-basiert';
  }
}

// Reads an address typed in the current notation; returns the protocol address or throws
// AddressError with a German message.
export function parseAddress(text, fn = 3) {
  const t = String(text ?? '').trim();
  const mode = notation();
  if (mode === 'modicon') {
    const prefix = MODICON_PREFIX[fn] ?? 4;
    const allowed = fn === 0 ? [4, 3] : [prefix];
    const message = `Modicon-Referenz für ${fn === 0 ? 'FC03/FC04' : `FC0${fn}`} als ${prefix}xxxxx angeben (${prefix}00001 bis ${prefix}65536).`;
    if (!/^\d{5,6}$/.test(t)) throw new AddressError(message);
    const number = Number(t.slice(1));
    if (!allowed.includes(Number(t[0])) || number < 1 || number > 65536) throw new AddressError(message);
    return number - 1;
  }
  if (mode === 'register') {
    if (!/^\d+$/.test(t) || Number(t) < 1 || Number(t) > 65536) {
      throw new AddressError('Registernummer als ganze Zahl von 1 bis 65536 angeben.');
    }
    return Number(t) - 1;
  }
  if (!/^\d+$/.test(t) || Number(t) > 65535) {
    throw new AddressError('Adresse als ganze Zahl von 0 bis 65535 angeben.');
  }
  return Number(t);
}

const liveInputs = new Set();

on(TOPIC.notation, () => {
  for (const input of [...liveInputs]) {
    if (!input.root.isConnected) liveInputs.delete(input);
    else input.refresh();
  }
});

// A labelled address input. `get`/`set` hold the stored value: a protocol address (number)
// when the text was valid, else the text as typed. `fn` gives the current function code.
export function addressField(label, { get, set: store, fn = () => 3, hint } = {}) {
  const input = h('input', { type: 'text', inputmode: 'numeric', autocomplete: 'off', id: uid('addr') });
  const tag = h('span', { class: 'notation-tag', 'aria-hidden': 'true' });
  const root = h('div', { class: 'field' }, h('label', { for: input.id }, label),
    h('div', { class: 'with-tag' }, input, tag), hint ? h('small', { class: 'hint' }, hint) : null);
  const control = {
    root,
    input,
    refresh() {
      const stored = get();
      input.value = typeof stored === 'number' ? formatAddress(stored, fn()) : String(stored ?? '');
      tag.textContent = notationHint(fn());
      input.setAttribute('aria-label', `${label} (${notationHint(fn())})`);
      input.removeAttribute('aria-invalid');
    },
    // The protocol address, or throws AddressError naming the field; the input is marked.
    value() {
      try {
        const address = parseAddress(input.value, fn());
        input.removeAttribute('aria-invalid');
        return address;
      } catch (failure) {
        input.setAttribute('aria-invalid', 'true');
        throw new AddressError(`${label}: ${failure.message}`);
      }
    },
    setValue(address) {
      store(address);
      control.refresh();
    },
  };
  input.addEventListener('input', () => {
    try {
      store(parseAddress(input.value, fn()));
    } catch {
      store(input.value);
    }
  });
  control.refresh();
  liveInputs.add(control);
  return control;
}

// Keeps elements that show addresses up to date: `render` is called at every notation change
// while `root` is in the document.
export function onNotation(render) {
  on(TOPIC.notation, render);
}
