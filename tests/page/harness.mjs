// Shared pieces of the page tests: the built program on a free loopback port with local
// fakes for every outside service, Modbus peers on loopback or a pseudo-terminal, and
// Debian's Chromium with a fresh profile that may talk to the program only.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, '../..');
const cleanups = [];
const failures = [];
const logs = [];  // error output of the program and the peers, shown when a test fails

function keepLog(stream, name) {
  stream.on('data', (data) => {
    logs.push(`[${name}] ${data}`);
    if (logs.length > 400) logs.shift();
  });
}

export function fail(message) {
  failures.push(message);
  console.error(`FAIL: ${message}`);
}

export function check(condition, message) {
  if (!condition) fail(message);
}

export function equal(actual, expected, what) {
  if (actual !== expected) fail(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function until(what, probe, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch { /* not yet */ }
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A process whose first output line "READY <where>" says that it serves.
async function startPeer(command, args, what) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  keepLog(child.stderr, what);
  cleanups.push(() => child.kill('SIGKILL'));
  const lines = readline.createInterface({ input: child.stdout });
  const where = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 20000);
    child.once('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
    lines.on('line', (line) => {
      if (line.startsWith('READY ')) { clearTimeout(timer); resolve(line.slice(6).trim()); }
    });
  });
  return { child, where };
}

// Debian's pymodbus as a Modbus TCP device on a loopback port (units 1 and 2): `port`, or a
// free one; `transport` 'rtu_tcp' makes it a gateway that takes RTU frames only, and `delayMs`
// makes it answer every read that late. `stop()` ends it and resolves once the process is
// gone, its port closed.
export async function startPymodbusPeer(port = 0, transport = 'tcp', { delayMs = 0 } = {}) {
  const at = port || await freePort();
  const delay = delayMs ? ['--delay-ms', String(delayMs)] : [];
  const { child } = await startPeer('/usr/bin/python3', [path.join(SOURCE_DIR, 'tests/peers/pymodbus_server.py'), transport, String(at), ...delay], 'pymodbus');
  await until('pymodbus listening', () => canConnect(at));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.kill('SIGKILL');
    await exited;
  };
  return { port: at, stop };
}

// Debian's pymodbus as a Modbus TCP device on a free loopback port (units 1 and 2).
export async function startPymodbus() {
  return (await startPymodbusPeer()).port;
}

// A SunSpec device (common model and inverter model 101 from 40000) on a free loopback port.
export async function startSunspecDevice() {
  const { where } = await startPeer('/usr/bin/python3', [path.join(SOURCE_DIR, 'tests/peers/sunspec_pymodbus_server.py'), '0'], 'SunSpec device');
  return Number(where);
}

// An RS485 device on a pseudo-terminal (rtu_pty_device.py) that answers only at `baud` and
// `format`; `options` are its further arguments, e.g. ['--ascii'] for Modbus ASCII or
// ['--unit', '17', '--delay-ms', '180']. With `withProcess` the answer is { path, toggle }:
// toggle() switches the device off and on.
export async function startRtuPtyDevice(baud, format, options = [], withProcess = false) {
  const name = options.includes('--ascii') ? 'ASCII device' : 'RTU device';
  const { child, where } = await startPeer('/usr/bin/python3', [path.join(here, 'rtu_pty_device.py'), String(baud), format, ...options], name);
  return withProcess ? { path: where, toggle: () => child.kill('SIGUSR1') } : where;
}

// The maker's update server, faked: serves a list of tools with a newer version.
export async function startUpdateServer(version = '0.7.0') {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, userAgent: req.headers['user-agent'] });
    if (req.url === '/data/tools.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify([{ id: 'other-tool', version: '9.9.9' }, { id: 'modbus-brisel', version }]));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}`, requests };
}

// Both AI services faked on one loopback port: every POST is recorded (path, headers, body)
// and answered by `respond(request)` → { status, body }, which may wait (a latch of the test).
export async function startAiService(respond) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const request = { method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      requests.push(request);
      let answer = { status: 500, body: '{}' };
      try { answer = await respond(request); } catch { /* answered as a service failure */ }
      res.writeHead(answer.status, { 'Content-Type': 'application/json' });
      res.end(answer.body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => { server.closeAllConnections(); server.close(); });
  return { url: `http://127.0.0.1:${server.address().port}`, requests };
}

