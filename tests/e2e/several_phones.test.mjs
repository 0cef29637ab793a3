// Several phones at once in the page (Chromium, browser mode) through the
// receiver's own UxPlay: two and four simulated phones mirror at the same
// time, each its own pictures, every picture of every tile exact; tiles
// named after the phones; the spotlight by key and by click; a phone that
// leaves costs the others nothing; the spotlight's phone is the one heard;
// a UxPlay killed mid-session is restarted alone; Avahi advertises every
// receiver under its name with its own device ID, the same at every start.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, launchChromium, waitFor, logText } from './support.mjs';
import { ownUxplay, WATCH_PICTURES, findReceiver, phoneConnects, listeningPorts, withLogOnFailure } from './phone.mjs';
import {
  PHONE_NAMES, PHONE_TONES, chromiumEngine, expectEveryPhoneExact, expectPlayedTone, phoneMediaOf, phonesConnect,
  expectTiles, receiverNames, resetPictures, sendAll, tiles, uxplayServing, watchPlayedSoundInPage,
} from './several_phones.mjs';

const browserReady = launchChromium();
const hosts = [];
after(async () => {
  await (await browserReady).close();
  for (const host of hosts) await host.stop();
});

/** The page of a host running our own UxPlay, `count` phones at once, started as `name`. */
async function startedPage(name, count, { sound = false, env = {} } = {}) {
  const host = await startHost({ env: { ...ownUxplay.uxplay(), ...env } });
  hosts.push(host);
  const page = await (await browserReady).newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(host.url);
  await page.evaluate(WATCH_PICTURES);
  await page.evaluate(watchPlayedSoundInPage);
  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
  await page.locator('#device-name').fill(name);
  if (!sound) await page.getByRole('switch', { name: 'Play sound' }).click();
  await page.getByRole('radiogroup', { name: 'Phones at once' }).getByRole('radio', { name: String(count), exact: true }).click();
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.waiting', { timeout: 30000 });
  return { host, page, engine: chromiumEngine(page), names: receiverNames(name, count) };
}

test('two phones at once: side by side, each tile its own phone exactly, the spotlight by key and click, one leaves', async () => {
  const medias = [phoneMediaOf(0), phoneMediaOf(1)];
  const { page, engine, names } = await startedPage('Pair', 2);
  await withLogOnFailure(page, async () => {
    assert.match(await page.locator('.welcome').innerText(), /Pair or Pair 2/);
    const phones = await phonesConnect(names);
    await sendAll(phones, medias);
    await expectEveryPhoneExact(engine, medias, [1, 2]);

    const shown = await tiles(engine);
    assert.deepEqual(shown.map((tile) => [tile.receiver, tile.label]), [[1, PHONE_NAMES[0]], [2, PHONE_NAMES[1]]]);
    // Side by side: one row, the same height.
    assert.equal(shown[0].box[1], shown[1].box[1]);
    assert.ok(shown[0].box[0] + shown[0].box[2] <= shown[1].box[0] + 1, JSON.stringify(shown.map((t) => t.box)));
    assert.ok(await page.locator('.stage.tiles-2').count());

    // The spotlight: its number key puts a phone there, the same key takes it back.
    await page.keyboard.press('2');
    await expectTiles(engine, (tile) => [tile.receiver, tile.spotlight, tile.shown], [[1, false, false], [2, true, true]], 'key 2: the second phone in the spotlight');
    await page.keyboard.press('2');
    await expectTiles(engine, (tile) => [tile.spotlight, tile.shown], [[false, true], [false, true]], 'key 2 again: back to the tiles');
    // A click on a tile, then Escape.
    await page.click('.tile[data-receiver="1"]');
    await expectTiles(engine, (tile) => [tile.receiver, tile.spotlight, tile.shown], [[1, true, true], [2, false, false]], 'a click: the first phone in the spotlight');
    await page.keyboard.press('Escape');
    await expectTiles(engine, (tile) => tile.spotlight, [false, false], 'Escape: back to the tiles');

    // The second phone leaves while the first goes on: the first loses no picture.
    await resetPictures(engine);
    const first = phones[0].sendAccessUnits(medias[0].units, { fps: 30 });
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await phones[1].teardown();
    await waitFor(async () => (await tiles(engine)).length === 1, 'the second tile to go', 10000);
    await first;
    await expectEveryPhoneExact(engine, [medias[0]], [1], { noSkips: true });
    assert.equal(await page.locator('.pill').innerText(), 'Live');
    for (const phone of phones) phone.close();
  });
});

