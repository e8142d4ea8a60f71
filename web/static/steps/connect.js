// Step 01 Verbindung: transport, address or serial port, timing and unit id; the connection
// test and the list of serial ports.
import { get, post } from '../api.js';
import { DATALIST_ID, serialPorts } from '../serialports.js';
import { SERIAL_BAUDRATES, SERIAL_FORMATS, TRANSPORTS, transportLabel } from '../constants.js';
import { field, fill, h, messageLine, select, table, uid } from '../dom.js';
import { runAction } from '../operation.js';
import { connectionRequest, emit, on, set, setConnection, state } from '../state.js';
import { navigate, viewHeader } from '../view.js';
import { networkScanPanel } from './netscan.js';
import { identificationPanel } from '../identification.js';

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
      h('span', { class: 'mono' }, p.device),
      p.description || '–',
      p.chip || (p.usb ? 'USB' : '–'),
      p.manufacturer || '',
      h('button', {
        type: 'button', class: 'small', 'aria-label': `${p.device} verwenden`,
        onclick: () => { setConnection({ serial_port: p.device }); serialInput.value = p.device; },
      }, 'Verwenden'),
    ]), { class: 'grid compact' }));
}

// The demo device inside the program: a meter on unit 1 and a SunSpec inverter on unit 2.
function demoPanel() {
  const message = messageLine();
  const button = h('button', { type: 'button' }, 'Demo-Gerät starten');
  const info = h('p', { class: 'hint' });
  const show = (answer) => {
    button.textContent = answer.running ? 'Demo-Gerät stoppen' : 'Demo-Gerät starten';
    info.textContent = answer.running
      ? `Läuft auf 127.0.0.1:${answer.connection.port} · Unit 1 Energiezähler, Unit 2 Wechselrichter (SunSpec ab 40000).`
      : 'Ein simuliertes Gerät zum Üben: Energiezähler (Unit 1) und Wechselrichter mit SunSpec (Unit 2).';
  };
  let running = false;
  button.addEventListener('click', () => runAction(button, message, async () => {
    const answer = await post('/api/demo-device', { enabled: !running });
    running = answer.running;
    show(answer);
    if (running) {
      setConnection({ transport: 'tcp', host: answer.connection.host, port: String(answer.connection.port) });
      set('unit_id', '1');
      message.ok('Demo-Gerät läuft. Verbindung und Unit-ID sind eingetragen.');
    } else {
      message.ok('Demo-Gerät gestoppt.');
    }
  }));
  get('/api/demo-device').then((answer) => { running = answer.running; show(answer); }).catch(() => {});
  return h('section', { class: 'card demo-device' },
    h('h2', {}, 'Demo-Gerät'), info, h('div', { class: 'actions' }, button, message.el));
}

