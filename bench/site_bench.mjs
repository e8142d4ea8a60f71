// A whole site in the live monitor: 10 Modbus TCP devices on loopback (modbus_bench_server,
// one process and port each) with 100 points each, polled every second from the page in
// Debian's Chromium for the given seconds. Measured: the program's CPU time per second and
// its resident memory (/proc), the page's main-thread busy time per second (Chromium's
// performance metrics: TaskDuration), and per device the rounds and the worst delay of a
// round behind its interval, as the monitor's device table reports them.
//
// Usage (from tests/page, where playwright-core is installed):
//   node ../../bench/site_bench.mjs BUILD_DIR SECONDS
// BUILD_DIR holds `brisel` and `bench/modbus/modbus_bench_server` (the Release bench build).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const { chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core');

const DEVICES = 10;
const BLOCKS = 20;           // read blocks per device
const PER_BLOCK = 5;         // float32 points per block: 100 points per device
const WARM_UP_S = 10;
const SAMPLE_S = 10;

const [buildDir, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText);
if (!buildDir || !(seconds > 0)) {
  console.error('usage: node site_bench.mjs BUILD_DIR SECONDS');
  process.exit(2);
}
const children = [];
const temp = [];
const cleanUp = () => {
  for (const child of children) child.kill('SIGKILL');
  for (const dir of temp) rmSync(dir, { recursive: true, force: true });
};
process.on('exit', cleanUp);

const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
});

async function startDevice() {
  const port = await freePort();
  const child = spawn(path.join(buildDir, 'bench/modbus/modbus_bench_server'), [String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('modbus_bench_server did not start')), 10000);
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('READY')) { clearTimeout(timer); resolve(); }
    });
  });
  return port;
}

async function startProgram() {
  const port = await freePort();
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'brisel-site-'));
  temp.push(dataDir);
  const env = { ...process.env, DVMODBUS_PORT: String(port), DVMODBUS_NO_BROWSER: '1', DVMODBUS_DATA_DIR: dataDir,
    DVMODBUS_UPDATE_URL: `http://127.0.0.1:${await freePort()}` };
  delete env.DVMODBUS_ALLOW_PUBLIC;
  const child = spawn(path.join(buildDir, 'brisel'), [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  children.push(child);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try { if ((await fetch(`${base}/api/health`)).ok) return { base, pid: child.pid }; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the program did not answer');
}

// CPU seconds (user + system) and resident memory of a process, from /proc.
function processFigures(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in ticks of 1/100 s
  const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  return { cpu, rss };
}

function sitePoints(ports) {
  const points = [];
  ports.forEach((port, k) => {
    const device = { transport: 'tcp', host: '127.0.0.1', port, timeout_ms: 800, wait_ms: 0, unit_id: 1 };
    for (let b = 0; b < BLOCKS; b++) {
      for (let i = 0; i < PER_BLOCK; i++) {
        points.push({ id: `d${k}b${b}p${i}`, name: `Gerät ${k + 1} · Block ${b + 1} · Wert ${i + 1}`, function: 3,
          address: 100 * b + 2 * i, unit_id: 1, data_type: 'float32', scale: 1, offset: 0, unit: 'W', device });
      }
    }
  });
  return points;
}

const ports = await Promise.all(Array.from({ length: DEVICES }, startDevice));
const program = await startProgram();
const profile = mkdtempSync(path.join(os.tmpdir(), 'brisel-site-page-'));
temp.push(profile);
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 800 }, locale: 'de-CH',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
await context.route('**/*', (route) =>
  (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
const page = context.pages()[0] ?? await context.newPage();
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
const taskSeconds = async () => {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
};

await page.goto(`${program.base}/#monitor`);
await page.evaluate(async (points) => {
  const { replacePoints } = await import('/static/points.js');
  replacePoints(points);
}, sitePoints(ports));
const monitor = page.locator('#view-monitor');
await monitor.getByLabel('Intervall').selectOption('1');
await monitor.getByRole('button', { name: 'Start' }).click();
await new Promise((r) => setTimeout(r, WARM_UP_S * 1000));

const started = { at: Date.now(), task: await taskSeconds(), ...processFigures(program.pid) };
const firstRounds = await page.locator('table.monitor-devices tbody tr').evaluateAll((rows) => rows.map((r) => Number(r.dataset.rounds)));
const samples = [];
let last = started;
while (Date.now() - started.at < seconds * 1000) {
  await new Promise((r) => setTimeout(r, SAMPLE_S * 1000));
  const now = { at: Date.now(), task: await taskSeconds(), ...processFigures(program.pid) };
  const span = (now.at - last.at) / 1000;
  samples.push({ t: Math.round((now.at - started.at) / 1000), cpu: (now.cpu - last.cpu) / span, page: (now.task - last.task) / span, rss: now.rss });
  last = now;
}
const devices = await page.locator('table.monitor-devices tbody tr').evaluateAll((rows) => rows.map((r) => ({
  rounds: Number(r.dataset.rounds), lagMs: Number(r.dataset.lagMs), state: r.querySelector('td.status').textContent,
})));
await context.close();

const span = (last.at - started.at) / 1000;
const percent = (x) => `${(x * 100).toFixed(1)} %`;
const max = (key) => Math.max(...samples.map((s) => s[key]));
console.log(`${DEVICES} Geräte × ${BLOCKS * PER_BLOCK} Punkte (${BLOCKS} Blöcke je Gerät), Intervall 1 s, gemessen ${span.toFixed(0)} s nach ${WARM_UP_S} s Anlauf`);
console.log('');
console.log('| Figure | mean | worst 10 s |');
console.log('|---|---:|---:|');
console.log(`| server CPU (share of one core) | ${percent((last.cpu - started.cpu) / span)} | ${percent(max('cpu'))} |`);
console.log(`| page main thread busy | ${percent((last.task - started.task) / span)} | ${percent(max('page'))} |`);
console.log(`| server resident memory | ${started.rss.toFixed(1)} MiB at the start | ${last.rss.toFixed(1)} MiB at the end (most ${max('rss').toFixed(1)}) |`);
console.log('');
console.log('| Device | rounds in the run | worst delay behind the interval | state |');
console.log('|---|---:|---:|---|');
devices.forEach((d, i) => console.log(`| ${i + 1} | ${d.rounds - (firstRounds[i] || 0)} | ${d.lagMs} ms | ${d.state} |`));
console.log('');
console.log('| t (s) | server CPU | page busy | RSS (MiB) |');
console.log('|---:|---:|---:|---:|');
for (const s of samples) console.log(`| ${s.t} | ${percent(s.cpu)} | ${percent(s.page)} | ${s.rss.toFixed(1)} |`);
cleanUp();
process.exit(0);