test('four phones at once: a 2×2 grid, every picture of every tile exact', async () => {
  const medias = [0, 1, 2, 3].map((i) => phoneMediaOf(i));
  const { page, engine, names } = await startedPage('Quad', 4);
  await withLogOnFailure(page, async () => {
    assert.match(await page.locator('.welcome').innerText(), /Quad, Quad 2, Quad 3 or Quad 4/);
    const phones = await phonesConnect(names);
    await sendAll(phones, medias);
    await expectEveryPhoneExact(engine, medias, [1, 2, 3, 4], { timeout: 60000 });
    const shown = await tiles(engine);
    assert.deepEqual(shown.map((tile) => tile.label), PHONE_NAMES);
    const rows = new Set(shown.map((tile) => tile.box[1]));
    const columns = new Set(shown.map((tile) => tile.box[0]));
    assert.equal(rows.size, 2, JSON.stringify(shown.map((t) => t.box)));
    assert.equal(columns.size, 2, JSON.stringify(shown.map((t) => t.box)));
    for (const phone of phones) phone.close();
  });
});

test("one phone heard: the first that connected, then the spotlight's, without ending a session", async () => {
  const medias = [phoneMediaOf(0, { frames: 60 }), phoneMediaOf(1, { frames: 60 })];
  const { page, engine, names } = await startedPage('Duet', 2, { sound: true });
  await withLogOnFailure(page, async () => {
    const phones = await phonesConnect(names);
    for (const phone of phones) await phone.setupAudio();
    await sendAll(phones, medias);
    await expectEveryPhoneExact(engine, medias, [1, 2]);
    let playing = true;
    const tones = phones.map((phone, i) => phone.sendAudio(30, { hz: PHONE_TONES[i], shouldStop: () => !playing }));
    try {
      await expectPlayedTone(engine, PHONE_TONES[0], 'the first phone that connected');
      await page.keyboard.press('2');
      await expectPlayedTone(engine, PHONE_TONES[1], 'the second in the spotlight');
      await page.click('.tile[data-receiver="2"]');
      await expectPlayedTone(engine, PHONE_TONES[0], 'back to the tiles');
      await page.keyboard.press('1');
      await expectPlayedTone(engine, PHONE_TONES[0], 'the first in the spotlight');
      assert.equal((await tiles(engine)).length, 2, 'a session ended');
    } finally {
      playing = false;
      await Promise.all(tones);
    }
    for (const phone of phones) phone.close();
  });
});

test('a UxPlay killed mid-session is restarted alone while the other phone keeps mirroring', async () => {
  const medias = [phoneMediaOf(0), phoneMediaOf(1, { frames: 60 })];
  const { host, page, engine, names } = await startedPage('Crash Pair', 2);
  await withLogOnFailure(page, async () => {
    const phones = await phonesConnect(names);
    await sendAll(phones, [{ units: medias[0].units.slice(0, 30) }, medias[1]]);
    await waitFor(async () => (await tiles(engine)).length === 2, 'two tiles', 15000);

    await resetPictures(engine);
    const first = phones[0].sendAccessUnits(medias[0].units, { fps: 30 });
    const second = uxplayServing(host, names[1]);
    const kept = uxplayServing(host, names[0]);
    assert.ok(second && kept);
    process.kill(second, 'SIGSEGV');
    await waitFor(async () => (await tiles(engine)).length === 1, "the crashed receiver's tile to go", 10000);
    await first;
    await expectEveryPhoneExact(engine, [medias[0]], [1], { noSkips: true });
    assert.equal(uxplayServing(host, names[0]), kept, 'the other UxPlay was restarted too');
    const restarted = await waitFor(() => uxplayServing(host, names[1]), 'the second UxPlay to run again');
    assert.notEqual(restarted, second);
    assert.ok((await logText(page)).includes(`[${names[1]}] UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.`));

    // A phone mirrors to the restarted receiver again, once Avahi has its record.
    phones[1].close();
    await waitFor(async () => listeningPorts(restarted).includes((await findReceiver(names[1])).port),
      'the restarted receiver to be advertised', 15000);
    await resetPictures(engine);
    const again = await phoneConnects(names[1], { phoneName: PHONE_NAMES[1] });
    await again.sendAccessUnits(medias[1].units, { fps: 30 });
    await waitFor(async () => (await tiles(engine)).length === 2, 'the second tile back', 15000);
    again.close();
    phones[0].close();
  });
});

test('every receiver is advertised under its own name and device ID, the same at the next start', async () => {
  const { page, names } = await startedPage('Adverts', 4);
  await withLogOnFailure(page, async () => {
    const first = await Promise.all(names.map((name) => findReceiver(name)));
    const ids = first.map((record) => record.deviceId);
    assert.equal(new Set(ids).size, 4, `device IDs ${ids}`);
    for (const id of ids) assert.match(id, /^[0-9A-F]{12}$/i);

    await page.getByText('Stop', { exact: true }).click();
    await page.waitForSelector('.pill.stopped', { timeout: 15000 });
    await waitFor(async () => {
      const gone = await findReceiver(names[3], { timeoutMs: 0 }).then(() => false, () => true);
      return gone;
    }, 'the receivers to be withdrawn', 15000);
    await page.getByText('Start receiver', { exact: true }).click();
    await page.waitForSelector('.pill.waiting', { timeout: 30000 });
    const again = await Promise.all(names.map((name) => findReceiver(name)));
    assert.deepEqual(again.map((record) => record.deviceId), ids, 'phones that paired would not find their receiver');
  });
});
