// Tables the page shares with the server: transports, serial settings, data types, register
// orders, quantity kinds, function codes, and the German texts the page itself composes.

export const TRANSPORTS = [
  { value: 'tcp', label: 'Modbus TCP' },
  { value: 'rtu_tcp', label: 'RTU über TCP' },
  { value: 'rtu_serial', label: 'RTU über USB' },
];
export const transportLabel = (value) =>
  (TRANSPORTS.find((t) => t.value === value) || { label: value }).label;

export const SERIAL_BAUDRATES = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200];
export const SERIAL_FORMATS = ['8N1', '8E1', '8O1', '8N2', '8N1.5'];
// Formats the automatic search leaves out unless chosen: rare, and many adapters refuse them.
export const RARE_SERIAL_FORMATS = ['8N1.5'];

// The combinations an RS485 bus uses most often, tried first by the automatic search.
export const COMMON_SERIAL_SETTINGS = [
  [9600, '8N1'], [19200, '8N1'], [9600, '8E1'], [19200, '8E1'], [38400, '8N1'], [115200, '8N1'],
  [4800, '8N1'], [57600, '8N1'], [2400, '8N1'], [9600, '8N2'], [19200, '8N2'], [9600, '8O1'],
  [19200, '8O1'], [38400, '8E1'],
];

// Probe timeout of the server's RTU probe for a baud rate, in whole milliseconds.
export function rtuProbeTimeoutMs(baudrate) {
  const frame = 220000 / Math.max(1, baudrate);
  return Math.trunc(Math.min(1500, Math.max(120, 100 + 2 * frame)));
}

export const FUNCTIONS = [
  { value: 1, code: 'FC01', name: 'Coils' },
  { value: 2, code: 'FC02', name: 'Discrete Inputs' },
  { value: 3, code: 'FC03', name: 'Holding Registers' },
  { value: 4, code: 'FC04', name: 'Input Registers' },
];
export const functionCode = (fn) => `FC0${fn}`;
export const functionName = (fn) => (FUNCTIONS.find((f) => f.value === Number(fn)) || { name: '' }).name;

export const TYPE_COUNTS = {
  bool: 1, uint16: 1, int16: 1, float16: 1, uint32: 2, int32: 2, float32: 2, uint64: 4, int64: 4, float64: 4,
};
export const DATA_TYPES = [...Object.keys(TYPE_COUNTS), 'string'];
export const TYPE_LABELS = {
  bool: 'Bool', uint16: 'UInt16', int16: 'Int16', float16: 'Float16', uint32: 'UInt32', int32: 'Int32',
  float32: 'Float32', uint64: 'UInt64', int64: 'Int64', float64: 'Float64', string: 'String',
};
// Any spelling of a data type the server or a table uses (uint16, UINT16, SINT16, Int16, float32 …)
// as the page writes it (UInt16, Int16, Float32); other text stays as it is.
const TYPE_SPELLINGS = Object.fromEntries(Object.entries(TYPE_LABELS).flatMap(([key, label]) =>
  [[key, label], [key.toUpperCase(), label], [label, label], ...(key.startsWith('int') ? [[`S${key.toUpperCase()}`, label], [`s${key}`, label]] : [])]));
export const typeLabel = (name) => TYPE_SPELLINGS[String(name ?? '')] || TYPE_SPELLINGS[String(name ?? '').toLowerCase()] || String(name ?? '');
// Free text with type names in it (reasons of the expected-value search) in the page's spelling.
export const typeWords = (text) => String(text ?? '').replace(/\b(?:[US]?INT|FLOAT)(?:16|32|64)\b/g, (word) => typeLabel(word));

export const ORDERS = {
  1: ['AB', 'BA'],
  2: ['ABCD', 'BADC', 'CDAB', 'DCBA'],
  4: ['ABCDEFGH', 'BADCFEHG', 'GHEFCDAB', 'HGFEDCBA'],
};
export const ordersFor = (dataType) =>
  (dataType === 'bool' ? [] : dataType === 'string' ? ORDERS[1] : ORDERS[TYPE_COUNTS[dataType]] || []);

export const QUANTITY_KINDS = [
  { value: 'free', label: 'frei', unit: '' },
  { value: 'energy', label: 'Energie', unit: 'kWh' },
  { value: 'power', label: 'Leistung', unit: 'W' },
  { value: 'voltage', label: 'Spannung', unit: 'V' },
  { value: 'current', label: 'Strom', unit: 'A' },
  { value: 'frequency', label: 'Frequenz', unit: 'Hz' },
  { value: 'temperature', label: 'Temperatur', unit: '°C' },
  { value: 'percent', label: 'Prozent', unit: '%' },
];
export const POINT_QUANTITY_KINDS = [...QUANTITY_KINDS, { value: 'other', label: 'andere', unit: '' }];
export const kindLabel = (value) =>
  (POINT_QUANTITY_KINDS.find((k) => k.value === value) || { label: value || '' }).label;

export const MATCH_TYPE_MODES = [
  { value: 'auto', label: 'Automatisch (16 und 32 Bit)' },
  { value: '16', label: '16 Bit' },
  { value: '32', label: '32 Bit' },
  { value: '64', label: '64 Bit' },
  { value: 'all', label: 'Alle Datentypen' },
];

// Warnings of the unit scan; the page splits a scan into several requests and applies the
// server's rules to the combined result.
export const UNIT_SCAN_WARNINGS = {
  same: 'Viele Unit-IDs liefern dieselbe Antwort. Das Gerät oder Gateway wertet die Unit-ID vermutlich nicht aus – dann ist jede ID gültig, üblich sind 1 oder 255. Für Modbus-TCP-Geräte die ID aus der Herstellerangabe verwenden.',
  serial: 'Keine Antwort über die RS485-Leitung. Häufigste Ursachen: A/B vertauscht, falsche Baudrate oder Parität, fehlender Abschlusswiderstand oder ein zweiter Master (z. B. Gateway) aktiv am Bus. In Schritt 03 «Einstellungen automatisch suchen» probiert alle üblichen Kombinationen durch.',
  tcp: 'Der TCP-Port ist erreichbar, aber es kam keine gültige Modbus-Antwort. Mögliche Ursachen: falsche Übertragungsart (TCP statt RTU über TCP), ein anderer aktiver Bus-Master, falsche Testadresse/Funktion oder Timeout über VPN.',
};

// Warnings of the register scan, likewise over all requests of one search.
export const REGISTER_SCAN_WARNINGS = {
  aborted: 'Nach drei aufeinanderfolgenden Kommunikationsfehlern abgebrochen. Verbindung, Busbelegung und Timeout prüfen.',
  nothing: 'Im gewählten Bereich antwortet kein Register. Einen anderen Bereich oder FC03/FC04 versuchen.',
  blocks: (n) => `${n} Mehrregister-Block${n === 1 ? ' wurde' : 's wurden'} nur mit einer gemeinsamen Blockabfrage erkannt. Startadresse und Blockgrösse sind in der Tabelle gekennzeichnet.`,
};
