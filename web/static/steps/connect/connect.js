// Step 01 Verbindung: transport, address or serial port, timing and unit id; the connection
// test and the list of serial ports. Its cards live beside it: identification.js (device
// identification), demo.js (demo device) and netscan.js (network scan).
import { post } from '../../api.js';
import { DATALIST_ID, serialPorts } from '../../serialports.js';
import {
  SERIAL_BAUDRATES, SERIAL_FORMATS, TRANSPORTS, isSerialTransport, sevenBits, transportLabel,
} from '../../constants.js';
import { field, fill, h, messageLine, select, table, uid } from '../../dom.js';
import { faultFinderCard } from '../../faultfinder.js';
import { functionCheckCard } from '../../functioncheck.js';
import { runAction } from '../../operation.js';
import { connectionRequest, emit, formValue, numberOrText, on, set, setConnection, state, unitId } from '../../state.js';
import { timingAdviceCard } from '../../timingadvice.js';
import { TOPIC } from '../../topics.js';
import { navigate, viewHeader } from '../../view.js';
import { demoPanel } from './demo.js';
import { identificationPanel } from './identification.js';
import { networkScanPanel } from './netscan.js';

const view = { key: 'connect', number: '01', title: 'Verbindung' };

let portsBox;

function bindConnection(name, attrs = {}) {
  const input = h('input', { type: 'text', autocomplete: 'off', spellcheck: false, ...attrs });
  input.value = state.connection[name] ?? '';
  input.addEventListener('input', () => setConnection({ [name]: input.value }));
  return input;
}

function bindConnectionSelect(name, options) {
  const el = select(options, state.connection[name]);
  el.addEventListener('change', () => setConnection({ [name]: el.value }));
  return el;
}

let serialInput;

async function loadSerialPorts(again) {
  const answer = await serialPorts(again);
  const ports = answer.ports || [];
  if (!ports.length) {
    fill(portsBox, h('p', { class: 'notice' }, answer.hint || ''));
    return;
  }
  fill(portsBox, table(['Schnittstelle', 'Beschreibung', 'Chip', 'Hersteller', ''],
    ports.map((p) => [
      h('span', {}, h('span', { class: 'mono' }, p.device),
        p.stable_name ? h('div', { class: 'mono muted small wrap', title: 'Stabiler Name (bleibt beim Umstecken gleich)' }, p.stable_name) : null),
      p.description || '–',
      p.chip || (p.usb ? 'USB' : '–'),
      p.manufacturer || '',
      // The stable name survives re-plugging the adapter into another USB socket.
      h('button', {
        type: 'button', class: 'small', 'aria-label': `${p.device} verwenden`,
        onclick: () => { const name = p.stable_name || p.device; setConnection({ serial_port: name }); serialInput.value = name; },
      }, 'Verwenden'),
    ]), { class: 'grid compact' }));
}

let ui = null;  // the step's elements, built by create()

// ---- form ----

// The transport and its address (network) or serial port with the port list.
function transportPart() {
  ui.transport = bindConnectionSelect('transport', TRANSPORTS);
  ui.host = bindConnection('host', { placeholder: 'z. B. 192.168.1.10', required: true });
  const port = bindConnection('port', { inputmode: 'numeric' });
  serialInput = bindConnection('serial_port', { placeholder: 'z. B. COM3 oder /dev/ttyUSB0', list: DATALIST_ID });
  const baud = bindConnectionSelect('baudrate', SERIAL_BAUDRATES.map((b) => ({ value: b, label: `${b} Baud` })));
  const format = bindConnectionSelect('data_format',
    SERIAL_FORMATS.map((f) => ({ value: f, label: sevenBits(f) ? `${f} (nur ASCII)` : f })));
  ui.bound = [[ui.transport, 'transport'], [baud, 'baudrate'], [format, 'data_format'], [serialInput, 'serial_port'], [ui.host, 'host'], [port, 'port']];
  return { port, baud, format };
}

// Sharing the device with another master.
function sharingPart() {
  const close = h('input', { type: 'checkbox', id: uid() });
  close.checked = Boolean(state.connection.close_after_request);
  close.addEventListener('change', () => setConnection({ close_after_request: close.checked }));
  const keep = bindConnection('keep_idle_s', { inputmode: 'numeric' });
  ui.flags = [[close, 'close_after_request']];
  ui.bound.push([keep, 'keep_idle_s']);
  ui.sharingSummary = h('span', { class: 'muted' });
  // folded away while everything is as always; open once something is set
  ui.sharing = h('details', { class: 'sharing' }, h('summary', {}, 'Gerät teilen ', ui.sharingSummary),
    h('div', { class: 'form-grid' },
      field('Verbindung offen halten', keep, { hint: '0–3600 s ohne Anfrage, dann trennen', suffix: 's' })),
    h('div', { class: 'check-line' },
      h('span', { class: 'check-inline' }, close, h('label', { for: close.id }, 'Nach jeder Abfrage trennen')),
      h('small', { class: 'hint' }, 'Für Geräte mit nur einem Verbindungsplatz, neben Home Assistant oder einer SPS.')));
  showSharing();
  return ui.sharing;
}

