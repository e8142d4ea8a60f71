// KI-Recherche: the provider and its keys (the page only learns whether a key is stored and
// its masked form), and the lookup of a device's points or of one quantity; suggestions go
// into the point list. The server's German failure texts are shown as they come.
import { formatAddress } from '../addresses.js';
import { get, post } from '../api.js';
import { functionCode, kindLabel } from '../constants.js';
import { displayNumber } from '../decode.js';
import { boundInput, field, fill, formatDuration, h, messageLine, select } from '../dom.js';
import { runAction } from '../operation.js';
import { addPoint } from '../points.js';
import { unitId } from '../state.js';
import { formStore, viewHeader } from '../view.js';

const view = { key: 'research', title: 'KI-Recherche', group: 'Bibliothek' };
const form = formStore('research', { manufacturer: '', model: '', firmware: '', quantity: '' });
const PROVIDERS = [{ value: 'anthropic', label: 'Anthropic' }, { value: 'gemini', label: 'Google Gemini' }];
const LIMIT_S = 45;

let ui = null;

function renderSettings(answer) {
  ui.provider.value = answer.provider;
  for (const p of PROVIDERS) {
    const record = (answer.providers || {})[p.value] || {};
    ui.keyState[p.value].textContent = record.has_api_key ? `hinterlegt (${record.api_key_masked})` : 'kein Schlüssel';
    ui.removeButtons[p.value].hidden = !record.has_api_key;
  }
}

const usable = (p) => Number.isInteger(p.function) && Number.isInteger(p.address);

function takeOver(p) {
  addPoint({
    name: p.name, function: p.function, address: p.address, unit_id: unitId(), data_type: p.data_type, order: p.order,
    scale: p.scale ?? 1, offset: 0, unit: p.unit || '', quantity_kind: p.quantity_kind === 'other' ? 'free' : p.quantity_kind,
  });
}

function renderSuggestions(answer) {
  const points = answer.points || [];
  fill(ui.results,
    h('p', { class: answer.device_identified ? 'notice' : 'warning' },
      answer.device_identified ? 'Gerät erkannt.' : 'Gerät nicht eindeutig erkannt – Vorschläge aus typischen Konventionen.',
      answer.general_notes ? ` ${answer.general_notes}` : ''),
    (answer.warnings || []).map((w) => h('p', { class: 'warning' }, w)),
    points.length ? h('table', { class: 'grid compact', 'aria-label': 'Vorschläge' },
      h('thead', {}, h('tr', {}, ['Name', 'Adresse', 'Typ', 'Faktor', 'Einheit', 'Messgrösse', 'Konfidenz', 'Quelle', ''].map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', {}, points.map((p) => h('tr', {},
        h('td', {}, p.name, p.caveats ? h('div', { class: 'muted small' }, p.caveats) : null),
        h('td', { class: 'mono nowrap' }, usable(p) ? `${functionCode(p.function)} ${formatAddress(p.address, p.function)}` : '–',
          p.address_notes ? h('div', { class: 'muted small' }, p.address_notes) : null),
        h('td', {}, `${p.data_type} ${p.order || ''}`),
        h('td', { class: 'num' }, p.scale === null || p.scale === undefined ? '–' : displayNumber(p.scale)),
        h('td', {}, p.unit || ''), h('td', {}, kindLabel(p.quantity_kind)),
        h('td', {}, h('span', { class: `chip conf-${p.confidence}` }, p.confidence)),
        h('td', { class: 'wrap small' }, p.source_url || p.source_note || '–'),
        h('td', {}, usable(p) ? h('button', {
          type: 'button', class: 'small', 'aria-label': `${p.name} übernehmen`, onclick: () => takeOver(p),
        }, 'Übernehmen') : null)))))
      : h('p', { class: 'muted' }, 'Keine Vorschläge.'));
}

