// Tables the page shares with the server: transports, serial settings, data types, register
// orders, quantity kinds, function codes, and the German texts the page itself composes.

export const TRANSPORTS = [
  { value: 'tcp', label: 'Modbus TCP' },
  { value: 'rtu_tcp', label: 'RTU über TCP' },
  { value: 'rtu_serial', label: 'RTU über USB' },
  { value: 'ascii_serial', label: 'Modbus ASCII' },
  { value: 'ascii_tcp', label: 'ASCII über TCP' },
  { value: 'udp', label: 'Modbus UDP' },
];
// The transports on a local serial port; the others reach a host and port over the network.
export const isSerialTransport = (value) => value === 'rtu_serial' || value === 'ascii_serial';
export const isAsciiTransport = (value) => value === 'ascii_serial' || value === 'ascii_tcp';
export const transportLabel = (value) =>
  (TRANSPORTS.find((t) => t.value === value) || { label: value }).label;

export const SERIAL_BAUDRATES = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200];
export const SERIAL_FORMATS = ['8N1', '8E1', '8O1', '8N2', '8N1.5', '7E1', '7O1', '7N2'];
// Formats with 7 data bits carry Modbus ASCII only: an RTU frame needs all 8 bits.
export const sevenBits = (format) => String(format).startsWith('7');
// Formats the automatic search leaves out unless chosen: rare, and many adapters refuse them.
export const RARE_SERIAL_FORMATS = ['8N1.5'];

// The combinations an RS485 bus uses most often, tried first by the automatic search.
export const COMMON_SERIAL_SETTINGS = [
  [9600, '8N1'], [19200, '8N1'], [9600, '8E1'], [19200, '8E1'], [38400, '8N1'], [115200, '8N1'],
  [4800, '8N1'], [57600, '8N1'], [2400, '8N1'], [9600, '8N2'], [19200, '8N2'], [9600, '8O1'],
  [19200, '8O1'], [38400, '8E1'],
];

// Modbus ASCII lines mostly run 7E1 as the protocol has it, some 7N2 or 8N1: tried first.
export const COMMON_ASCII_SETTINGS = [
  [9600, '7E1'], [19200, '7E1'], [9600, '8N1'], [4800, '7E1'], [9600, '7N2'], [2400, '7E1'], [19200, '8N1'],
];
// The formats an ASCII search tries: the 7-bit ones and 8N1 (devices with a fixed 8-bit UART).
export const ASCII_SEARCH_FORMATS = ['7E1', '7O1', '7N2', '8N1'];

// Probe timeout of the server's RTU probe for a baud rate, in whole milliseconds.
export function rtuProbeTimeoutMs(baudrate) {
  const frame = 220000 / Math.max(1, baudrate);
  return Math.trunc(Math.min(1500, Math.max(120, 100 + 2 * frame)));
}

// The same for an ASCII probe: two characters per byte.
export function asciiProbeTimeoutMs(baudrate) {
  const frame = 440000 / Math.max(1, baudrate);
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
  udp: 'Über UDP kam keine gültige Modbus-Antwort. Mögliche Ursachen: das Gerät spricht nur Modbus TCP, eine Firewall lässt UDP-Port 502 nicht durch, falsche Testadresse/Funktion oder Timeout über VPN.',
};

// Warnings of the register scan, likewise over all requests of one search.
export const REGISTER_SCAN_WARNINGS = {
  aborted: 'Nach drei aufeinanderfolgenden Kommunikationsfehlern abgebrochen. Verbindung, Busbelegung und Timeout prüfen.',
  nothing: 'Im gewählten Bereich antwortet kein Register. Einen anderen Bereich oder FC03/FC04 versuchen.',
  blocks: (n) => `${n} Mehrregister-Block${n === 1 ? ' wurde' : 's wurden'} nur mit einer gemeinsamen Blockabfrage erkannt. Startadresse und Blockgrösse sind in der Tabelle gekennzeichnet.`,
};

// Short meanings of the Modbus exception codes, as the server's exception texts give them.
export const EXCEPTION_MEANINGS = {
  1: 'unzulässige Funktion', 2: 'unzulässige Datenadresse', 3: 'unzulässiger Datenwert', 4: 'Gerätefehler',
  5: 'Bestätigung – Verarbeitung läuft', 6: 'Gerät beschäftigt', 10: 'Gateway: Pfad nicht verfügbar',
  11: 'Gateway: Zielgerät antwortet nicht',
};