// The summary line of the sharing options: what differs from the usual.
function showSharing() {
  const c = state.connection;
  const parts = [];
  if (c.close_after_request) parts.push('nach jeder Abfrage trennen');
  if (String(c.keep_idle_s).trim() !== '60') parts.push(`Verbindung ${String(c.keep_idle_s).trim()} s offen halten`);
  ui.sharingSummary.textContent = parts.length ? `· ${parts.join(' · ')}` : '· Verbindung 60 s offen halten';
  if (parts.length) ui.sharing.open = true;
}

// What an RS485 line may need beyond baud rate and format; empty fields take the values
// derived from the baud rate.
function rs485Part() {
  const input = (name, attrs) => {
    const el = bindConnection(name, { inputmode: 'numeric', placeholder: 'automatisch', ...attrs });
    ui.bound.push([el, name]);
    return el;
  };
  const echo = h('input', { type: 'checkbox', id: uid(), checked: Boolean(state.connection.echo) });
  echo.addEventListener('change', () => setConnection({ echo: echo.checked }));
  on(TOPIC.connection, () => { echo.checked = Boolean(state.connection.echo); });
  return h('details', { class: 'rs485' }, h('summary', {}, 'RS485-Einstellungen'),
    h('div', { class: 'form-grid' },
      field('Freie Baudrate', input('custom_baudrate', { placeholder: 'z. B. 250000' }), { hint: 'ersetzt die Auswahl oben', suffix: 'Baud' }),
      field('Rahmenpause (t3,5)', input('frame_silence_ms'), { hint: '1–1000 ms, leer: 3,5 Zeichen', suffix: 'ms' }),
      field('Zeichenabstand (t1,5)', input('char_gap_ms'), { hint: '1–1000 ms, leer: 1,5 Zeichen', suffix: 'ms' }),
      field('Pause nach Broadcast', input('turnaround_ms', { placeholder: '0' }), { hint: '0–5000 ms nach Unit 0', suffix: 'ms' }),
      field('Wiederholungen', input('retries', { placeholder: '0' }), { hint: '0–5 bei fehlender Antwort' })),
    h('span', { class: 'check-inline' }, echo,
      h('label', { for: echo.id }, 'Echo unterdrücken (Zweidraht-Adapter, der das Gesendete zurückgibt)')));
}

function buildForm() {
  const { port, baud, format } = transportPart();
  const unit = h('input', { type: 'text', inputmode: 'numeric', value: state.unit_id });
  unit.addEventListener('input', () => set('unit_id', unit.value));
  on(TOPIC.unitId, (value) => { if (unit.value !== value) unit.value = value; });
  const timeout = bindConnection('timeout_ms', { inputmode: 'numeric' });
  const wait = bindConnection('wait_ms', { inputmode: 'numeric' });
  // a fix of the fault finder or the timing advice changes them from elsewhere
  ui.bound.push([timeout, 'timeout_ms'], [wait, 'wait_ms']);
  ui.fresh = h('input', { type: 'checkbox', id: uid() });
  portsBox = h('div', { class: 'ports' });

  ui.network = h('div', { class: 'form-grid' },
    field('IP-Adresse oder Hostname', ui.host, { wide: true }), field('Port', port));
  ui.refreshPorts = h('button', { type: 'button', class: 'small' }, 'Schnittstellen suchen');
  ui.refreshPorts.addEventListener('click', () => runAction(ui.refreshPorts, ui.portsMessage, () => loadSerialPorts(true)));
  ui.serialPart = h('div', {},
    h('div', { class: 'form-grid' },
      field('Serielle Schnittstelle', serialInput, { wide: true }), field('Baudrate', baud), field('Datenformat', format)),
    rs485Part(),
    h('div', { class: 'ports-head' }, ui.refreshPorts, ui.portsMessage.el), portsBox);

  ui.testButton = h('button', { type: 'submit', class: 'primary' }, 'Verbindung testen');
  return h('form', { class: 'card', novalidate: true },
    h('div', { class: 'form-grid' }, field('Übertragungsart', ui.transport, { wide: true })),
    ui.network, ui.serialPart,
    h('div', { class: 'form-grid' },
      field('Unit-ID', unit, { hint: '0–247, meist 1' }),
      field('Timeout', timeout, { hint: '50–10000 ms', suffix: 'ms' }),
      field('Pause zwischen Anfragen', wait, { hint: '0–2000 ms', suffix: 'ms' })),
    sharingPart(),
    h('div', { class: 'actions' }, ui.testButton,
      h('span', { class: 'check-inline' }, ui.fresh, h('label', { for: ui.fresh.id }, 'Verbindung neu aufbauen')),
      ui.message.el),
    ui.result);
}

// Shows the parts of the current transport; the serial ports are looked up the first time.
function applyTransport() {
  const serial = isSerialTransport(state.connection.transport);
  ui.network.hidden = serial;
  ui.scanPanel.hidden = serial;
  ui.serialPart.hidden = !serial;
  ui.host.required = !serial;
  if (serial && !portsBox.dataset.loaded) {
    portsBox.dataset.loaded = '1';
    runAction(ui.refreshPorts, ui.portsMessage, () => loadSerialPorts(false));
  }
}