function create() {
  const settingsMessage = messageLine();
  const lookupMessage = messageLine();
  const provider = select(PROVIDERS, 'anthropic');
  const keyInputs = {};
  const keyState = {};
  const removeButtons = {};
  const keyFields = PROVIDERS.map((p) => {
    keyInputs[p.value] = h('input', { type: 'password', autocomplete: 'off', placeholder: 'neuen Schlüssel eingeben' });
    keyState[p.value] = h('small', { class: 'hint' });
    removeButtons[p.value] = h('button', { type: 'button', class: 'small ghost', hidden: true, 'aria-label': `${p.label}-Schlüssel entfernen` }, 'Entfernen');
    removeButtons[p.value].addEventListener('click', () => runAction(removeButtons[p.value], settingsMessage, async () => {
      renderSettings(await post('/api/ai-settings', { [`${p.value}_api_key`]: '' }));
      settingsMessage.info(`${p.label}-Schlüssel entfernt.`);
    }));
    return h('div', { class: 'field' }, h('label', { for: keyInputs[p.value].id = `key-${p.value}` }, `${p.label}-API-Schlüssel`),
      keyInputs[p.value], keyState[p.value], removeButtons[p.value]);
  });
  const saveButton = h('button', { type: 'submit', class: 'primary' }, 'Einstellungen speichern');
  const settings = h('form', { class: 'card', novalidate: true }, h('h3', {}, 'Einstellungen'),
    h('div', { class: 'form-grid' }, field('Anbieter', provider), keyFields),
    h('div', { class: 'actions' }, saveButton, settingsMessage.el));
  settings.addEventListener('submit', (e) => {
    e.preventDefault();
    runAction(saveButton, settingsMessage, async () => {
      const body = { provider: provider.value };
      for (const p of PROVIDERS) if (keyInputs[p.value].value.trim()) body[`${p.value}_api_key`] = keyInputs[p.value].value;
      const answer = await post('/api/ai-settings', body);
      for (const p of PROVIDERS) keyInputs[p.value].value = '';
      renderSettings(answer);
      settingsMessage.ok('Gespeichert.');
    });
  });

  const lookupButton = h('button', { type: 'submit', class: 'primary' }, 'Recherchieren');
  const elapsed = h('span', { class: 'muted' });
  const results = h('div', { class: 'results' });
  const lookup = h('form', { class: 'card', novalidate: true }, h('h3', {}, 'Registerkarte recherchieren'),
    h('div', { class: 'form-grid' },
      field('Hersteller', boundInput(form, 'manufacturer')), field('Modell', boundInput(form, 'model')),
      field('Firmware', boundInput(form, 'firmware')),
      field('Nur diese Grösse', boundInput(form, 'quantity', { placeholder: 'optional, z. B. Vorlauftemperatur' }))),
    h('div', { class: 'actions' }, lookupButton, elapsed, lookupMessage.el));
  lookup.addEventListener('submit', (e) => {
    e.preventDefault();
    const started = Date.now();
    const tick = setInterval(() => { elapsed.textContent = `${formatDuration(Date.now() - started)} von höchstens ${LIMIT_S} s`; }, 500);
    runAction(lookupButton, lookupMessage, async () => {
      fill(results);
      const answer = await post('/api/ai/lookup', {
        manufacturer: form.get('manufacturer'), model: form.get('model'), firmware: form.get('firmware'), quantity: form.get('quantity'),
      }, { timeoutMs: (LIMIT_S + 15) * 1000 });
      renderSuggestions(answer);
    }).finally(() => { clearInterval(tick); elapsed.textContent = ''; });
  });
  ui = { provider, keyState, removeButtons, results };
  return [viewHeader(view, 'Vorschläge für Register aus der Dokumentation des Herstellers, recherchiert von einem KI-Dienst. Vor dem Übernehmen am Gerät prüfen.'),
    settings, lookup, results];
}

function show() {
  if (!ui) return;
  get('/api/ai-settings').then(renderSettings).catch(() => {});
}

export default { ...view, create, show };
