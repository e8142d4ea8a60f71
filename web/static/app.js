// Page start: server state, write-mode badge, update hint, connection table, shutdown.
import { get, post } from './api.js';

const $ = (selector) => document.querySelector(selector);

export function showMessage(text, kind = 'info') {
  const box = $('#message');
  box.textContent = text;
  box.className = kind;
}

async function refreshHealth() {
  try {
    const health = await get('/api/health');
    $('#server-state').textContent = `Lokaler Server bereit · Version ${health.version}`;
    const badge = $('#write-state');
    badge.textContent = health.read_only ? 'Nur lesen' : 'Schreiben frei';
    badge.classList.toggle('armed', !health.read_only);
  } catch (error) {
    $('#server-state').textContent = error.message;
  }
}

async function refreshConnections() {
  let rows = [];
  try {
    rows = (await get('/api/connections')).connections || [];
  } catch (error) {
    return;  // the route arrives with the Modbus access
  }
  const body = $('#connections tbody');
  body.replaceChildren(...rows.map((row) => {
    const tr = document.createElement('tr');
    const cells = [row.label, row.connected ? 'verbunden' : 'getrennt', row.requests,
      row.errors, (row.users || []).join(', ')];
    for (const value of cells) {
      const td = document.createElement('td');
      td.textContent = value ?? '';
      tr.append(td);
    }
    return tr;
  }));
}

async function checkUpdate() {
  try {
    const result = await get('/api/update-check');
    if (result.update_available) {
      const link = document.createElement('a');
      link.href = result.download_url;
      link.target = '_blank';
      link.rel = 'noopener';
      link.textContent = `Neue Version ${result.latest} verfügbar`;
      $('#update-state').replaceChildren(link);
    }
  } catch (error) {
    // no hint without an answer
  }
}

async function shutdown() {
  if (!window.confirm('Zelta Modbus Brisel beenden?')) return;
  try {
    const result = await post('/api/shutdown');
    showMessage(result.message);
    document.body.classList.add('stopped');
    $('#server-state').textContent = 'Der lokale Server wurde beendet. Dieses Fenster kann geschlossen werden.';
  } catch (error) {
    showMessage(error.message, 'error');
  }
}

$('#shutdown').addEventListener('click', shutdown);
refreshHealth();
refreshConnections();
checkUpdate();
setInterval(() => {
  if (!document.body.classList.contains('stopped')) {
    refreshHealth();
    refreshConnections();
  }
}, 5000);
