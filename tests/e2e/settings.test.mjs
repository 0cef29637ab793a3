// Settings, appearance and the log dialog in Chromium against the real host
// in browser mode, with the stand-in UxPlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startHost, launchChromium, standInUxplayDir, bonjourProbe, scratchDir, waitFor } from './support.mjs';

let host;
let browser;
const argsFile = path.join(scratchDir(), 'uxplay-args');
const configCopy = path.join(scratchDir(), 'uxplay-config');

before(async () => {
  const uxplay = standInUxplayDir();
  host = await startHost({
    env: { VISTREL_UXPLAY: uxplay.program, STANDIN_UXPLAY_ARGS_FILE: argsFile, STANDIN_UXPLAY_CONFIG_COPY: configCopy },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

async function freshPage() {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const page = await context.newPage();
  await page.goto(host.url);
  await page.waitForSelector('.pill');
  return { context, page };
}

const switches = (page) => page.locator('aside input[role=switch]');
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const mode = (page) => page.evaluate(() => document.documentElement.dataset.mode);

async function stop(page) {
  await page.getByText('Stop', { exact: true }).click();
  await page.waitForSelector('.pill.stopped');
}

test('a first run shows the defaults and stores the full record', async () => {
  const { context, page } = await freshPage();
  assert.equal(await page.locator('#device-name').inputValue(), 'Vistrel');
  assert.deepEqual(await switches(page).evaluateAll((inputs) => inputs.map((i) => i.checked)), [true, false, false, false]);
  assert.equal(await page.locator('[role=radio][aria-checked=true]').innerText(), 'System');
  assert.equal(await page.locator('main.collapsed').count(), 0);
  assert.equal(await stored(page, 'vistrel.options'), '{"name":"Vistrel","audio":true,"fps":null,"autoStart":false}');
  await context.close();
});

test('an emptied name is stored as typed and the start sends the default name; options lock while running', async () => {
  const { context, page } = await freshPage();
  await page.locator('#device-name').fill('');
  // The record is written after the input event has been handled.
  await waitFor(async () => JSON.parse(await stored(page, 'vistrel.options')).name === '', 'the emptied name to be stored');
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.waiting');
  assert.equal(await page.locator('.path strong').innerText(), 'Vistrel');
  await waitFor(() => existsSync(argsFile), 'the stand-in to record its arguments');
  assert.deepEqual(readFileSync(argsFile, 'utf8').split('\n').slice(0, 3), ['-n', 'Vistrel', '-nh']);

  // While running: name, sound, frame rate and the code switch are locked, the note shows;
  // automatic start and appearance stay free.
  assert.ok(await page.locator('#device-name').isDisabled());
  assert.deepEqual(await switches(page).evaluateAll((inputs) => inputs.map((i) => i.disabled)), [true, true, true, false]);
  assert.equal(await page.locator('.note').evaluate((n) => getComputedStyle(n).visibility), 'visible');
  assert.ok(await page.getByRole('radio', { name: 'Dark' }).isEnabled());
  await stop(page);
  assert.equal(await page.locator('.note').evaluate((n) => getComputedStyle(n).visibility), 'hidden');
  assert.ok(await page.locator('#device-name').isEnabled());
  await context.close();
});

test('the appearance follows the system only under "System"', async () => {
  const { context, page } = await freshPage();
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await mode(page), 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await waitFor(async () => (await mode(page)) === 'dark', 'System to follow the dark preference');

  await page.getByRole('radio', { name: 'Light' }).click();
  assert.equal(await mode(page), 'light');
  assert.equal(await stored(page, 'vistrel.theme'), 'light');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await mode(page), 'light', 'Light ignores the system');

  await page.getByRole('radio', { name: 'Dark' }).click();
  assert.equal(await mode(page), 'dark');
  await page.reload();
  await page.waitForSelector('.pill');
  assert.equal(await mode(page), 'dark', 'the choice survives a reload');
  await page.getByRole('radio', { name: 'System' }).click();
  assert.equal(await stored(page, 'vistrel.theme'), 'system');
  await page.emulateMedia({ colorScheme: 'light' });
  await waitFor(async () => (await mode(page)) === 'light', 'System to follow the light preference');
  await context.close();
});

test('S closes the panel and a reload keeps it closed; automatic start starts after a reload', async () => {
  const { context, page } = await freshPage();
  await page.locator('.stage').click({ position: { x: 50, y: 300 } });
  await page.keyboard.press('s');
  await page.waitForSelector('main.collapsed');
  assert.equal(await stored(page, 'vistrel.sidebar'), '0');
  await page.reload();
  await page.waitForSelector('.pill');
  assert.equal(await page.locator('main.collapsed').count(), 1);
  await page.keyboard.press('S');
  await page.waitForSelector('main:not(.collapsed)');

  await switches(page).nth(3).check();
  // Options are stored after the next paint, not within the click.
  await waitFor(async () => JSON.parse(await stored(page, 'vistrel.options')).autoStart === true, 'automatic start to be stored');
  await page.reload();
  await page.waitForSelector('.pill.waiting', { timeout: 10000 });
  await stop(page);
  await switches(page).nth(3).uncheck();
  await context.close();
});

test('the log dialog shows lines as text, copies them exactly and closes on the backdrop only', async () => {
  const { context, page } = await freshPage();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  await page.locator('.log-button').click();
  assert.equal(await page.locator('dialog pre').innerText(), 'No output yet.');
  assert.ok(await page.getByText('Copy', { exact: true }).isDisabled());
  await page.getByText('Close', { exact: true }).click();

  const lines = ['<b>bold</b> & <i>not</i>', '  indented', 'last'];
  for (const line of lines) {
    await page.evaluate((text) => window.__vistrel.invoke('test_emit', { event: 'uxplay-log', payload: text }), line);
  }
  await page.locator('.log-button').click();
  const pre = page.locator('dialog pre');
  await waitFor(async () => (await pre.innerText()) === lines.join('\n'), 'the three lines');
  assert.equal(await pre.locator('b, i').count(), 0, 'markup stays text');

  await page.getByText('Copy', { exact: true }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), lines.join('\n'));

  // A click inside (the text, the header) keeps it open; the backdrop closes it.
  await pre.click();
  await page.locator('dialog h2').click();
  assert.ok(await page.locator('dialog').evaluate((d) => d.open));
  await page.mouse.click(10, 10);
  await waitFor(() => page.locator('dialog').evaluate((d) => !d.open), 'the dialog to close');
  await context.close();
});

test('with the code switch on, the waiting view shows the code UxPlay was given as its password, and neither the log nor the command line has it', async () => {
  const { context, page } = await freshPage();
  await switches(page).nth(2).check();
  await waitFor(async () => JSON.parse(await stored(page, 'vistrel.options')).requireCode === true, 'the code switch to be stored');
  rmSync(argsFile, { force: true });
  rmSync(configCopy, { force: true });
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.waiting');
  const code = await page.locator('.welcome .code strong').innerText();
  assert.match(code, /^\d{6}$/);
  // The stand-in plays UxPlay 1.73: the code is its password, read from a
  // file only this user can read.
  await waitFor(() => existsSync(argsFile) && existsSync(configCopy), 'the stand-in to record its arguments and configuration');
  const args = readFileSync(argsFile, 'utf8').split('\n');
  assert.ok(!args.includes(code) && !args.includes('-pin'), `the code is on the command line: ${args.join(' ')}`);
  const [file, mode, ...text] = readFileSync(configCopy, 'utf8').split('\n');
  assert.equal(mode, '600');
  assert.deepEqual(text, [`pw ${code}`, ''], 'UxPlay got the code the page shows as its password');
  await page.locator('.log-button').click();
  const log = await page.locator('dialog pre').innerText();
  await page.locator('dialog').getByText('Close', { exact: true }).click();
  assert.ok(!log.includes(`pw ${code}`) && !log.includes(`-pin ${code}`), 'the code is in the log');
  await stop(page);
  assert.ok(!existsSync(file), 'the code outlived the run');
  assert.equal(await page.locator('.welcome .code').count(), 0);
  await switches(page).nth(2).uncheck();
  await context.close();
});
