// KI-Recherche: the provider and its keys (the page only learns whether a key is stored and
// its masked form), and the lookup of a device's points or of one quantity; suggestions go
// into the point list or into the device catalog (through the catalog import). The server's
// German failure texts are shown as they come.
import { formatAddress } from '../addresses.js';
import { get, post } from '../api.js';
import { functionCode, kindLabel, typeLabel } from '../constants.js';
import { displayNumber } from '../decode.js';
import {
  boundInput, field, fill, formatDuration, h, isWebAddress, messageLine, select, webLink,
} from '../dom.js';
import { runAction } from '../operation.js';
import { addPoint } from '../points.js';
import { unitId } from '../state.js';
import { formStore, navigate, viewHeader } from '../view.js';

const view = { key: 'research', title: 'KI-Recherche', group: 'Bibliothek' };
const form = formStore('research', { manufacturer: '', model: '', firmware: '', quantity: '' });
const PROVIDERS = [{ value: 'anthropic', label: 'Anthropic' }, { value: 'gemini', label: 'Google Gemini' }];
// The services' time limit per request; a Gemini lookup makes two requests one after the other.
const LIMIT_S = 45;
const limitFor = (provider) => (provider === 'gemini' ? 2 * LIMIT_S : LIMIT_S);
const providerLabel = (value) => (PROVIDERS.find((p) => p.value === value) || { label: value }).label;

let ui = null;
let storedProvider = 'anthropic';
let catalogTypes = [{ value: 'sonstiges', label: 'Sonstiges' }];

function renderSettings(answer) {
  storedProvider = answer.provider || 'anthropic';
  ui.provider.value = storedProvider;
  for (const p of PROVIDERS) {
    const record = (answer.providers || {})[p.value] || {};
    ui.keyState[p.value].textContent = record.has_api_key ? `hinterlegt (${record.api_key_masked})` : 'kein Schlüssel';
    ui.removeButtons[p.value].hidden = !record.has_api_key;
  }
}

const usable = (p) => Number.isInteger(p.function) && Number.isInteger(p.address);
// Manufacturer and model as the catalog matches them: trimmed, ASCII letters folded.
const deviceKey = (text) => String(text || '').trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
const deviceName = (request) => [request.manufacturer, request.model].filter(Boolean).join(' ');

function takeOver(points) {
  const unit = unitId();
  const usablePoints = points.filter(usable);
  for (const p of usablePoints) {
    addPoint({
      name: p.name, function: p.function, address: p.address, unit_id: unit, data_type: p.data_type, order: p.order,
      scale: p.scale ?? 1, offset: 0, unit: p.unit || '', quantity_kind: p.quantity_kind === 'other' ? 'free' : p.quantity_kind,
    });
  }
  const skipped = points.length - usablePoints.length;
  if (points.length === 1 && usablePoints.length === 1) ui.resultMessage.ok(`«${points[0].name}» in die Datenpunktliste übernommen.`);
  else ui.resultMessage.ok(`${usablePoints.length} Datenpunkte übernommen${skipped ? ` · ${skipped} ohne Funktion oder Adresse übersprungen` : ''}.`);
}

// A suggestion as a catalog point: the catalog keeps no guess note and no per-point source.
function catalogPoint(p) {
  return {
    name: p.name, quantity_kind: p.quantity_kind, function: p.function, address: p.address, address_notes: p.address_notes || '',
    data_type: p.data_type, order: p.order, scale: p.scale ?? null, unit: p.unit || '', confidence: p.confidence, caveats: p.caveats || '',
  };
}

const samePoint = (a, b) => (a.function === b.function && a.address === b.address && a.data_type === b.data_type
  && Number.isInteger(a.address)) || deviceKey(a.name) === deviceKey(b.name);

// The catalog entry of the looked-up device, if there is one (matched as the catalog import matches).
async function existingEntry(request) {
  const answer = await get(`/api/device-catalog?q=${encodeURIComponent(request.model || request.manufacturer)}`);
  return (answer.entries || []).find((e) => deviceKey(e.manufacturer) === deviceKey(request.manufacturer.slice(0, 160))
    && deviceKey(e.model) === deviceKey(request.model.slice(0, 160))) || null;
}

