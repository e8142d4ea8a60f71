// Calls of the local JSON API. Every failure arrives as an Error with the server's German
// message (the "error" of the envelope).

export async function api(path, { method = 'GET', body } = {}) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (error) {
    throw new Error('Der lokale Server ist nicht erreichbar.');
  }
  let data = null;
  try {
    data = await response.json();
  } catch (error) {
    data = null;
  }
  if (!response.ok || !data || data.ok === false) {
    const message = data && data.error ? data.error : `Anfrage fehlgeschlagen (HTTP ${response.status}).`;
    const failure = new Error(message);
    failure.status = response.status;
    throw failure;
  }
  return data;
}

export const get = (path) => api(path);
export const post = (path, body = {}) => api(path, { method: 'POST', body });
