// Bibliothek · Geräteprofile: the current device (identity, connection settings, point list,
// whose points may name devices of their own: a whole site) saved as a profile on this
// computer; profiles found by a search, opened into the point list, deleted; the whole
// library downloaded as a backup and restored from a file.
import { api, get, post } from '../api.js';
import { TRANSPORTS } from '../constants.js';
import {
  boundInput, download, field, fill, h, isoDate, messageLine,
} from '../dom.js';
import { runAction } from '../operation.js';
import { groupByDevice } from '../devices.js';
import { connectionRequest, deviceIdentity, set, setConnection, state } from '../state.js';
import { replacePoints } from '../points.js';
import { formStore, viewHeader } from '../view.js';

const view = { key: 'profiles', title: 'Geräteprofile', group: 'Bibliothek' };
const form = formStore('profiles', { name: '', project: '', manufacturer: '', model: '', firmware: '', notes: '', q: '' });
const IDENTITY = [['name', 'Name'], ['project', 'Projekt'], ['manufacturer', 'Hersteller'], ['model', 'Modell'], ['firmware', 'Firmware']];

let listBox;
const identityInputs = {};
let listMessage;

function profileDocument() {
  const profile = {};
  for (const [key] of IDENTITY) profile[key] = String(form.get(key)).trim();
  profile.notes = String(form.get('notes')).trim();
  profile.connection = connectionRequest();
  profile.unit_id = state.unit_id;
  return { schema: 'dravik-modbus-profile', schema_version: 1, profile, points: state.points };
}

// Settings of a stored connection as the form keeps them (text fields).
function connectionSettings(c) {
  if (!c || typeof c !== 'object' || !TRANSPORTS.some((t) => t.value === c.transport)) return null;
  const settings = { transport: c.transport };
  for (const key of ['host', 'port', 'serial_port', 'baudrate', 'data_format', 'timeout_ms', 'wait_ms']) {
    if (c[key] !== undefined && c[key] !== null) settings[key] = String(c[key]);
  }
  return settings;
}

async function openProfile(meta) {
  if (state.points.length && !window.confirm(`Die Datenpunktliste (${state.points.length}) durch die ${meta.point_count} Datenpunkte von «${meta.name}» ersetzen?`)) return;
  const answer = await get(`/api/profile-library/${encodeURIComponent(meta.id)}`);
  const payload = answer.payload || {};
  const points = Array.isArray(payload.points) ? payload.points.filter((p) => p && typeof p === 'object') : [];
  const profile = payload.profile || {};
  const settings = connectionSettings(profile.connection);
  if (settings) setConnection(settings);
  if (profile.unit_id !== undefined) set('unit_id', String(profile.unit_id));
  replacePoints(points, `${points.length} Datenpunkte aus «${meta.name}».`);
  const devices = groupByDevice(state.points).length;
  const from = devices > 1 ? ` von ${devices} Geräten` : '';
  listMessage.ok(`«${meta.name}» geöffnet: ${points.length} Datenpunkte${from}${settings ? ' und die Verbindung' : ''} übernommen.`);
}

async function deleteProfile(meta) {
  if (!window.confirm(`Geräteprofil «${meta.name}» löschen?`)) return;
  await api(`/api/profile-library/${encodeURIComponent(meta.id)}`, { method: 'DELETE' });
  listMessage.info(`«${meta.name}» gelöscht.`);
  await refresh();
}

async function refresh() {
  const q = String(form.get('q')).trim();
  const answer = await get(`/api/profile-library${q ? `?q=${encodeURIComponent(q)}` : ''}`);
  const profiles = answer.profiles || [];
  if (!profiles.length) {
    fill(listBox, h('p', { class: 'muted' }, q ? `Kein Geräteprofil passt zu «${q}».` : 'Noch keine Geräteprofile gespeichert.'));
    return;
  }
  fill(listBox, h('table', { class: 'grid compact', 'aria-label': 'Geräteprofile' },
    h('thead', {}, h('tr', {}, ['Name', 'Projekt', 'Gerät', 'Datenpunkte', 'Geändert', ''].map((t) => h('th', { scope: 'col' }, t)))),
    h('tbody', {}, profiles.map((m) => h('tr', {},
      h('td', {}, h('strong', {}, m.name), m.notes ? h('div', { class: 'muted small' }, m.notes) : null),
      h('td', {}, m.project || '–'),
      h('td', {}, [m.manufacturer, m.model, m.firmware && `FW ${m.firmware}`].filter(Boolean).join(' · ') || '–'),
      h('td', { class: 'num' }, String(m.point_count)),
      h('td', { class: 'nowrap' }, new Date(m.updated_at).toLocaleString('de-CH')),
      h('td', { class: 'nowrap' },
        h('button', { type: 'button', class: 'small', 'aria-label': `«${m.name}» öffnen`, onclick: (e) => runAction(e.currentTarget, listMessage, () => openProfile(m)) }, 'Öffnen'), ' ',
        h('button', { type: 'button', class: 'small ghost', 'aria-label': `«${m.name}» löschen`, onclick: (e) => runAction(e.currentTarget, listMessage, () => deleteProfile(m)) }, 'Löschen')))))));
}

