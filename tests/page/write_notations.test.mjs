// Step 09 in Chromium against Debian's pymodbus on loopback: FC05, FC06 and FC16 written to
// a free address typed in each notation (0-based, 1-based, Modicon). For every case the
// confirmation and the request the page sends, and on the device, read by pymodbus's own
// client, exactly the written coil or registers changed.
import { spawnSync } from 'node:child_process';
import { check, equal, requestBody, run, startAll, startPymodbus } from './harness.mjs';

// Unit 1's coils and holding registers 0–99 as pymodbus's client reads them.
function deviceTables(port) {
  const script = `
import json
from pymodbus.client import ModbusTcpClient
client = ModbusTcpClient("127.0.0.1", port=${port}, timeout=3, retries=0)
assert client.connect()
coils = client.read_coils(0, 100, slave=1).bits[:100]
registers = client.read_holding_registers(0, 100, slave=1).registers
client.close()
print(json.dumps({"coils": coils, "registers": registers}))
`;
  const result = spawnSync('/usr/bin/python3', ['-c', script], { encoding: 'utf8', timeout: 30000 });
  if (result.status !== 0) throw new Error(`pymodbus client: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

// What differs between two reads of the tables: "coil 10: false→true", "register 40: 1040→4242".
function changes(before, after) {
  const out = [];
  for (const kind of ['coils', 'registers']) {
    before[kind].forEach((v, i) => {
      if (after[kind][i] !== v) out.push(`${kind === 'coils' ? 'coil' : 'register'} ${i}: ${v}→${after[kind][i]}`);
    });
  }
  return out;
}

await run('page writing from a free address', async ({ setBrowser }) => {
  const { device, program, browser } = await startAll(startPymodbus);
  setBrowser(browser);
  const { page } = browser;
  const view = (key) => page.locator(`#view-${key}`);
  await page.goto(`${program.base}/`);
  const connect = view('connect');
  await connect.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(device));

  await page.locator('#steps a', { hasText: 'Schreiben' }).click();
  const write = view('write');
  await write.getByRole('button', { name: 'Schreiben freigeben' }).click();
  await page.locator('#write-state', { hasText: 'Schreiben frei' }).waitFor();
  await write.getByLabel('Datenpunkt').selectOption({ label: 'Freie Adresse' });

  // Unit 1 of the peer: coil i is on for i % 3 == 0, holding register i holds 1000 + i.
  const cases = [
    { notation: 'protocol', fn: '1', typed: '10', value: 'EIN', target: 'Coil 10 (Adresse 10)', fc: 'FC05',
      sent: { function: 1, address: 10, value: 'EIN' }, changed: ['coil 10: false→true'] },
    { notation: 'register', fn: '1', typed: '21', value: 'EIN', target: 'Coil 21 (Adresse 20)', fc: 'FC05',
      sent: { function: 1, address: 20, value: 'EIN' }, changed: ['coil 20: false→true'] },
    { notation: 'modicon', fn: '1', typed: '000031', value: 'AUS', target: 'Coil 000031 (Adresse 30)', fc: 'FC05',
      sent: { function: 1, address: 30, value: 'AUS' }, changed: ['coil 30: true→false'] },
    { notation: 'protocol', fn: '3', type: 'uint16', typed: '40', value: '4242', target: 'Register 40 (Adresse 40)',
      fc: 'FC06', sent: { function: 3, address: 40, value: 4242, data_type: 'uint16' }, changed: ['register 40: 1040→4242'] },
    { notation: 'register', fn: '3', type: 'uint16', typed: '51', value: '5151', target: 'Register 51 (Adresse 50)',
      fc: 'FC06', sent: { function: 3, address: 50, value: 5151, data_type: 'uint16' }, changed: ['register 50: 1050→5151'] },
    { notation: 'modicon', fn: '3', type: 'uint16', typed: '400061', value: '6161', target: 'Register 400061 (Adresse 60)',
      fc: 'FC06', sent: { function: 3, address: 60, value: 6161, data_type: 'uint16' }, changed: ['register 60: 1060→6161'] },
    // 70000 = 0x0001_1170: two registers, high word first
    { notation: 'protocol', fn: '3', type: 'uint32', typed: '70', value: '70000', target: 'Register 70 (Adresse 70)',
      fc: 'FC16', sent: { function: 3, address: 70, value: 70000, data_type: 'uint32' },
      changed: ['register 70: 1070→1', 'register 71: 1071→4464'] },
    { notation: 'register', fn: '3', type: 'uint32', typed: '81', value: '80000', target: 'Register 81 (Adresse 80)',
      fc: 'FC16', sent: { function: 3, address: 80, value: 80000, data_type: 'uint32' },
      changed: ['register 80: 1080→1', 'register 81: 1081→14464'] },
    { notation: 'modicon', fn: '3', type: 'uint32', typed: '400091', value: '90000', target: 'Register 400091 (Adresse 90)',
      fc: 'FC16', sent: { function: 3, address: 90, value: 90000, data_type: 'uint32' },
      changed: ['register 90: 1090→1', 'register 91: 1091→24464'] },
  ];
  for (const c of cases) {
    const name = `${c.fc} ${c.notation} ${c.typed}`;
    await page.locator(`label[for="notation-${c.notation}"]`).click();
    await write.getByLabel('Funktion').selectOption(c.fn);
    if (c.type) await write.getByRole('group', { name: 'Wert schreiben' }).getByLabel('Datentyp').selectOption(c.type);
    await write.getByRole('textbox', { name: /^Adresse \(/ }).fill(c.typed);
    await write.getByLabel('Wert', { exact: true }).fill(c.value);
    const before = deviceTables(device);
    await write.getByRole('button', { name: 'Schreiben …', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Schreiben bestätigen' });
    const target = await dialog.locator('dt', { hasText: 'Ziel' }).locator('xpath=following-sibling::dd[1]').textContent();
    equal(target, c.target, `${name}: target in the confirmation`);
    const fc = await dialog.locator('dt', { hasText: 'Funktion' }).locator('xpath=following-sibling::dd[1]').textContent();
    check(fc.startsWith(c.fc), `${name}: function in the confirmation: ${fc}`);
    const body = await requestBody(page, '/api/write', () => dialog.getByRole('button', { name: 'Jetzt schreiben' }).click());
    const sent = Object.fromEntries(Object.keys(c.sent).map((k) => [k, body[k]]));
    equal(JSON.stringify([sent, body.unit_id, body.confirmed]), JSON.stringify([c.sent, 1, true]), `${name}: request`);
    await write.locator('.msg', { hasText: 'Geschrieben und rückgelesen.' }).waitFor();
    const title = await write.locator('.card.result .result-title').textContent();
    check(title.startsWith(`Geschrieben · ${c.fc} · Adresse ${c.sent.address} · Unit 1`) && title.includes('bestätigt ✓'),
      `${name}: result ${title}`);
    equal(JSON.stringify(changes(before, deviceTables(device))), JSON.stringify(c.changed), `${name}: changed on the device`);
    await write.locator('.card.result').evaluate((el) => el.remove());  // the next case waits for its own result
  }
});
