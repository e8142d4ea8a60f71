// The network scan of step 01: the computer's IPv4 networks to choose from, the options of
// the scan, and the hosts with an open port, their Modbus framing, vendor and name. A row
// takes host, port and transport over into the connection settings.
import { get, post } from '../api.js';
import { transportLabel } from '../constants.js';
import {
  boundCheckbox, boundInput, field, fill, formatDuration, h, messageLine, table,
} from '../dom.js';
import { runAction } from '../operation.js';
import { setConnection } from '../state.js';
import { formStore } from '../view.js';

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

// The scan panel; `onTake(device)` is told when a row is taken over.
export function networkScanPanel(onTake) {
  const message = messageLine();
  const results = h('div', { class: 'results' });
  const iface = h('select', { 'aria-label': 'Netzwerk des Computers' }, h('option', { value: '' }, 'wird geladen …'));
  const cidr = boundInput(form, 'cidr', { placeholder: 'z. B. 192.168.1.0/24' });
  const port = boundInput(form, 'port', { inputmode: 'numeric' });
  const timeout = boundInput(form, 'timeout_ms', { inputmode: 'numeric' });
  const verify = boundCheckbox(form, 'verify_modbus', 'Modbus bestätigen (TCP und RTU über TCP)');
  const names = boundCheckbox(form, 'resolve_names', 'Hostnamen auflösen');
  const button = h('button', { type: 'button', class: 'primary' }, 'Netzwerk scannen');
  iface.addEventListener('change', () => { if (iface.value) { cidr.value = iface.value; form.set('cidr', iface.value); } });

  const take = (d) => {
    const changes = { host: d.host, port: String(d.port) };
    if (d.modbus_transport) changes.transport = d.modbus_transport;
    setConnection(changes);
    message.ok(`Übernommen: ${d.host}:${d.port}${d.modbus_transport ? ` · ${transportLabel(d.modbus_transport)}` : ''}.`);
    onTake(d);
  };

  const details = h('details', { class: 'card netscan' }, h('summary', {}, h('strong', {}, 'Netzwerk durchsuchen'),
    h('span', { class: 'muted' }, ' · Geräte mit offenem Modbus-Port im lokalen Netz finden')),
  h('div', { class: 'form-grid' },
    field('Netzwerk', iface, { wide: true }), field('Bereich (CIDR)', cidr, { hint: 'höchstens 256 Adressen (/24)' }),
    field('Port', port), field('Timeout', timeout, { suffix: 'ms' })),
  h('div', { class: 'check-row' }, verify, names),
  h('div', { class: 'actions' }, button, message.el), results);

  let loaded = false;
  details.addEventListener('toggle', () => {
    if (!details.open || loaded) return;
    loaded = true;
    get('/api/interfaces').then((answer) => {
      const list = answer.interfaces || [];
      fill(iface, h('option', { value: '' }, list.length ? 'Netzwerk wählen …' : 'keine Netzwerke gefunden'),
        list.map((i) => h('option', { value: i.cidr }, `${i.name} · ${i.address} · ${i.cidr}`)));
      if (!cidr.value) {
        const first = list.find((i) => !i.address.startsWith('127.'));
        if (first) { cidr.value = first.cidr; form.set('cidr', first.cidr); iface.value = first.cidr; }
      }
    }).catch((error) => message.error(error.message));
  });

  button.addEventListener('click', () => runAction(button, message, async () => {
    fill(results, h('p', { class: 'muted' }, 'Scan läuft …'));
    const body = {
      cidr: cidr.value.trim(), port: Number(port.value) || port.value, timeout_ms: Number(timeout.value) || timeout.value,
      verify_modbus: verify.querySelector('input').checked, resolve_names: names.querySelector('input').checked,
    };
    try {
      const answer = await post('/api/network-scan', body, { timeoutMs: 180000 });
      render(results, answer, take);
    } catch (error) {
      fill(results);
      throw error;
    }
  }));
  return details;
}