// ---- result ----

function renderResult(answer) {
  fill(ui.result,
    h('p', { class: 'result-title' }, answer.label),
    h('dl', { class: 'facts' },
      h('dt', {}, 'Übertragungsart'), h('dd', {}, transportLabel(answer.transport)),
      h('dt', {}, isSerialTransport(answer.transport) ? 'Schnittstelle' : 'Adresse'), h('dd', { class: 'mono' }, answer.host),
      isSerialTransport(answer.transport) ? null : [h('dt', {}, 'Port'), h('dd', { class: 'mono' }, String(answer.port))],
      h('dt', {}, 'Dauer'), h('dd', {}, `${answer.latency_ms} ms`)),
    h('div', { class: 'actions' },
      h('button', { type: 'button', onclick: () => navigate('units') }, 'Weiter: 02 Unit-ID suchen'),
      h('button', { type: 'button', onclick: () => navigate('decoder') }, 'Weiter: 04 Decoder')));
  ui.result.hidden = false;
}

// ---- connection test ----

async function testConnection() {
  ui.result.hidden = true;
  const connection = connectionRequest();
  const key = JSON.stringify(connection);
  const body = { connection, fresh: ui.fresh.checked };
  let answer;
  try {
    answer = await post('/api/connect', body);
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  set('lastConnect', { key, label: answer.label, latency_ms: answer.latency_ms });
  renderResult(answer);
  await checkUnit(connection);
}

// UDP opens no connection: only an answer of the unit says that the device is there.
const udp = (connection) => connection.transport === 'udp';

// An open connection says nothing about the unit: one small read tells whether unit N
// answers at all (an exception answer counts as an answer).
async function checkUnit(connection) {
  const unit = unitId();
  let probe;
  try {
    const scan = await post('/api/unit-scan', { connection, start_id: unit, end_id: unit });
    probe = (scan.attempts || [])[0];
    if ((scan.found || []).length) {
      emit(TOPIC.navState, { key: 'connect', text: '✓', kind: 'ok' });
      ui.message.ok(`Verbindung steht · Unit ${unit} antwortet (${probe.status === 'exception' ? 'mit einer Ausnahme-Antwort' : probe.detail}).`);
      return;
    }
  } finally {
    emit(TOPIC.deviceTraffic);
  }
  if (udp(connection)) {
    ui.result.hidden = true;  // the socket alone is no connection
    ui.message.error(`Keine Antwort über UDP von Unit ${unit}${probe ? ` (${probe.detail})` : ''}. `
      + 'Adresse, Port und Unit-ID prüfen; spricht das Gerät nur Modbus TCP, diese Übertragungsart wählen.');
    return;
  }
  ui.message.error(`Verbindung steht, aber Unit ${unit} antwortet nicht${probe ? ` (${probe.detail})` : ''}. `
    + 'Unit-ID prüfen oder in Schritt 02 suchen lassen.');
}

function submit(event) {
  event.preventDefault();
  runAction(ui.testButton, ui.message, testConnection).then(() => {
    if (!ui.message.el.classList.contains('error')) {
      ui.finder.hide();
      return;
    }
    emit(TOPIC.navState, { key: 'connect', text: '!', kind: 'error' });
    ui.finder.reveal();
  });
}

function create() {
  ui = { message: messageLine(), portsMessage: messageLine(), result: h('div', { class: 'result-box', hidden: true }) };
  const form = buildForm();
  ui.scanPanel = networkScanPanel(() => ui.host.focus());
  ui.transport.addEventListener('change', applyTransport);
  on(TOPIC.connection, () => {
    // settings taken over elsewhere (the serial search) show up here
    for (const [el, key] of ui.bound) {
      if (el.value !== String(state.connection[key])) el.value = String(state.connection[key]);
    }
    for (const [el, key] of ui.flags) el.checked = Boolean(state.connection[key]);
    showSharing();
    applyTransport();
  });
  form.addEventListener('submit', submit);
  applyTransport();
  // the read under test is the decoder's; a fix of the read opens the decoder with it
  const decoderRead = () => ({
    function: Number(formValue('decoder', 'function', '3')),
    address: formValue('decoder', 'address', 0),
    count: numberOrText(formValue('decoder', 'count', '10')),
  });
  const openRead = (read) => navigate('decoder', { read });
  ui.finder = faultFinderCard({
    heading: 'h2',
    read: decoderRead,
    applyRead: (fix) => { if (Object.keys(fix).length) openRead({ ...decoderRead(), ...fix }); },
  });
  return [viewHeader(view, 'Wie ist das Gerät erreichbar? Netzwerk (Modbus TCP oder UDP, RTU oder ASCII über TCP-Gateway) oder USB-RS485-Adapter (RTU oder ASCII).'), form, ui.finder.el, demoPanel(), identificationPanel(), functionCheckCard({ heading: 'h2' }), timingAdviceCard({ read: decoderRead, openRead }), ui.scanPanel];
}

export default { ...view, create };
