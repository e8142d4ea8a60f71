// Every call of the local JSON API goes through here: JSON in and out, a time limit, an
// abort handle, and the error envelope turned into an ApiError carrying the server's German
// message unchanged.

export class ApiError extends Error {
  constructor(message, { status = 0, aborted = false } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.aborted = aborted;
  }
}

const DEFAULT_TIMEOUT_MS = 30000;

// Calls `path`. Options: `method`, `body` (sent as JSON), `timeoutMs`, `signal` (an
// AbortSignal of the caller). Resolves with the answer object; rejects with ApiError.
export async function api(path, { method = 'GET', body, timeoutMs = DEFAULT_TIMEOUT_MS, signal } = {}) {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs);
  const forward = () => controller.abort();
  if (signal) {
    if (signal.aborted) controller.abort();
    else signal.addEventListener('abort', forward, { once: true });
  }
  const options = { method, headers: { Accept: 'application/json' }, signal: controller.signal };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  try {
    let response;
    try {
      response = await fetch(path, options);
    } catch (error) {
      if (timedOut) {
        throw new ApiError(`Keine Antwort vom lokalen Server innerhalb von ${Math.round(timeoutMs / 1000)} s.`);
      }
      if (controller.signal.aborted) throw new ApiError('Abgebrochen.', { aborted: true });
      throw new ApiError('Der lokale Server ist nicht erreichbar. Läuft Zelta Modbus Brisel noch?');
    }
    let data = null;
    try {
      data = await response.json();
    } catch {
      data = null;
      if (timedOut) {
        throw new ApiError(`Keine Antwort vom lokalen Server innerhalb von ${Math.round(timeoutMs / 1000)} s.`);
      }
    }
    if (!response.ok || !data || data.ok === false) {
      const message = data && typeof data.error === 'string' && data.error
        ? data.error
        : `Anfrage fehlgeschlagen (HTTP ${response.status}).`;
      throw new ApiError(message, { status: response.status });
    }
    return data;
  } finally {
    clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', forward);
  }
}

export const get = (path, options = {}) => api(path, { ...options, method: 'GET' });
export const post = (path, body = {}, options = {}) => api(path, { ...options, method: 'POST', body });
