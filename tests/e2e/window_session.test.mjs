// The mirroring session in the shipped shell: the real WebKitGTK window
// decodes the stand-in's H.264 with WebCodecs. Screenshots of the stopped,
// waiting and live views in both themes go to tests/e2e/artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { root, scratchDir, standInUxplayDir, bonjourProbe, openDrivenWindow, saveWindowPicture, isWhite, isBlue } from './support.mjs';

const artifacts = path.join(root, 'tests', 'e2e', 'artifacts');
const noDisplay = !process.env.DISPLAY;

const shoot = (driver, name) => saveWindowPicture(driver, path.join(artifacts, `${name}.png`));

const button = (driver, text) => driver.findElement(By.xpath(`//button[normalize-space()='${text}']`));

test('the window mirrors the stand-in stream live, in light and dark', { skip: noDisplay }, async () => {
  const uxplay = standInUxplayDir();
  const session = await openDrivenWindow(
    {
      XDG_DATA_HOME: scratchDir(),
      VISTREL_UXPLAY: uxplay.program,
      STANDIN_UXPLAY_STREAM: '240',
    },
    ['--bonjour-probe', bonjourProbe(true)],
  );
  const { driver } = session;
  try {
    await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
    await shoot(driver, 'stopped-light');
    await button(driver, 'Dark').click();
    await driver.wait(async () => (await driver.executeScript('return document.documentElement.dataset.mode')) === 'dark');
    await shoot(driver, 'stopped-dark');

    const start = button(driver, 'Start receiver');
    await driver.wait(until.elementIsEnabled(start), 10000);
    await start.click();
    await driver.wait(until.elementLocated(By.css('.pill.waiting, .pill.live')), 15000);
    if (await driver.findElements(By.css('.pill.waiting')).then((found) => found.length > 0)) {
      await shoot(driver, 'waiting-dark');
      await button(driver, 'Light').click();
      await shoot(driver, 'waiting-light');
    }

    await driver.wait(until.elementLocated(By.css('section.stage.live')), 20000);
    const picture = await driver.executeScript(`
      const canvas = document.querySelector('section.stage > canvas');
      const ctx = canvas.getContext('2d');
      const width = Number(canvas.dataset.pictureWidth);
      const height = Number(canvas.dataset.pictureHeight);
      // The canvas holds the picture at its shown size: points of the picture are scaled to it.
      const at = (x, y) => {
        const [cx, cy] = [Math.floor((x * canvas.width) / width), Math.floor((y * canvas.height) / height)];
        return Array.from(ctx.getImageData(cx, cy, 1, 1).data.slice(0, 3));
      };
      return { width, height, left: at(15, 60), right: at(305, 60) };`);
    assert.equal(picture.width, 320);
    assert.equal(picture.height, 240);
    assert.ok(isWhite(picture.left), `left bar ${picture.left}`);
    assert.ok(isBlue(picture.right), `right bar ${picture.right}`);
    await button(driver, 'Light').click();
    await shoot(driver, 'live-light');
    await button(driver, 'Dark').click();
    await shoot(driver, 'live-dark');

    // The bar hides while the mouse rests on a live picture; moving it wakes the bar.
    await driver.actions().move({ origin: driver.findElement(By.css('section.stage')), x: 10, y: 10 }).perform();
    await driver.wait(until.elementIsVisible(button(driver, 'Stop')), 5000);
    await button(driver, 'Stop').click();
    await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
  } finally {
    await session.close();
  }
});
