// Step 09's block card and the view "Anfrage senden" in Chromium against the built program
// and Debian's pymodbus: a block pasted from a spreadsheet, previewed word by word, confirmed,
// written and compared before and after, checked in the device with its neighbours; then a
// raw request, a vendor function code the device refuses, and the function check.
import { check, equal, requestBody, run, screenshot, startAll, startPymodbus } from './harness.mjs';

await run('page block write and raw requests', async ({ setBrowser }) => {
  const { device, program, browser } = await startAll(startPymodbus);
  setBrowser(browser);
  const { page } = browser;
  const view = (key) => page.locator(`#view-${key}`);
  const registers = async (address, count) => {
    const answer = await fetch(`${program.base}/api/read`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ host: '127.0.0.1', port: device, unit_id: 1, function: 3, address, count }),
    });
    return (await answer.json()).values;
  };

  await page.goto(`${program.base}/`);
  const connect = view('connect');
  await connect.getByLabel('IP-Adresse oder Hostname').fill('127.0.0.1');
  await connect.locator('form').getByLabel('Port', { exact: true }).fill(String(device));

  // Unit 1: holding register i holds 1000 + i. Registers 20–22 get a block pasted as one
  // spreadsheet row; 19 and 23 stay.
  await page.locator('#steps a[data-view="write"]').click();
  const write = view('write');
  await write.getByRole('button', { name: 'Schreiben freigeben' }).click();
  await write.getByText('Schreibmodus aktiv').waitFor();
  await write.getByLabel('Startadresse').fill('20');
  await write.getByLabel('Blockwerte').fill('1\t0x0102;1022\n');
  await write.getByRole('button', { name: 'Block prüfen' }).click();
  const preview = write.getByRole('table', { name: 'Vorschau des Blocks' });
  await preview.waitFor();
  equal(await preview.locator('tbody tr').count(), 3, 'one preview row per word');
  check((await preview.textContent()).includes('258 · 0x0102'), `hex word in the preview: ${await preview.textContent()}`);
  const body = await requestBody(page, '/api/write-block', async () => {
    await write.getByRole('button', { name: 'Block senden' }).click();
    await page.getByRole('button', { name: 'Block jetzt schreiben' }).click();
  });
  equal(JSON.stringify(body.values), '["1","0x0102","1022"]', 'values as pasted');
  const compared = write.getByRole('table', { name: 'Block vorher und nachher' });
  await compared.waitFor();
  equal(await compared.locator('tbody tr').count(), 3, 'one comparison row per register');
  check((await compared.locator('tbody tr').nth(2).textContent()).includes('gleich'), 'unchanged register marked');
  await write.getByText('Block geschrieben und rückgelesen.').waitFor();
  await screenshot(page, 'block-write');
  equal(JSON.stringify(await registers(19, 5)), '[1019,1,258,1022,1023]', 'device holds the block, neighbours unchanged');

  // FC22 on register 21 (0x0102): keep the low byte, set 0x12 in the high byte.
  await write.getByRole('textbox', { name: /^Register/ }).fill('21');
  await write.getByLabel('UND-Maske').fill('0x00FF');
  await write.getByLabel('ODER-Maske').fill('0x1200');
  await write.getByRole('button', { name: 'Maske prüfen' }).click();
  const maskPreview = await write.getByRole('table', { name: 'Vorschau der Maske' }).textContent();
  check(maskPreview.includes('0x0102') && maskPreview.includes('0x1202'), `mask preview: ${maskPreview}`);
  // the card reads the word again before it asks; the request that writes is the confirmed one
  const [maskRequest] = await Promise.all([
    page.waitForRequest((r) => r.url().endsWith('/api/mask-write') && JSON.parse(r.postData() || '{}').confirmed === true),
    (async () => {
      await write.getByRole('button', { name: 'Maske senden' }).click();
      await page.getByRole('button', { name: 'Maske jetzt schreiben' }).click();
    })(),
  ]);
  const maskBody = JSON.parse(maskRequest.postData());
  equal(`${maskBody.address}/${maskBody.and_mask}/${maskBody.or_mask}`, '21/0x00FF/0x1200', 'mask request');
  await write.getByText('Maske geschrieben und rückgelesen.').waitFor();
  equal(JSON.stringify(await registers(20, 3)), '[1,4610,1022]', 'masked word in the device, neighbours unchanged');
  await write.locator('.block-form', { hasText: 'FC22' }).scrollIntoViewIfNeeded();
  await screenshot(page, 'mask-write');

  // FC23: registers 30 and 31 written, 20–22 read in the same request.
  await write.getByRole('textbox', { name: /^Schreibadresse/ }).fill('30');
  await write.getByRole('textbox', { name: /^Leseadresse/ }).fill('20');
  await write.getByLabel('Anzahl lesen').fill('3');
  await write.getByLabel('Schreibwerte').fill('7;8');
  const rwBody = await requestBody(page, '/api/read-write', async () => {
    await write.getByRole('button', { name: 'Lesen und schreiben …' }).click();
    await page.getByRole('button', { name: 'Jetzt lesen und schreiben' }).click();
  });
  equal(JSON.stringify([rwBody.write_address, rwBody.values, rwBody.read_address, rwBody.read_count]), '[30,["7","8"],20,3]', 'read/write request');
  await write.getByText('Gelesen, geschrieben und rückgelesen.').waitFor();
  const readBack = await write.getByRole('table', { name: 'Gelesene Register' }).textContent();
  check(readBack.includes('4610 · 0x1202') && readBack.includes('1022 · 0x03FE'), `words read with FC23: ${readBack}`);
  equal(JSON.stringify(await registers(29, 4)), '[1029,7,8,1032]', 'FC23 block in the device, neighbours unchanged');
  await screenshot(page, 'read-write');

  // A register cell of the decoder opens the write form for its address, type and order.
  await page.locator('#steps a[data-view="decoder"]').click();
  const decoder = view('decoder');
  await decoder.getByLabel('Adresse').fill('20');
  await decoder.getByLabel('Anzahl').fill('4');
  await decoder.getByRole('button', { name: 'Lesen' }).click();
  await decoder.getByRole('button', { name: 'Float32 · CDAB ab 20 schreiben' }).click();
  await write.getByLabel('Wert', { exact: true }).waitFor();
  const single = write.getByRole('group', { name: 'Wert schreiben' });
  const filled = ['Datenpunkt', 'Funktion', 'Datentyp', 'Reihenfolge', 'Wert'].map((label) => single.getByLabel(label, { exact: true }));
  equal(JSON.stringify(await Promise.all([...filled, single.getByRole('textbox', { name: /^Adresse \(/ })].map((input) => input.inputValue()))),
  JSON.stringify(['', '3', 'float32', 'CDAB', '', '20']), 'write form filled from the decoder cell');
  check(await write.getByLabel('Wert', { exact: true }).evaluate((el) => el === document.activeElement), 'value field in focus');

  // Anfrage senden: a read, then a function code the device does not know (exception 1).
  await page.locator('#steps a[data-view="request"]').click();
  const request = view('request');
  await request.getByLabel('Funktionscode').fill('3');
  await request.getByLabel('Daten (hex)').fill('00 14 00 03');
  await request.getByRole('button', { name: 'Senden' }).click();
  await request.locator('.result').getByText('03 06 00 01 12 02 03 FE').waitFor();
  await request.getByLabel('Funktionscode').fill('66');
  await request.getByLabel('Daten (hex)').fill('');
  await request.getByRole('button', { name: 'Senden' }).click();
  await page.getByRole('button', { name: 'Jetzt senden' }).click();
  await request.locator('.result').getByText('Ausnahme 1', { exact: true }).waitFor();
  equal(await request.getByRole('table', { name: 'Letzte Anfragen' }).locator('tbody tr').count(), 2, 'history rows');
  await request.getByRole('button', { name: 'Funktionen prüfen' }).click();
  const functions = request.getByRole('table', { name: 'Unterstützte Funktionen' });
  await functions.waitFor({ timeout: 60000 });
  check((await functions.locator('tbody tr').first().textContent()).includes('ja'), 'FC01 supported');
  await screenshot(page, 'raw-request');

  // The same check in step 01, beside the identification.
  await page.locator('#steps a[data-view="connect"]').click();
  await connect.getByRole('button', { name: 'Funktionen prüfen' }).click();
  await connect.getByRole('table', { name: 'Unterstützte Funktionen' }).waitFor({ timeout: 60000 });
  const summary = await connect.locator('.function-check .result-title').textContent();
  check(/^127\.0\.0\.1:\d+ · Unit 1 · \d+ von 12 Funktionen unterstützt$/.test(summary), `summary in step 01: ${summary}`);
  await screenshot(page, 'function-check');
});
