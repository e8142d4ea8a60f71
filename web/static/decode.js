// Decoding of register words at any offset of a read block, by the same rules as the
// server's decoding overview (which always starts at the block's first register), and the
// display form of decoded values.
import { ORDERS, TYPE_LABELS } from './constants.js';

const MAX_SAFE = 9007199254740991n;

function bytesForOrder(words, order) {
  const layout = [];
  for (const w of words) layout.push((w >> 8) & 0xff, w & 0xff);
  return [...order].map((letter) => layout[letter.charCodeAt(0) - 65]);
}

function half(bits) {
  const sign = bits & 0x8000 ? -1 : 1;
  const exp = (bits >> 10) & 0x1f;
  const frac = bits & 0x3ff;
  if (exp === 0) return sign * frac * 2 ** -24;
  if (exp === 31) return frac ? 'nan' : (sign > 0 ? 'inf' : '-inf');
  return sign * (1 + frac / 1024) * 2 ** (exp - 15);
}

function safe(value) {
  if (typeof value === 'bigint') {
    return value > MAX_SAFE || value < -MAX_SAFE ? value.toString() : Number(value);
  }
  if (typeof value === 'number') {
    if (Number.isNaN(value)) return 'nan';
    if (value === Infinity) return 'inf';
    if (value === -Infinity) return '-inf';
  }
  return value;
}

// One interpretation of `words` (at least the type's registers) as `dataType` in `order`.
export function decodeValue(words, dataType, order) {
  const bytes = bytesForOrder(words, order);
  const view = new DataView(new Uint8Array(bytes).buffer);
  switch (dataType) {
    case 'uint16': return view.getUint16(0);
    case 'int16': return view.getInt16(0);
    case 'float16': return half(view.getUint16(0));
    case 'uint32': return view.getUint32(0);
    case 'int32': return view.getInt32(0);
    case 'float32': return safe(view.getFloat32(0));
    case 'uint64': return safe(view.getBigUint64(0));
    case 'int64': return safe(view.getBigInt64(0));
    case 'float64': return safe(view.getFloat64(0));
    default: return null;
  }
}

const WHITESPACE = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x85, 0xa0]);

export function decodeText(words, order) {
  const codes = [];
  for (const w of words) {
    const hi = (w >> 8) & 0xff;
    const lo = w & 0xff;
    codes.push(...(order === 'BA' ? [lo, hi] : [hi, lo]));
  }
  const end = codes.indexOf(0);
  const kept = end < 0 ? codes : codes.slice(0, end);
  let a = 0;
  let b = kept.length;
  while (a < b && WHITESPACE.has(kept[a])) a++;
  while (b > a && WHITESPACE.has(kept[b - 1])) b--;
  return String.fromCharCode(...kept.slice(a, b));
}

function printableRatio(text) {
  if (!text.length) return 0;
  let printable = 0;
  for (const ch of text) {
    const c = ch.charCodeAt(0);
    if (!(c <= 0x1f || (c >= 0x7f && c <= 0xa0) || c === 0xad)) printable++;
  }
  return printable / text.length;
}

const GROUPS = [
  { label: '16-Bit', count: 1, types: ['uint16', 'int16', 'float16'] },
  { label: '32-Bit', count: 2, types: ['uint32', 'int32', 'float32'] },
  { label: '64-Bit', count: 4, types: ['uint64', 'int64', 'float64'] },
];

// The decoding overview of `words` (the same shape as the server's `decoding`).
export function decodeOverview(words) {
  const groups = [];
  for (const g of GROUPS) {
    if (words.length < g.count) continue;
    const rows = [];
    for (const order of ORDERS[g.count]) {
      for (const type of g.types) {
        rows.push({ type: TYPE_LABELS[type], data_type: type, order, value: decodeValue(words.slice(0, g.count), type, order) });
      }
    }
    groups.push({ label: g.label, count: g.count, rows });
  }
  const textRows = [];
  for (const order of ['AB', 'BA']) {
    const text = decodeText(words, order);
    if (text && printableRatio(text) >= 0.9) textRows.push({ type: 'String', data_type: 'string', order, value: text });
  }
  if (textRows.length) groups.push({ label: 'Text', count: words.length, rows: textRows });
  return { raw_hex: words.map(hex), groups };
}

