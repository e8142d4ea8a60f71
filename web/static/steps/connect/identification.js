// Step 01, the identification card: reads the identification objects of the current unit
// (function 43) and, when the device catalog holds the same manufacturer and model, offers
// to take that entry's points over.
import { get, post } from '../../api.js';
import { field, fill, h, messageLine, select, table } from '../../dom.js';
import { runAction } from '../../operation.js';
import { takeOverPoints } from '../../points.js';
import { connectionRequest, emit, setDeviceIdentity, unitId } from '../../state.js';
import { TOPIC } from '../../topics.js';
import { keepingResults } from '../../view.js';

const CATEGORIES = [
  { value: 'basic', label: 'Basis (Hersteller, Produktcode, Version)' },
  { value: 'regular', label: 'Regulär (mit Produktname, Modell)' },
  { value: 'extended', label: 'Erweitert (mit herstellerspezifischen Objekten)' },
];
const VENDOR = 0;
const MODEL_IDS = [5, 1, 4];  // ModelName, ProductCode, ProductName
const REVISION = 2;         // MajorMinorRevision

const same = (a, b) => String(a || '').trim().toLowerCase() === String(b || '').trim().toLowerCase();

function objectValue(objects, id) {
  const found = objects.find((o) => o.id === id);
  return found ? found.value : '';
}

// The catalog entry whose manufacturer is the vendor and whose model is the model name,
// product code or product name of `objects` (case-insensitive); null when none.
export async function matchingCatalogEntry(objects) {
  const vendor = objectValue(objects, VENDOR);
  const models = MODEL_IDS.map((id) => objectValue(objects, id)).filter(Boolean);
  if (!vendor || !models.length) return null;
  for (const model of models) {
    const answer = await get(`/api/device-catalog?${new URLSearchParams({ q: model })}`);
    const entry = (answer.entries || []).find((e) => same(e.manufacturer, vendor) && models.some((m) => same(e.model, m)));
    if (entry) return entry;
  }
  return null;
}

function catalogOffer(entry, message) {
  const points = entry.points || [];
  const button = h('button', { type: 'button' }, `${points.length} Datenpunkte übernehmen`);
  button.addEventListener('click', () => message.ok(takeOverPoints(entry, points)));
  return h('div', { class: 'catalog-match' },
    h('p', {}, `Im Gerätekatalog: ${entry.manufacturer} ${entry.model}.`),
    points.length ? h('div', { class: 'actions' }, button) : h('p', { class: 'muted' }, 'Der Eintrag hat keine Datenpunkte.'));
}

export function identificationPanel() {
  const message = messageLine();
  const category = select(CATEGORIES, 'regular');
  const button = h('button', { type: 'button' }, 'Geräteidentifikation lesen');
  const result = h('div', { class: 'result-box', hidden: true });
  button.addEventListener('click', () => runAction(button, message, keepingResults(result, async () => {
    let answer;
    try {
      answer = await post('/api/device-identification', {
        connection: connectionRequest(), unit_id: unitId(), category: category.value,
      });
    } finally {
      emit(TOPIC.deviceTraffic);
    }
    const objects = answer.objects || [];
    fill(result,
      h('p', { class: 'result-title' }, `Konformitätsstufe 0x${answer.conformity_level.toString(16).toUpperCase().padStart(2, '0')} · ${objects.length} Objekte`),
      table(['ID', 'Objekt', 'Wert'], objects.map((o) => [
        `0x${o.id.toString(16).toUpperCase().padStart(2, '0')}`, o.name || 'herstellerspezifisch', h('span', { class: 'wrap' }, o.value),
      ]), { class: 'grid compact', 'aria-label': 'Identifikationsobjekte' }));
    result.hidden = false;
    const model = MODEL_IDS.map((id) => objectValue(objects, id)).find(Boolean) || '';
    setDeviceIdentity({ manufacturer: objectValue(objects, VENDOR), model, firmware: objectValue(objects, REVISION), objects });
    message.ok('Identifikation gelesen · Hersteller und Modell stehen für das Geräteprofil bereit.');
    const entry = await matchingCatalogEntry(objects).catch(() => null);
    if (entry) result.append(catalogOffer(entry, message));
  })));
  return h('section', { class: 'card identification' },
    h('h2', {}, 'Geräteidentifikation'),
    h('p', { class: 'hint' }, 'Liest Hersteller, Modell und Version über Funktion 43 (Read Device Identification), sofern das Gerät sie unterstützt.'),
    h('div', { class: 'form-grid' }, field('Umfang', category, { wide: true })),
    h('div', { class: 'actions' }, button, message.el),
    result);
}
