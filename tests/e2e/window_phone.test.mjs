// Whole mirroring sessions in the shipped shell: the simulated iPhone finds
// the WebKitGTK window's receiver through Avahi under the name set in its
// settings and mirrors through each real UxPlay release; every picture the
// window decodes must equal the source's, and be painted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { scratchDir, openDrivenWindow, waitFor } from './support.mjs';
import {
  releases, phoneMedia, phoneConnects, WATCH_PICTURES, picturesInPage, resetPicturesInPage, expectedPictures, reachedEnd,
} from './phone.mjs';

const noDisplay = !process.env.DISPLAY;
const button = (driver, text) => driver.findElement(By.xpath(`//button[normalize-space()='${text}']`));
// textContent: the bar (and the pill in it) hides over a live picture while the mouse rests.
const pill = (driver) => driver.executeScript("return document.querySelector('.pill').textContent");

const run = (driver, fn) => driver.executeScript(`return (${fn})()`);
const runAsync = (driver, fn) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${fn})().then(done, (e) => done({ error: String(e) }));`);

/** The window with `release`'s UxPlay, the receiver named `name` and started. */
async function startedWindow(release, name) {
  const session = await openDrivenWindow({ XDG_DATA_HOME: scratchDir(), ...release.uxplay() });
  const { driver } = session;
  await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
  await driver.executeScript(`return ${WATCH_PICTURES}`);
  const field = await driver.findElement(By.css('#device-name'));
  // Typed over a selection of the whole field, as a user would (clear()
  // empties it behind the page's back).
  await driver.executeScript('arguments[0].focus(); arguments[0].select();', field);
  await field.sendKeys(name);
  await driver.wait(async () => (await field.getAttribute('value')) === name, 5000);
  const start = button(driver, 'Start receiver');
  await driver.wait(until.elementIsEnabled(start), 10000);
  await start.click();
  await driver.wait(until.elementLocated(By.css('.pill.waiting')), 30000);
  return session;
}

/** The last lines of the log, read through the log dialog. */
async function logTail(driver, lines = 25) {
  return runAsync(driver, `async () => {
    document.querySelector('.log-button')?.click();
    await new Promise((resolve) => setTimeout(resolve, 200));
    const text = document.querySelector('dialog pre')?.textContent ?? '(no log dialog)';
    document.querySelector('dialog')?.close();
    return text.split('\\n').slice(-${lines}).join('\\n');
  }`).catch((error) => `(log unreadable: ${error.message})`);
}

/** Mirrors `media` and checks every picture the window decoded and painted. */
async function mirrorExactly(driver, name, release, media) {
  await run(driver, resetPicturesInPage);
  const phone = await phoneConnects(name, { version: release.version });
  try {
    await phone.sendAccessUnits(media.units, { fps: 30 });
    const seen = await waitFor(async () => {
      const got = await runAsync(driver, picturesInPage);
      return reachedEnd(got, media) ? got : null;
    }, 'every picture to be decoded', 20000).catch(async (error) => {
      const got = await runAsync(driver, picturesInPage);
      throw new Error(`${error.message}: ${got.digests?.length} of ${media.digests.length} decoded`);
    });
    expectedPictures(seen, media);
    assert.equal(await pill(driver), 'Live');
    return { phone, seen };
  } catch (error) {
    phone.close();
    throw await withLogTail(driver, error);
  }
}

async function withLogTail(driver, error) {
  error.message += `\nthe log's last lines:\n${await logTail(driver)}`;
  return error;
}

for (const release of releases) {
  test(`the window: ${release.name} mirrors a whole session, every picture exact`, { skip: noDisplay }, async () => {
    const name = `Window Phone ${release.version}`;
    const session = await startedWindow(release, name);
    const { driver } = session;
    try {
      const media = phoneMedia();
      const { phone, seen } = await mirrorExactly(driver, name, release, media);
      await phone.teardown().catch(async (error) => {
        throw await withLogTail(driver, error);
      });
      await driver.wait(until.elementLocated(By.css('.pill.waiting')), 10000);
      assert.equal(await pill(driver), 'Ready');
      console.log(`the window, ${release.name}: ${seen.digests.length} pictures exact (${seen.formats.join(', ')})`);
    } finally {
      await session.close();
    }
  });
}

// Debian 12's GStreamer puts SPS and PPS before every IDR slice, so a
// two-slice key picture reaches the page as slice, SPS, PPS, slice.
test("the window: two slices per picture through Debian 12's UxPlay 1.62, every picture exact", { skip: noDisplay }, async () => {
  const release = releases[0];
  const name = 'Window Two Slices';
  const session = await startedWindow(release, name);
  try {
    const { phone } = await mirrorExactly(session.driver, name, release, phoneMedia({ slices: 2 }));
    await phone.teardown();
  } finally {
    await session.close();
  }
});