export const hex = (word) => `0x${(word & 0xffff).toString(16).toUpperCase().padStart(4, '0')}`;

// The shortest decimal that reads back as the same float32 value, so that 230.1 stored as
// float32 shows as 230.1 and not as 230.10000610351562; float16 to five digits.
export function displayValue(value, dataType) {
  if (typeof value === 'boolean') return value ? '1 (EIN)' : '0 (AUS)';
  if (typeof value !== 'number') return String(value);
  if (dataType === 'float16') return String(Number(value.toPrecision(5)));
  if (dataType === 'float32') {
    const target = Math.fround(value);
    for (let p = 1; p <= 9; p++) {
      const candidate = Number(value.toPrecision(p));
      if (Math.fround(candidate) === target) return String(candidate);
    }
  }
  return String(value);  // integers, and float64 in its shortest form already
}

// A computed number for display: at most 10 significant digits, no binary noise.
export function displayNumber(value) {
  if (typeof value !== 'number') return String(value);
  if (Number.isInteger(value)) return String(value);
  return String(Number(value.toPrecision(10)));
}

// ---- named bits and value texts of a point ----

const bitWidth = (point) => (/64/.test(point.data_type || '') ? 64 : /32/.test(point.data_type || '') ? 32 : 16);
const hasKeys = (object) => Boolean(object && typeof object === 'object' && Object.keys(object).length);
export const hasPointTexts = (point) => hasKeys(point.bit_names) || hasKeys(point.value_texts);

// `value` as a whole number (a boolean as 0 or 1, a large integer text as BigInt), or null.
function whole(value) {
  if (typeof value === 'boolean') return value ? 1n : 0n;
  if (typeof value === 'number' && Number.isInteger(value)) return BigInt(value);
  if (typeof value === 'string' && /^-?\d+$/.test(value)) return BigInt(value);
  return null;
}

// The bit numbers set in `value`, within the width of the point's data type.
export function setBits(point, value) {
  const v = whole(value);
  if (v === null) return [];
  const width = bitWidth(point);
  const word = BigInt.asUintN(width, v);
  const bits = [];
  for (let bit = 0; bit < width; bit++) if ((word >> BigInt(bit)) & 1n) bits.push(bit);
  return bits;
}

export const bitName = (point, bit) => (point.bit_names && point.bit_names[String(bit)]) || `Bit ${bit}`;

// What `value` means for `point`, as the server writes it: the value text, then the names of
// the set bits joined by " · "; '' when there is none.
export function pointValueText(point, value) {
  const v = whole(value);
  if (v === null) return '';
  const parts = [];
  if (hasKeys(point.value_texts) && point.value_texts[String(v)]) parts.push(point.value_texts[String(v)]);
  if (hasKeys(point.bit_names)) for (const bit of setBits(point, value)) parts.push(bitName(point, bit));
  return parts.join(' · ');
}

// The texts a point carries, for lists: "Werte: 1 = Aus · 4 = Einspeisung" and "Bits: 0 =
// Erdschluss · …", each cut after `most` entries; [] when it has none.
export function pointTextLines(point, most = 6) {
  const line = (label, pairs) => {
    const entries = Object.entries(pairs || {}).sort((a, b) => Number(a[0]) - Number(b[0]));
    if (!entries.length) return null;
    const shown = entries.slice(0, most).map(([k, v]) => `${k} = ${v}`);
    return `${label}: ${shown.join(' · ')}${entries.length > most ? ` · … (${entries.length})` : ''}`;
  };
  return [line('Werte', point.value_texts), line('Bits', point.bit_names)].filter(Boolean);
}