// The built program with a fresh data directory; outside services point at local fakes
// (the AI services at `aiUrl`, by default a loopback port where nothing listens).
export async function startProgram({ updateUrl, port, aiUrl }) {
  const buildDir = process.env.BRISEL_BUILD_DIR;
  if (!buildDir) throw new Error('BRISEL_BUILD_DIR is not set');
  const nobody = aiUrl || `http://127.0.0.1:${await freePort()}`;
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'brisel-page-'));
  cleanups.push(() => rmSync(dataDir, { recursive: true, force: true }));
  const env = {
    ...process.env, DVMODBUS_PORT: String(port), DVMODBUS_NO_BROWSER: '1', DVMODBUS_DATA_DIR: dataDir,
    DVMODBUS_UPDATE_URL: updateUrl, DVMODBUS_ANTHROPIC_URL: nobody, DVMODBUS_GEMINI_URL: nobody,
  };
  delete env.DVMODBUS_ALLOW_PUBLIC;
  const child = spawn(path.join(buildDir, 'brisel'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  keepLog(child.stderr, 'brisel');
  cleanups.push(() => child.kill('SIGKILL'));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const base = `http://127.0.0.1:${port}`;
  await until('the program answering', async () => (await fetch(`${base}/api/health`)).ok);
  return { base, port, exited };
}

// The program, a Modbus peer and the browser, started side by side. `peer` starts the peer
// and resolves with what the test needs of it.
export async function startAll(peer, updateVersion, { aiUrl } = {}) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const update = await startUpdateServer(updateVersion);
  const [device, program, browser] = await Promise.all([
    peer(), startProgram({ updateUrl: update.url, port, aiUrl }), openBrowser(base)]);
  return { device, program, browser, update };
}

// Chromium with a fresh profile at 1280 × 800. Every request to anything but `base` is
// refused and recorded; uncaught page errors are recorded as well.
export async function openBrowser(base) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'brisel-chromium-'));
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: viewport(),
    locale: 'de-CH',
  });
  cleanups.unshift(() => context.close());
  const foreign = [];
  const errors = [];
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (!url.startsWith(`${base}/`)) {
      foreign.push(url);
      return route.abort();
    }
    if (url.startsWith(`${base}/api/`)) return route.continue();
    // The page and its files run under the policy the program sends, `default-src 'self'`
    // (added here should the program not send it): an inline script or style would fail.
    const response = await route.fetch();
    const headers = response.headers();
    if (!headers['content-security-policy']) headers['content-security-policy'] = "default-src 'self'";
    return route.fulfill({ response, headers });
  });
  context.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(`${base}/`) && !url.startsWith('data:') && !url.startsWith(`blob:${base}/`) && !foreign.includes(url)) foreign.push(url);
  });
  const page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (error) => errors.push(error.stack || error.message));
  page.on('console', (message) => {
    // answers with an error status are part of the tests; scripts must not fail
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) errors.push(message.text());
  });
  return { context, page, foreign, errors };
}

let shot = 0;
// The browser window: 1280×800, or BRISEL_PAGE_VIEWPORT ("1920x1080") to look at the page
// at another size while developing it.
function viewport() {
  const [width, height] = (process.env.BRISEL_PAGE_VIEWPORT || '1280x800').split('x').map(Number);
  return width > 0 && height > 0 ? { width, height } : { width: 1280, height: 800 };
}

// Saves a screenshot when BRISEL_PAGE_SHOTS names a folder (while developing the page).
export async function screenshot(page, name) {
  const dir = process.env.BRISEL_PAGE_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  shot += 1;
  await page.screenshot({ path: path.join(dir, `${String(shot).padStart(2, '0')}-${name}.png`) });
}

// The body of the next request to `route` that `action` causes.
export async function requestBody(page, route, action) {
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith(route) && r.method() === 'POST'),
    action(),
  ]);
  return JSON.parse(request.postData() || 'null');
}

// Runs the test body, then checks for page errors and foreign requests, and cleans up.
export async function run(name, body) {
  const started = Date.now();
  let browser;
  try {
    await body({ setBrowser: (b) => { browser = b; } });
  } catch (error) {
    fail(error.stack || String(error));
  } finally {
    if (browser) {
      if (browser.errors.length) fail(`JavaScript errors: ${browser.errors.join(' | ')}`);
      if (browser.foreign.length) fail(`requests to other hosts: ${browser.foreign.join(', ')}`);
    }
    for (const cleanup of cleanups.splice(0)) {
      try { await cleanup(); } catch { /* already gone */ }
    }
  }
  if (failures.length) {
    console.error(`--- error output of the program and the peers ---\n${logs.join('')}`);
    console.error(`${name}: ${failures.length} failure(s)`);
    process.exitCode = 1;
  } else {
    console.log(`${name} passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
  process.exit();  // no idle keep-alive socket holds the test open
}
