// The page in a real browser: Debian's Chromium driven by playwright-core against the built
// console program on 127.0.0.1. Shows the version, and the button ends the tool.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const buildDir = process.env.BRISEL_BUILD_DIR;
const fail = (message) => { console.error(`FAIL: ${message}`); process.exitCode = 1; };

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForHealth(port) {
  for (let i = 0; i < 200; i++) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/api/health`);
      if (res.ok) return;
    } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('server did not start');
}

const port = await freePort();
const dataDir = mkdtempSync(path.join(os.tmpdir(), 'brisel-page-'));
const server = spawn(path.join(buildDir, 'brisel'), [], {
  env: { ...process.env, DVMODBUS_PORT: String(port), DVMODBUS_NO_BROWSER: '1', DVMODBUS_DATA_DIR: dataDir },
  stdio: 'ignore',
});
const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
let browser;
try {
  await waitForHealth(port);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`http://127.0.0.1:${port}/`);
  const version = await page.textContent('.version');
  if (version.trim() !== 'Version 0.6.0') fail(`version shown: ${version}`);
  await page.waitForFunction(() => document.querySelector('#server-state').textContent.includes('bereit'));
  if ((await page.textContent('#write-state')).trim() !== 'Nur lesen') fail('write badge');
  page.on('dialog', (dialog) => dialog.accept());
  await page.click('#shutdown');
  await page.waitForFunction(() => document.querySelector('#message').textContent.length > 0);
  const message = await page.textContent('#message');
  if (message !== 'Der lokale Server wird beendet.') fail(`message: ${message}`);
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
  if (code !== 0) fail(`exit status ${code}`);
  if (errors.length) fail(`page errors: ${errors.join('; ')}`);
} catch (error) {
  fail(error.stack || String(error));
} finally {
  if (browser) await browser.close();
  server.kill('SIGKILL');
  rmSync(dataDir, { recursive: true, force: true });
}
if (!process.exitCode) console.log('page test passed');