// Saves the suggestions as a catalog entry. An entry the catalog already holds for this device
// keeps its own data and points; the suggestions are only added to it, after asking.
async function saveToCatalog({ request, answer }, deviceType) {
  const points = answer.points.map(catalogPoint);
  const existing = await existingEntry(request);
  let entry;
  if (existing) {
    const fresh = points.filter((p) => !existing.points.some((q) => samePoint(p, q)));
    if (!fresh.length) {
      ui.resultMessage.info(`Alle Vorschläge stehen schon im Katalogeintrag «${deviceName(existing)}».`);
      return;
    }
    if (!window.confirm(`Der Gerätekatalog hat schon einen Eintrag «${deviceName(existing)}» mit ${existing.point_count} Datenpunkten. `
      + `Die ${fresh.length} neuen der ${points.length} Vorschläge dort ergänzen?`)) return;
    entry = {
      manufacturer: existing.manufacturer, model: existing.model, aliases: existing.aliases, notes: existing.notes,
      source_url: existing.source_url, source_note: existing.source_note, verified: Boolean(existing.verified),
      device_type: existing.device_type, points: [...existing.points, ...fresh],
    };
  } else {
    const notes = [answer.general_notes, ...answer.warnings].filter(Boolean).join('\n');
    const source = answer.points.map((p) => p.source_url).find(isWebAddress) || '';
    const firmware = request.firmware ? `, Firmware ${request.firmware}` : '';
    entry = {
      manufacturer: request.manufacturer, model: request.model, aliases: '', notes, source_url: source,
      source_note: `KI-Recherche mit ${providerLabel(answer.provider)} vom ${new Date().toLocaleDateString('de-CH')}${firmware} – nicht am Gerät geprüft.`,
      verified: false, device_type: deviceType, points,
    };
  }
  const result = await post('/api/device-catalog-import', {
    data: { schema: 'dravik-device-catalog-entry', schema_version: 1, ...entry },
  });
  const shown = deviceName(entry);
  ui.resultMessage.ok(`Im Gerätekatalog gespeichert: «${shown}» · ${result.created} neu, ${result.updated} aktualisiert, ${result.total} insgesamt.`);
  ui.catalogLink.hidden = false;
  ui.catalogLink.onclick = (e) => { e.preventDefault(); navigate('catalog', { find: entry.model || entry.manufacturer }); };
}

function sourceCell(p) {
  const link = webLink(p.source_url) || null;
  return h('td', { class: 'wrap small' }, link, p.source_note ? h('div', { class: 'muted' }, p.source_note) : null,
    link || p.source_note ? null : '–');
}

function renderSuggestions(lookup) {
  const { answer } = lookup;
  const points = answer.points || [];
  const taken = points.filter(usable);
  const deviceType = select(catalogTypes, 'sonstiges');
  const saveButton = h('button', { type: 'button' }, 'Als Katalogeintrag speichern');
  saveButton.addEventListener('click', () => runAction(saveButton, ui.resultMessage, () => saveToCatalog(lookup, deviceType.value)));
  ui.catalogLink.hidden = true;
  fill(ui.results,
    h('p', { class: answer.device_identified ? 'notice' : 'warning' },
      answer.device_identified ? 'Gerät erkannt.' : 'Gerät nicht eindeutig erkannt – Vorschläge aus typischen Konventionen.',
      answer.general_notes ? ` ${answer.general_notes}` : ''),
    (answer.warnings || []).map((w) => h('p', { class: 'warning' }, w)),
    points.length ? [
      h('h3', {}, `${points.length} Vorschläge für ${deviceName(lookup.request)} von ${providerLabel(answer.provider)}`),
      h('div', { class: 'table-wrap' }, h('table', { class: 'grid compact', 'aria-label': 'Vorschläge' },
        h('thead', {}, h('tr', {}, ['Name', 'Adresse', 'Typ', 'Faktor', 'Einheit', 'Messgrösse', 'Konfidenz', 'Quelle', ''].map((t) => h('th', { scope: 'col' }, t)))),
        h('tbody', {}, points.map((p) => h('tr', {},
          h('td', {}, p.name, p.caveats ? h('div', { class: 'muted small' }, p.caveats) : null),
          h('td', { class: 'mono nowrap' }, usable(p) ? `${functionCode(p.function)} ${formatAddress(p.address, p.function)}` : '–',
            [p.address_notes, p.function_guess_note].filter(Boolean).map((note) => h('div', { class: 'muted small note' }, note))),
          h('td', {}, p.data_type === 'bool' ? typeLabel(p.data_type) : `${typeLabel(p.data_type)} ${p.order || ''}`),
          h('td', { class: 'num' }, p.scale === null || p.scale === undefined ? '–' : displayNumber(p.scale)),
          h('td', {}, p.unit || ''), h('td', {}, kindLabel(p.quantity_kind)),
          h('td', {}, h('span', { class: `chip conf-${p.confidence}` }, p.confidence)),
          sourceCell(p),
          h('td', {}, usable(p) ? h('button', {
            type: 'button', class: 'small', 'aria-label': `${p.name} übernehmen`, onclick: () => takeOver([p]),
          }, 'Übernehmen') : h('span', { class: 'muted small', title: 'Funktion oder Adresse fehlt' }, 'nicht lesbar'))))))),
      h('div', { class: 'actions' },
        taken.length ? h('button', { type: 'button', class: 'primary', onclick: () => takeOver(points) },
          `Alle ${taken.length} übernehmen`) : null,
        h('label', { class: 'inline-field' }, 'Gerätetyp im Katalog', deviceType), saveButton, ui.resultMessage.el, ui.catalogLink),
    ] : h('p', { class: 'muted' }, 'Keine Vorschläge.'));
  ui.resultMessage.clear();
  ui.results.scrollIntoView({ block: 'start' });
}

// ---- forms ----

