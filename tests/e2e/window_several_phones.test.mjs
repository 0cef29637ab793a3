// Several phones at once in the shipped WebKitGTK window, through the
// receiver's own UxPlay: two and four simulated phones mirror at the same
// time, every picture of every tile exact; the tiles named after the phones;
// the spotlight by key and by click; the spotlight's phone is the one heard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { scratchDir, openDrivenWindow, waitFor } from './support.mjs';
import { ownUxplay, WATCH_PICTURES } from './phone.mjs';
import {
  PHONE_NAMES, PHONE_TONES, expectEveryPhoneExact, expectTiles, expectPlayedTone, phoneMediaOf, phonesConnect, receiverNames,
  sendAll, tiles, watchPlayedSoundInPage, windowEngine,
} from './several_phones.mjs';

const noDisplay = !process.env.DISPLAY;

/** The window with our own UxPlay, `count` phones at once, started as `name`. */
async function startedWindow(name, count, { sound = false } = {}) {
  const session = await openDrivenWindow({ XDG_DATA_HOME: scratchDir(), ...ownUxplay.uxplay() });
  const { driver } = session;
  const engine = windowEngine(driver);
  try {
    await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
    await driver.executeScript(`return ${WATCH_PICTURES}`);
    await driver.executeScript(`return (${watchPlayedSoundInPage})()`);
    const field = await driver.findElement(By.css('#device-name'));
    await driver.executeScript('arguments[0].focus(); arguments[0].select();', field);
    await field.sendKeys(name);
    await driver.wait(async () => (await field.getAttribute('value')) === name, 5000);
    if (!sound) {
      await (await driver.findElement(By.xpath("//label[contains(@class,'toggle')][span[normalize-space()='Play sound']]/input"))).click();
    }
    await (await driver.findElement(By.css(`input[type="radio"][name="phones"][value="${count}"]`))).click();
    const start = await driver.findElement(By.xpath("//button[normalize-space()='Start receiver']"));
    await driver.wait(until.elementIsEnabled(start), 10000);
    await start.click();
    await driver.wait(until.elementLocated(By.css('.pill.waiting')), 30000);
  } catch (error) {
    await session.close();
    throw error;
  }
  return { session, driver, engine, names: receiverNames(name, count) };
}

test('the window: two phones side by side, each tile exact, the spotlight by key and click', { skip: noDisplay }, async () => {
  const medias = [phoneMediaOf(0), phoneMediaOf(1)];
  const { session, engine, names } = await startedWindow('Window Pair', 2);
  try {
    assert.match(await engine.text('.welcome'), /Window Pair or Window Pair 2/);
    const phones = await phonesConnect(names);
    await sendAll(phones, medias);
    await expectEveryPhoneExact(engine, medias, [1, 2]);
    const shown = await tiles(engine);
    assert.deepEqual(shown.map((tile) => [tile.receiver, tile.label]), [[1, PHONE_NAMES[0]], [2, PHONE_NAMES[1]]]);
    assert.equal(shown[0].box[1], shown[1].box[1], 'side by side');

    await engine.key('1');
    await expectTiles(engine, (tile) => [tile.spotlight, tile.shown], [[true, true], [false, false]], 'key 1: the first phone in the spotlight');
    await engine.key('Escape');
    await engine.click('.tile[data-receiver="2"]');
    await expectTiles(engine, (tile) => [tile.spotlight, tile.shown], [[false, false], [true, true]], 'a click: the second phone in the spotlight');
    await engine.click('.tile[data-receiver="2"]');
    await expectTiles(engine, (tile) => tile.spotlight, [false, false], 'a click on the spotlight: back to the tiles');
    for (const phone of phones) phone.close();
  } finally {
    await session.close();
  }
});

test('the window: four phones in a 2×2 grid, every picture of every tile exact', { skip: noDisplay }, async () => {
  const medias = [0, 1, 2, 3].map((i) => phoneMediaOf(i));
  const { session, engine, names } = await startedWindow('Window Quad', 4);
  try {
    const phones = await phonesConnect(names);
    await sendAll(phones, medias);
    await expectEveryPhoneExact(engine, medias, [1, 2, 3, 4], { timeout: 60000 });
    const shown = await tiles(engine);
    assert.deepEqual(shown.map((tile) => tile.label), PHONE_NAMES);
    assert.equal(new Set(shown.map((tile) => tile.box[1])).size, 2);
    assert.equal(new Set(shown.map((tile) => tile.box[0])).size, 2);
    for (const phone of phones) phone.close();
  } finally {
    await session.close();
  }
});

test("the window: the spotlight's phone is the one heard", { skip: noDisplay }, async () => {
  const medias = [phoneMediaOf(0, { frames: 60 }), phoneMediaOf(1, { frames: 60 })];
  const { session, engine, names } = await startedWindow('Window Duet', 2, { sound: true });
  try {
    const phones = await phonesConnect(names);
    for (const phone of phones) await phone.setupAudio();
    await sendAll(phones, medias);
    await waitFor(async () => (await tiles(engine)).length === 2, 'two tiles', 15000);
    let playing = true;
    const tones = phones.map((phone, i) => phone.sendAudio(30, { hz: PHONE_TONES[i], shouldStop: () => !playing }));
    try {
      await expectPlayedTone(engine, PHONE_TONES[0], 'the first phone that connected');
      await engine.key('2');
      await expectPlayedTone(engine, PHONE_TONES[1], 'the second in the spotlight');
      await engine.key('2');
      await expectPlayedTone(engine, PHONE_TONES[0], 'back to the tiles');
    } finally {
      playing = false;
      await Promise.all(tones);
    }
    for (const phone of phones) phone.close();
  } finally {
    await session.close();
  }
});