// "45 s", "12 min", "2 h 05 min"
export function spanText(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, '0')} min`;
}

const msText = (v) => (v === null || v === undefined ? '–' : `${v} ms`);
const exceptionCount = (s) => Object.values(s.exceptions || {}).reduce((sum, n) => sum + n, 0);

// The communication statistics of one connection (GET /api/statistics) as labelled figures
// in two groups, in the order the traffic view shows them: [{ group, label, value, detail,
// title, kind ('fault', 'warn' or '') }].
export function statisticsFigures(s) {
  const codes = Object.entries(s.exceptions || {});
  const r = s.response_ms || {};
  const count = (label, value, kind = '', title = '') => ({ group: 'Anfragen', label, value: String(value), kind: value ? kind : '', title });
  return [
    count('gesamt', s.requests),
    count('Antworten', s.answers),
    {
      ...count('Ausnahmen', exceptionCount(s), 'fault',
        codes.map(([code, n]) => `Code ${code} – ${EXCEPTION_MEANINGS[code] || 'unbekannte Ausnahme'}: ${n}`).join('\n')),
      detail: codes.map(([code, n]) => `Code ${code}: ${n}`).join(' · '),
    },
    count('Ohne Antwort', s.timeouts, 'fault', 'Keine Antwort innerhalb des Timeouts'),
    count('Fehler', s.errors, 'fault', 'Unlesbare Antworten (Rahmen, Prüfsumme, unvollständig) und abgebrochene Verbindungen'),
    count('Neu verbunden', s.reconnects, 'warn', 'Verbindungen, die nach einem Abbruch oder mit neuen Einstellungen neu aufgebaut wurden'),
    ...[['min', r.min], ['Median', r.median], ['95 %', r.p95, '95 % der Antworten kamen schneller'], ['max', r.max]]
      .map(([label, v, title = '']) => ({ group: 'Antwortzeit', label, value: msText(v), kind: '', title })),
  ];
}

const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// One line for a tooltip: "Statistik seit 12 min: 120 Anfragen · 115 Antworten · 3 Ausnahmen ·
// 2 ohne Antwort · 0 Fehler · 0 neu verbunden · Antwortzeit Median 3.2 ms · 95 % 8.1 ms · max 20 ms"
export function statisticsSummary(s) {
  const r = s.response_ms || {};
  const times = r.median === null || r.median === undefined ? 'noch keine Antwortzeit'
    : `Antwortzeit Median ${msText(r.median)} · 95 % ${msText(r.p95)} · max ${msText(r.max)}`;
  return `Statistik seit ${spanText(s.since_s)}: ${counted(s.requests, 'Anfrage', 'Anfragen')} · `
    + `${counted(s.answers, 'Antwort', 'Antworten')} · ${counted(exceptionCount(s), 'Ausnahme', 'Ausnahmen')} · `
    + `${s.timeouts} ohne Antwort · ${s.errors} Fehler · ${s.reconnects} neu verbunden · ${times}`;
}

// The fault finder's checks in the order the server runs them, with the words of the
// progress line; `serial`: only on serial lines (true), only on networks (false), both (null).
export const FAULT_CHECKS = [
  { key: 'connection', label: 'Port und Verbindungsplatz', serial: false },
  { key: 'framing', label: 'Rahmenart', serial: false },
  { key: 'gateway', label: 'Gateway und Unit-IDs', serial: null },
  { key: 'function', label: 'Funktionscode', serial: null },
  { key: 'address', label: 'Adresse', serial: null },
  { key: 'block', label: 'Blockgrösse', serial: null },
  { key: 'timing', label: 'Zeitverhalten', serial: null },
  { key: 'serial', label: 'Serielle Einstellungen und Echo', serial: true },
];
// Causes best first, as the server ranks them.
export const FAULT_CAUSES = ['port_closed', 'single_client', 'framing', 'echo', 'serial_settings', 'gateway_unit',
  'function', 'address_base', 'block_size', 'timeout', 'pause', 'none_found'];
// The fault finder's whole time, in milliseconds.
export const FAULT_FINDER_BUDGET_MS = 60000;