// ---- forms ----

// The identity of the current device and notes, saved with its connection and points.
function buildSaveForm() {
  const saveMessage = messageLine();
  const inputs = IDENTITY.map(([key, label]) => {
    identityInputs[key] = boundInput(form, key);
    return field(label, identityInputs[key]);
  });
  const notes = h('textarea', { rows: 2 });
  notes.value = form.get('notes');
  notes.addEventListener('input', () => form.set('notes', notes.value));
  const saveButton = h('button', { type: 'submit', class: 'primary' }, 'Als Profil speichern');
  const saveForm = h('form', { class: 'card', novalidate: true }, h('h3', {}, 'Aktuelles Gerät speichern'),
    h('p', { class: 'muted' }, 'Speichert Gerätedaten, Verbindung und die Datenpunktliste – Datenpunkte mit eigenem Gerät samt ihrem Gerät, so dass ein Profil eine ganze Anlage halten kann.'),
    h('div', { class: 'form-grid' }, inputs, field('Notizen', notes, { wide: true })),
    h('div', { class: 'actions' }, saveButton, saveMessage.el));
  saveForm.addEventListener('submit', (event) => {
    event.preventDefault();
    runAction(saveButton, saveMessage, () => saveProfile(saveMessage));
  });
  return saveForm;
}

function buildSearchForm() {
  const search = boundInput(form, 'q', { type: 'search', placeholder: 'Name, Projekt, Hersteller, Modell' });
  const searchButton = h('button', { type: 'submit' }, 'Suchen');
  const searchForm = h('form', { class: 'card', novalidate: true }, h('h3', {}, 'Gespeicherte Profile'),
    h('div', { class: 'actions bottom' }, field('Suche', search), searchButton, listMessage.el), listBox);
  searchForm.addEventListener('submit', (event) => { event.preventDefault(); runAction(searchButton, listMessage, refresh); });
  return searchForm;
}

function buildBackupCard() {
  const backupMessage = messageLine();
  const backupButton = h('button', { type: 'button' }, 'Sicherung herunterladen');
  backupButton.addEventListener('click', () => runAction(backupButton, backupMessage, () => downloadBackup(backupMessage)));
  const file = h('input', { type: 'file', accept: '.json,application/json', 'aria-label': 'Sicherungsdatei' });
  file.addEventListener('change', () => {
    const chosen = file.files && file.files[0];
    if (!chosen) return;
    runAction(backupButton, backupMessage, () => restoreBackup(chosen, backupMessage)).finally(() => { file.value = ''; });
  });
  return h('div', { class: 'card' }, h('h3', {}, 'Sicherung'),
    h('div', { class: 'actions' }, backupButton, h('label', { class: 'file-button' }, 'Sicherung einspielen …', file), backupMessage.el));
}

// ---- submit ----

async function saveProfile(message) {
  if (!String(form.get('name')).trim()) throw new Error('Bitte einen Namen für das Profil eingeben.');
  const answer = await post('/api/profile-library', { profile: profileDocument() });
  message.ok(`Gespeichert: «${answer.profile.name}» mit ${answer.profile.point_count} Datenpunkten.`);
  await refresh();
}

async function downloadBackup(message) {
  const answer = await get('/api/profile-library-backup');
  download(`geraeteprofile_${isoDate()}.json`, `${JSON.stringify(answer.backup, null, 2)}\n`, 'application/json');
  message.ok(`${answer.backup.profiles.length} Profile gesichert.`);
}

async function restoreBackup(chosen, message) {
  let backup;
  try {
    backup = JSON.parse(await chosen.text());
  } catch {
    throw new Error('Die Datei ist keine gültige JSON-Sicherung.');
  }
  const answer = await post('/api/profile-library-backup', { backup });
  message.ok(`Eingespielt: ${answer.created} neu, ${answer.updated} aktualisiert, ${answer.total} insgesamt.`);
  await refresh();
}

function create() {
  listMessage = messageLine();
  listBox = h('div', { class: 'table-wrap' });
  return [viewHeader(view, 'Geräteprofile bleiben auf diesem Computer gespeichert: Gerätedaten, Verbindung und geprüfte Datenpunkte.'),
    buildSaveForm(), buildSearchForm(), buildBackupCard()];
}

// Empty Hersteller, Modell and Firmware fields take what the device identified itself as.
function prefillIdentity() {
  const identity = deviceIdentity();
  if (!identity) return;
  for (const key of ['manufacturer', 'model', 'firmware']) {
    const input = identityInputs[key];
    if (!input || !identity[key] || String(form.get(key)).trim()) continue;
    input.value = identity[key];
    form.set(key, identity[key]);
  }
}

function show() {
  prefillIdentity();
  if (listMessage) runAction(h('button'), listMessage, refresh);
}

export default { ...view, create, show };
