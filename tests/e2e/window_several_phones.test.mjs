// Several phones at once in the shipped WebKitGTK window, through the
// receiver's own UxPlay: two and four simulated phones mirror at the same
// time, every picture of every tile exact; the tiles named after the phones;
// the spotlight by key and by click; the spotlight's phone is the one heard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { scratchDir, openDrivenWindow, waitFor } from './support.mjs';
import { ownUxplay, WATCH_PICTURES } from './phone.mjs';
import {
  PHONE_NAMES, PHONE_TONES, expectEveryPhoneExact, expectTiles, expectPlayedTone, phoneMediaOf, phonesConnect, receiverNames,
  sendAll, tiles, watchPlayedSoundInPage, windowEngine,
} from './several_phones.mjs';

const noDisplay = !process.env.DISPLAY;

/** The window with our own UxPlay, `count` phones at once, started as `name`. */
async function startedWindow(name, count, { sound = false, env = {} } = {}) {
  const session = await openDrivenWindow({ XDG_DATA_HOME: scratchDir(), ...ownUxplay.uxplay(), ...env });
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

// "Vistrel 2027-01-05 10.11.12 - Anna’s iPhone.png": whose picture it is.
const fileOf = (extension) => new RegExp(`^Vistrel \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d - (.+)\\.${extension}$`);
const namesIn = (folder, extension) =>
  readdirSync(folder).map((file) => file.match(fileOf(extension))?.[1] ?? `(${file})`).sort();

test('the window: two phones side by side, each tile exact, the spotlight by key and click, a picture and a recording per phone', { skip: noDisplay }, async () => {
  const medias = [phoneMediaOf(0), phoneMediaOf(1)];
  const pictures = path.join(scratchDir(), 'Pictures');
  const videos = path.join(scratchDir(), 'Videos');
  const { session, driver, engine, names } = await startedWindow('Window Pair', 2, {
    env: { XDG_PICTURES_DIR: pictures, XDG_VIDEOS_DIR: videos },
  });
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

    // With the tiles, P saves every phone's picture, each file named after its phone.
    await engine.key('p');
    await waitFor(() => existsSync(pictures) && readdirSync(pictures).length === 2, 'a picture of each phone', 10000);
    assert.deepEqual(namesIn(pictures, 'png'), [PHONE_NAMES[0], PHONE_NAMES[1]].sort());
    // A name that would lead out of the folder stays a part of a name in it.
    const answer = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const { url, token } = window.__VISTREL_BRIDGE__;
      const canvas = document.createElement('canvas');
      canvas.toBlob(async (png) => {
        const socket = new WebSocket(url + '/picture?token=' + token + '&name=' + encodeURIComponent('../../escaped\\n'));
        socket.onopen = async () => socket.send(await png.arrayBuffer());
        socket.onmessage = (event) => done(String(event.data));
        socket.onclose = () => done('closed');
      }, 'image/png');`);
    assert.match(JSON.parse(answer).file ?? answer, fileOf('png'));
    assert.deepEqual(namesIn(pictures, 'png'), [PHONE_NAMES[0], PHONE_NAMES[1], 'escaped'].sort());

    // R records every phone into a file of its own, until R again.
    const sending = sendAll(phones, medias);
    await engine.key('r');
    await waitFor(() => existsSync(videos) && readdirSync(videos).length === 2, 'a recording of each phone', 10000);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await engine.key('r');
    await sending;
    await waitFor(() => engine.run("document.querySelectorAll('.toast').length > 0"), 'the page to say where the recordings went', 10000);
    assert.deepEqual(namesIn(videos, 'mp4'), [PHONE_NAMES[0], PHONE_NAMES[1]].sort());
    for (const file of readdirSync(videos)) assert.ok(statSync(path.join(videos, file)).size > 10000, `${file} holds no pictures`);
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
