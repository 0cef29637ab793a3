// The statistics overlay and saving the picture, in Chromium (browser mode:
// a download) and in the WebKitGTK window (the host writes into the user's
// Pictures folder), against the real host and the stand-in's colour bars.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import {
  startHost, launchChromium, standInUxplayDir, bonjourProbe, scratchDir, openDrivenWindow, readPng, isWhite, isBlue,
} from './support.mjs';

const noDisplay = !process.env.DISPLAY;
const PICTURE_NAME = /^Vistrel \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}( \(\d+\))?\.png$/;
// The stand-in's picture: 320x240 colour bars at 30 fps, long enough to stay live.
const stream = () => ({ VISTREL_UXPLAY: standInUxplayDir().program, STANDIN_UXPLAY_STREAM: '1800' });

function assertColourBars(file) {
  const png = readPng(file);
  assert.deepEqual([png.width, png.height], [320, 240], 'saved at the picture size');
  assert.ok(isWhite(png.pixel(15, 60)), `left bar ${png.pixel(15, 60)}`);
  assert.ok(isBlue(png.pixel(305, 60)), `right bar ${png.pixel(305, 60)}`);
}

const browserPromise = launchChromium();
const hosts = [];
after(async () => {
  await (await browserPromise).close();
  for (const host of hosts) await host.stop();
});

async function livePage() {
  const host = await startHost({ env: stream(), args: ['--bonjour-probe', bonjourProbe(true)] });
  hosts.push(host);
  const context = await (await browserPromise).newContext({ viewport: { width: 1100, height: 720 }, acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(host.url);
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('section.stage.live', { timeout: 20000 });
  return { host, page };
}

test('I shows the statistics of the stream over the picture, the button hides them, and the choice is stored', async () => {
  const { page } = await livePage();
  assert.equal(await page.locator('.stats').count(), 0, 'hidden until asked for');
  await page.keyboard.press('i');
  const stats = page.locator('.stats');
  await stats.waitFor();
  const value = (term) => stats.locator(`dt:text-is("${term}") + dd`).innerText();
  assert.equal(await value('Picture'), '320 × 240');
  // Two readings a second apart: the stream's 30 frames per second.
  await page.waitForFunction(() => /received/.test(document.querySelector('.stats')?.textContent ?? ''));
  await page.waitForTimeout(2500);
  const frames = await value('Frames');
  const [received, shown] = frames.match(/\d+/g).map(Number);
  assert.ok(received >= 24 && received <= 36, `received ${frames}`);
  assert.ok(shown >= 24 && shown <= 36, `shown ${frames}`);
  assert.match(await value('Bit rate'), /^\d+\.\d Mbit\/s$/);
  assert.match(await value('Delay'), /^\d+ ms$/);
  assert.match(await value('Decoder'), /^WebCodecs avc1\.[0-9a-f]{6}$/);
  assert.equal(await page.evaluate(() => localStorage.getItem('vistrel.stats')), '1');

  await page.mouse.move(300, 300);
  await page.getByRole('button', { name: 'Toggle statistics' }).click();
  assert.equal(await page.locator('.stats').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('vistrel.stats')), '0');
});

test('P downloads the picture as a PNG at its full size, and the page names the file', async () => {
  const { page } = await livePage();
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('p')]);
  assert.match(download.suggestedFilename(), PICTURE_NAME);
  const file = path.join(scratchDir(), download.suggestedFilename());
  await download.saveAs(file);
  assertColourBars(file);
  assert.equal(await page.locator('.toast').innerText(), `Saved “${download.suggestedFilename()}” to your downloads.`);

  // The button does the same.
  await page.mouse.move(300, 300);
  const [again] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Save picture' }).click(),
  ]);
  assert.match(again.suggestedFilename(), PICTURE_NAME);
});

test('in the window, P saves the picture into the Pictures folder, and a folder it cannot use says why', { skip: noDisplay }, async () => {
  const pictures = path.join(scratchDir(), 'Pictures');
  const session = await openDrivenWindow(
    { XDG_DATA_HOME: scratchDir(), XDG_PICTURES_DIR: pictures, ...stream() },
    ['--bonjour-probe', bonjourProbe(true)],
  );
  const { driver } = session;
  const press = (key) =>
    driver.executeScript(`window.dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(key)} }));`);
  try {
    const start = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Start receiver']")), 15000);
    await driver.wait(until.elementIsEnabled(start), 10000);
    await start.click();
    await driver.wait(until.elementLocated(By.css('section.stage.live')), 20000);

    // The folder does not exist yet: saving makes it.
    await press('p');
    const toast = await driver.wait(until.elementLocated(By.css('.toast')), 10000);
    const files = readdirSync(pictures);
    assert.equal(files.length, 1);
    assert.match(files[0], PICTURE_NAME);
    assert.equal(await toast.getText(), `Saved “${files[0]}” in ${pictures}.`);
    assertColourBars(path.join(pictures, files[0]));

    // Two in the same second never replace each other.
    await press('p');
    await press('p');
    await driver.wait(async () => readdirSync(pictures).length === 3, 10000, 'three pictures saved');

    // Anything but a PNG is refused, and nothing is written.
    const answer = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const { url, token } = window.__VISTREL_BRIDGE__;
      const socket = new WebSocket(url + '/picture?token=' + token);
      socket.onopen = () => socket.send(new TextEncoder().encode('GIF89a not a picture'));
      socket.onmessage = (event) => done(String(event.data));
      socket.onclose = () => done('closed');`);
    assert.deepEqual(JSON.parse(answer), { error: 'Could not save the picture: it is not a PNG image.' });
    assert.equal(readdirSync(pictures).length, 3);

    // A file where the folder should be: the page says why, in one sentence.
    renameSync(pictures, `${pictures}-kept`);
    writeFileSync(pictures, '');
    await press('p');
    const failure = await driver.wait(until.elementLocated(By.css('.toast.error')), 10000);
    assert.match(await failure.getText(), new RegExp(`^Could not save the picture in ${pictures}: [^.]+\\.$`));
    assert.equal(readdirSync(`${pictures}-kept`).length, 3);
  } finally {
    await session.close();
  }
});
