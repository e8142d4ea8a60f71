// The page of the soak run: Debian's Chromium with the program's page open for the given
// seconds, asking the connection status through the page every 5 s as the page would.
// Usage (from tests/page, where playwright-core is installed): node soak_page.mjs PORT SECONDS
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

// playwright-core as installed for the page tests, in the working folder's node_modules.
const { chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core');

const [port, seconds] = process.argv.slice(2).map(Number);
const profile = mkdtempSync(path.join(os.tmpdir(), 'brisel-soak-page-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
// Only the program itself is reached; anything else is refused.
await context.route('**/*', (route) =>
  (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
const page = context.pages()[0] ?? await context.newPage();
await page.goto(`http://127.0.0.1:${port}/`);
let asked = 0;
let failed = 0;
const end = Date.now() + seconds * 1000;
while (Date.now() < end) {
  const ok = await page.evaluate(async () => {
    try {
      const answer = await fetch('/api/connections');
      return (await answer.json()).ok === true;
    } catch {
      return false;
    }
  });
  asked += 1;
  if (!ok) failed += 1;
  await new Promise((resolve) => setTimeout(resolve, 5000));
}
await context.close();
rmSync(profile, { recursive: true, force: true });
console.log(`Seite offen: ${asked} Statusabfragen, ${failed} ohne Antwort`);