function create() {
  const message = messageLine();
  const portsMessage = messageLine();
  const result = h('div', { class: 'result-box', hidden: true });
  const transport = bindConnectionSelect('transport', TRANSPORTS);
  const host = bindConnection('host', { placeholder: 'z. B. 192.168.1.10', required: true });
  const port = bindConnection('port', { inputmode: 'numeric' });
  serialInput = bindConnection('serial_port', { placeholder: 'z. B. COM3 oder /dev/ttyUSB0', list: DATALIST_ID });
  const baud = bindConnectionSelect('baudrate', SERIAL_BAUDRATES.map((b) => ({ value: b, label: `${b} Baud` })));
  const format = bindConnectionSelect('data_format', SERIAL_FORMATS.map((f) => ({ value: f, label: f })));
  const unit = h('input', { type: 'text', inputmode: 'numeric', value: state.unit_id });
  unit.addEventListener('input', () => set('unit_id', unit.value));
  on('unit_id', (value) => { if (unit.value !== value) unit.value = value; });
  const timeout = bindConnection('timeout_ms', { inputmode: 'numeric' });
  const wait = bindConnection('wait_ms', { inputmode: 'numeric' });
  const fresh = h('input', { type: 'checkbox', id: uid() });
  portsBox = h('div', { class: 'ports' });

  const network = h('div', { class: 'form-grid' },
    field('IP-Adresse oder Hostname', host, { wide: true }), field('Port', port));
  const refreshPorts = h('button', { type: 'button', class: 'small' }, 'Schnittstellen suchen');
  refreshPorts.addEventListener('click', () => runAction(refreshPorts, portsMessage, () => loadSerialPorts(true)));
  const serialPart = h('div', {},
    h('div', { class: 'form-grid' },
      field('Serielle Schnittstelle', serialInput, { wide: true }), field('Baudrate', baud), field('Datenformat', format)),
    h('div', { class: 'ports-head' }, refreshPorts, portsMessage.el), portsBox);

  const scanPanel = networkScanPanel(() => host.focus());
  const applyTransport = () => {
    const serial = state.connection.transport === 'rtu_serial';
    network.hidden = serial;
    scanPanel.hidden = serial;
    serialPart.hidden = !serial;
    host.required = !serial;
    if (serial && !portsBox.dataset.loaded) {
      portsBox.dataset.loaded = '1';
      runAction(refreshPorts, portsMessage, () => loadSerialPorts(false));
    }
  };
  transport.addEventListener('change', applyTransport);
  on('connection', () => {
    // settings taken over elsewhere (the serial search) show up here
    for (const [el, key] of [[transport, 'transport'], [baud, 'baudrate'], [format, 'data_format'], [serialInput, 'serial_port'], [host, 'host'], [port, 'port']]) {
      if (el.value !== String(state.connection[key])) el.value = String(state.connection[key]);
    }
    applyTransport();
  });

  const testButton = h('button', { type: 'submit', class: 'primary' }, 'Verbindung testen');
  const form = h('form', { class: 'card', novalidate: true },
    h('div', { class: 'form-grid' }, field('Übertragungsart', transport, { wide: true })),
    network, serialPart,
    h('div', { class: 'form-grid' },
      field('Unit-ID', unit, { hint: '0–247, meist 1' }),
      field('Timeout', timeout, { hint: '50–10000 ms', suffix: 'ms' }),
      field('Pause zwischen Anfragen', wait, { hint: '0–2000 ms', suffix: 'ms' })),
    h('div', { class: 'actions' }, testButton,
      h('span', { class: 'check-inline' }, fresh, h('label', { for: fresh.id }, 'Verbindung neu aufbauen')),
      message.el),
    result);

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    runAction(testButton, message, async () => {
      result.hidden = true;
      const connection = connectionRequest();
      const key = JSON.stringify(connection);
      const body = { connection, fresh: fresh.checked };
      let answer;
      try {
        answer = await post('/api/connect', body);
      } finally {
        emit('deviceTraffic');
      }
      set('lastConnect', { key, label: answer.label });
      emit('navState', { key: 'connect', text: '✓', kind: 'ok' });
      message.ok('Verbindung steht.');
      fill(result,
        h('p', { class: 'result-title' }, answer.label),
        h('dl', { class: 'facts' },
          h('dt', {}, 'Übertragungsart'), h('dd', {}, transportLabel(answer.transport)),
          h('dt', {}, answer.transport === 'rtu_serial' ? 'Schnittstelle' : 'Adresse'), h('dd', { class: 'mono' }, answer.host),
          answer.transport === 'rtu_serial' ? null : [h('dt', {}, 'Port'), h('dd', { class: 'mono' }, String(answer.port))],
          h('dt', {}, 'Dauer'), h('dd', {}, `${answer.latency_ms} ms`)),
        h('div', { class: 'actions' },
          h('button', { type: 'button', onclick: () => navigate('units') }, 'Weiter: 02 Unit-ID suchen'),
          h('button', { type: 'button', onclick: () => navigate('decoder') }, 'Weiter: 04 Decoder')));
      result.hidden = false;
    }).then(() => {
      if (message.el.classList.contains('error')) emit('navState', { key: 'connect', text: '!', kind: 'error' });
    });
  });

  applyTransport();
  return [viewHeader(view, 'Wie ist das Gerät erreichbar? Netzwerk (Modbus TCP, RTU über TCP-Gateway) oder USB-RS485-Adapter.'), form, identificationPanel(), demoPanel(), scanPanel];
}

export default { ...view, create };