// The provider and one key field per provider, with its state and a remove button.
function buildSettings() {
  const settingsMessage = messageLine();
  ui.provider = select(PROVIDERS, 'anthropic');
  ui.keyInputs = {};
  ui.keyState = {};
  ui.removeButtons = {};
  const keyFields = PROVIDERS.map((p) => {
    ui.keyInputs[p.value] = h('input', { type: 'password', autocomplete: 'off', placeholder: 'neuen Schlüssel eingeben' });
    ui.keyState[p.value] = h('small', { class: 'hint' });
    const remove = h('button', { type: 'button', class: 'small ghost', hidden: true, 'aria-label': `${p.label}-Schlüssel entfernen` }, 'Entfernen');
    ui.removeButtons[p.value] = remove;
    remove.addEventListener('click', () => runAction(remove, settingsMessage, () => removeKey(p, settingsMessage)));
    return h('div', { class: 'field' }, h('label', { for: ui.keyInputs[p.value].id = `key-${p.value}` }, `${p.label}-API-Schlüssel`),
      ui.keyInputs[p.value], h('div', { class: 'key-state' }, ui.keyState[p.value], remove));
  });
  const saveButton = h('button', { type: 'submit', class: 'primary' }, 'Einstellungen speichern');
  const settings = h('form', { class: 'card', novalidate: true }, h('h3', {}, 'Einstellungen'),
    h('div', { class: 'form-grid two' }, field('Anbieter', ui.provider), keyFields),
    h('div', { class: 'actions' }, saveButton, settingsMessage.el));
  settings.addEventListener('submit', (e) => {
    e.preventDefault();
    runAction(saveButton, settingsMessage, () => saveSettings(settingsMessage));
  });
  return settings;
}

// Manufacturer, model, firmware and an optional single quantity.
function buildLookup() {
  const lookupMessage = messageLine();
  const lookupButton = h('button', { type: 'submit', class: 'primary' }, 'Recherchieren');
  const elapsed = h('span', { class: 'muted' });
  const lookup = h('form', { class: 'card', novalidate: true }, h('h3', {}, 'Registerkarte recherchieren'),
    h('div', { class: 'form-grid' },
      field('Hersteller', boundInput(form, 'manufacturer')), field('Modell', boundInput(form, 'model')),
      field('Firmware', boundInput(form, 'firmware')),
      field('Nur diese Grösse', boundInput(form, 'quantity', { placeholder: 'optional, z. B. Vorlauftemperatur' }))),
    h('div', { class: 'actions' }, lookupButton, elapsed, lookupMessage.el));
  lookup.addEventListener('submit', (e) => {
    e.preventDefault();
    submitLookup(lookupButton, lookupMessage, elapsed);
  });
  return lookup;
}

// ---- submit ----

async function removeKey(p, message) {
  renderSettings(await post('/api/ai-settings', { [`${p.value}_api_key`]: '' }));
  message.info(`${p.label}-Schlüssel entfernt.`);
}

async function saveSettings(message) {
  const body = { provider: ui.provider.value };
  for (const p of PROVIDERS) if (ui.keyInputs[p.value].value.trim()) body[`${p.value}_api_key`] = ui.keyInputs[p.value].value;
  const answer = await post('/api/ai-settings', body);
  for (const p of PROVIDERS) ui.keyInputs[p.value].value = '';
  renderSettings(answer);
  message.ok('Gespeichert.');
}

// The lookup with its running time against the service's limit.
function submitLookup(button, message, elapsed) {
  if (button.dataset.running) return;
  const started = Date.now();
  const limit = limitFor(storedProvider);
  const label = providerLabel(storedProvider);
  const showElapsed = () => { elapsed.textContent = `${label} sucht … ${formatDuration(Date.now() - started)} von höchstens ${limit} s`; };
  showElapsed();
  const tick = setInterval(showElapsed, 500);
  runAction(button, message, async () => {
    fill(ui.results);
    const request = {};
    for (const key of ['manufacturer', 'model', 'firmware', 'quantity']) request[key] = String(form.get(key)).trim();
    const answer = await post('/api/ai/lookup', request, { timeoutMs: (limit + 15) * 1000 });
    renderSuggestions({ request, answer: { ...answer, points: answer.points || [], warnings: answer.warnings || [] } });
  }).finally(() => { clearInterval(tick); elapsed.textContent = ''; });
}

function create() {
  ui = {};
  const settings = buildSettings();
  const lookup = buildLookup();
  ui.results = h('div', { class: 'results' });
  ui.resultMessage = messageLine();
  ui.catalogLink = h('a', { href: '#catalog', hidden: true }, 'Im Gerätekatalog zeigen');
  get('/api/device-catalog-types').then((answer) => { if (answer.types && answer.types.length) catalogTypes = answer.types; }).catch(() => {});
  return [viewHeader(view, 'Vorschläge für Register aus der Dokumentation des Herstellers, recherchiert von einem KI-Dienst. Vor dem Übernehmen am Gerät prüfen.'),
    settings, lookup, ui.results];
}

function show() {
  if (!ui) return;
  get('/api/ai-settings').then(renderSettings).catch(() => {});
}

export default { ...view, create, show };
