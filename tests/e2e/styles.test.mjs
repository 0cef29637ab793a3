// Computed styles of a representative part of the design, so drift shows:
// colour tokens in both themes, sizes of the pill, chips and panel, and the
// live stage (black, dark tokens whatever the theme).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, launchChromium, standInUxplayDir, bonjourProbe } from './support.mjs';

let host;
let browser;

before(async () => {
  const uxplay = standInUxplayDir();
  host = await startHost({
    env: { VISTREL_UXPLAY: uxplay.program, STANDIN_UXPLAY_STREAM: '-1' },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const TOKENS = {
  light: { '--canvas': 'oklch(98.75% 0 0)', '--base': '#fff', '--text': 'oklch(15% 0 0)', '--brand': 'oklch(55% .21 262)', '--danger-tint': 'oklch(93.6% .032 17.7/.5)', '--sidebar': '300px' },
  dark: { '--canvas': 'oklch(10% 0 0)', '--base': 'oklch(14% 0 0)', '--text': 'oklch(96% 0 0)', '--brand': 'oklch(64% .19 258)', '--danger-tint': 'oklch(42.9% .176 28.7/.17)', '--sidebar': '300px' },
};

function tokens(page, selector) {
  return page.evaluate(([sel, names]) => {
    const style = getComputedStyle(document.querySelector(sel));
    return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
  }, [selector, Object.keys(TOKENS.light)]);
}

function box(page, selector) {
  return page.locator(selector).first().evaluate((element) => {
    const style = getComputedStyle(element);
    return {
      height: style.height,
      width: style.width,
      radius: style.borderTopLeftRadius,
      fontSize: style.fontSize,
      fontWeight: style.fontWeight,
      background: style.backgroundColor,
    };
  });
}

test('tokens, sizes and the live stage match the design', async () => {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  await page.waitForSelector('.pill');

  await page.getByRole('radio', { name: 'Light' }).click();
  assert.deepEqual(await tokens(page, ':root'), TOKENS.light);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'light');
  await page.getByRole('radio', { name: 'Dark' }).click();
  assert.deepEqual(await tokens(page, ':root'), TOKENS.dark);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark');
  await page.getByRole('radio', { name: 'Light' }).click();

  const pill = await box(page, '.pill');
  assert.deepEqual([pill.height, pill.radius, pill.fontSize, pill.fontWeight], ['30px', '8px', '13px', '500']);
  const chip = await box(page, '.chip.icon');
  assert.deepEqual([chip.height, chip.width, chip.radius], ['30px', '30px', '8px']);
  assert.equal((await box(page, 'aside')).width, '300px');
  const primary = await box(page, 'button.primary');
  assert.deepEqual([primary.height, primary.radius], ['40px', '9px']);
  assert.equal((await box(page, '.mark')).width, '56px');
  assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^"Geist Variable"/);

  // Live: the stage is black and carries the dark tokens although the page is light.
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('section.stage.live', { timeout: 20000 });
  assert.equal((await box(page, 'section.stage')).background, 'rgb(0, 0, 0)');
  assert.deepEqual(await tokens(page, 'section.stage'), TOKENS.dark);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.mode), 'light');
  await page.getByText('Stop', { exact: true }).click();
  await page.waitForSelector('.pill.stopped');
});
