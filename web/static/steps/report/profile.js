// The report in the profile library: the site data in the profile's `profile.site`, the
// reports in its `reports` (oldest first, at most MAX_REPORTS), the point list with its
// checks in `points`. A profile saved before reports existed opens unchanged.
import { get, post } from '../../api.js';
import { connectionRequest, deviceIdentity, state } from '../../state.js';

export const MAX_REPORTS = 50;

export async function profileChoices() {
  const answer = await get('/api/profile-library');
  return answer.profiles || [];
}

export async function loadProfile(id) {
  const answer = await get(`/api/profile-library/${encodeURIComponent(id)}`);
  return { id, payload: answer.payload || {} };
}

function newDocument(site) {
  const identity = deviceIdentity() || {};
  return {
    schema: 'dravik-modbus-profile',
    schema_version: 1,
    profile: {
      name: site.site || site.customer || [identity.manufacturer, identity.model].filter(Boolean).join(' ') || 'Inbetriebnahme',
      project: site.customer || '', manufacturer: identity.manufacturer || '', model: identity.model || '',
      firmware: identity.firmware || '', notes: '', connection: connectionRequest(), unit_id: state.unit_id,
    },
    points: [],
  };
}

// Saves `report` with `site` into `profile` ({ id, payload }, or null for a new profile).
// Returns the saved profile's metadata.
export async function saveReport(profile, report, site) {
  const document = profile ? structuredClone(profile.payload) : newDocument(site);
  document.profile = { ...(document.profile || {}), site };
  document.points = state.points;
  const reports = (Array.isArray(document.reports) ? document.reports : []).filter((r) => r && r.id !== report.id);
  document.reports = [...reports, report].slice(-MAX_REPORTS);
  const answer = await post('/api/profile-library', profile ? { profile: document, id: profile.id } : { profile: document });
  return answer.profile;
}
