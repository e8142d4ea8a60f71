// The network scan of step 01: the computer's IPv4 networks to choose from, the options of
// the scan, and the hosts with an open port, their Modbus framing, vendor and name. A row
// takes host, port and transport over into the connection settings.
import { get, post } from '../../api.js';
import { transportLabel } from '../../constants.js';
import {
  boundCheckbox, boundInput, field, fill, formatDuration, h, messageLine, table,
} from '../../dom.js';
import { runAction } from '../../operation.js';
import { setConnection } from '../../state.js';
import { formStore } from '../../view.js';

const form = formStore('netscan', {
  cidr: '', port: '502', timeout_ms: '250', verify_modbus: true, resolve_names: false,
});

function modbusCell(d) {
  if (d.modbus_verified === null || d.modbus_verified === undefined) return h('span', { class: 'muted' }, 'nicht geprüft');
  if (!d.modbus_verified) return h('span', { class: 'chip muted' }, 'keine Modbus-Antwort');
  return h('span', { class: 'chip ok' }, `✓ ${transportLabel(d.modbus_transport)}`);
}

function render(results, answer, onTake) {
  const confirmed = answer.modbus_confirmed === null ? '' : ` · ${answer.modbus_confirmed} mit Modbus`;
  const summary = h('p', { class: 'summary' },
    `${answer.cidr}: ${answer.scanned} Adressen geprüft in ${formatDuration(answer.duration_ms)} · ${answer.devices.length} mit offenem Port${confirmed}`);
  if (!answer.devices.length) {
    fill(results, summary, h('p', { class: 'notice' }, 'Kein Gerät mit offenem Port gefunden. Port, Bereich und Timeout prüfen.'));
    return;
  }
  fill(results, summary, table(['IP-Adresse', 'Port', 'Modbus', 'Hersteller', 'Name', 'Antwortzeit', ''],
    answer.devices.map((d) => [
      h('span', { class: 'mono' }, d.host), String(d.port), modbusCell(d),
      d.vendor || d.mac ? [d.vendor || 'unbekannt', d.mac ? h('div', { class: 'muted small mono' }, d.mac) : null] : '–',
      d.hostname || '–', `${d.latency_ms} ms`,
      h('button', {
        type: 'button', class: 'small', 'aria-label': `${d.host}:${d.port} übernehmen`, onclick: () => onTake(d),
      }, 'Übernehmen'),
    ]), { class: 'grid compact', 'aria-label': 'Gefundene Geräte' }));
}

// ---- form ----

function buildForm(ui) {
  ui.iface = h('select', { 'aria-label': 'Netzwerk des Computers' }, h('option', { value: '' }, 'wird geladen …'));
  ui.cidr = boundInput(form, 'cidr', { placeholder: 'z. B. 192.168.1.0/24' });
  ui.port = boundInput(form, 'port', { inputmode: 'numeric' });
  ui.timeout = boundInput(form, 'timeout_ms', { inputmode: 'numeric' });
  ui.verify = boundCheckbox(form, 'verify_modbus', 'Modbus bestätigen (TCP und RTU über TCP)');
  ui.names = boundCheckbox(form, 'resolve_names', 'Hostnamen auflösen');
  ui.button = h('button', { type: 'button', class: 'primary' }, 'Netzwerk scannen');
  ui.iface.addEventListener('change', () => { if (ui.iface.value) { ui.cidr.value = ui.iface.value; form.set('cidr', ui.iface.value); } });
  return h('details', { class: 'card netscan' }, h('summary', {}, h('strong', {}, 'Netzwerk durchsuchen'),
    h('span', { class: 'muted' }, ' · Geräte mit offenem Modbus-Port im lokalen Netz finden')),
  h('div', { class: 'form-grid' },
    field('Netzwerk', ui.iface, { wide: true }), field('Bereich (CIDR)', ui.cidr, { hint: 'höchstens 256 Adressen (/24)' }),
    field('Port', ui.port), field('Timeout', ui.timeout, { suffix: 'ms' })),
  h('div', { class: 'check-row' }, ui.verify, ui.names),
  h('div', { class: 'actions' }, ui.button, ui.message.el), ui.results);
}

// The computer's networks for the choice; the first one that is not loopback fills an empty range.
async function loadInterfaces(ui) {
  const answer = await get('/api/interfaces');
  const list = answer.interfaces || [];
  fill(ui.iface, h('option', { value: '' }, list.length ? 'Netzwerk wählen …' : 'keine Netzwerke gefunden'),
    list.map((i) => h('option', { value: i.cidr }, `${i.name} · ${i.address} · ${i.cidr}`)));
  if (!ui.cidr.value) {
    const first = list.find((i) => !i.address.startsWith('127.'));
    if (first) { ui.cidr.value = first.cidr; form.set('cidr', first.cidr); ui.iface.value = first.cidr; }
  }
}

// ---- scan ----

async function scan(ui, take) {
  fill(ui.results, h('p', { class: 'muted' }, 'Scan läuft …'));
  const { cidr, port, timeout } = ui;
  const body = {
    cidr: cidr.value.trim(), port: Number(port.value) || port.value, timeout_ms: Number(timeout.value) || timeout.value,
    verify_modbus: ui.verify.querySelector('input').checked, resolve_names: ui.names.querySelector('input').checked,
  };
  try {
    const answer = await post('/api/network-scan', body, { timeoutMs: 180000 });
    render(ui.results, answer, take);
  } catch (error) {
    fill(ui.results);
    throw error;
  }
}

// The scan panel; `onTake(device)` is told when a row is taken over.
export function networkScanPanel(onTake) {
  const ui = { message: messageLine(), results: h('div', { class: 'results' }) };
  const take = (d) => {
    const changes = { host: d.host, port: String(d.port) };
    if (d.modbus_transport) changes.transport = d.modbus_transport;
    setConnection(changes);
    ui.message.ok(`Übernommen: ${d.host}:${d.port}${d.modbus_transport ? ` · ${transportLabel(d.modbus_transport)}` : ''}.`);
    onTake(d);
  };
  const details = buildForm(ui);
  let loaded = false;
  details.addEventListener('toggle', () => {
    if (!details.open || loaded) return;
    loaded = true;
    loadInterfaces(ui).catch((error) => ui.message.error(error.message));
  });
  ui.button.addEventListener('click', () => runAction(ui.button, ui.message, () => scan(ui, take)));
  return details;
}
