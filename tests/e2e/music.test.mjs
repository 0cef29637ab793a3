// A phone playing music without mirroring, in browser mode (Chromium),
// through the application's own UxPlay: the Now playing view shows exactly
// what the phone sent (the title, artist and album as text, the cover's
// pixels as FFmpeg decodes the JPEG), the progress moves, the next track
// replaces the first and the phone's end returns to waiting; the desktop's
// player (MPRIS, read with playerctl on a session bus of the test's own)
// says the same; hostile facts change nothing but the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { logText, waitFor } from './support.mjs';
import { ownUxplay, phoneTests, withLogOnFailure } from './phone.mjs';
import {
  PHONE, coverDifference, makeCover, musicPhone, playerctl, privateSessionBus, sendTrack, shownCoverInPage,
} from './music.mjs';

const { startedReceiver } = phoneTests();

/** The page shows `cover`'s pixels. */
async function expectShownCover(page, cover) {
  const shown = await waitFor(async () => coverDifference(await page.evaluate(shownCoverInPage), cover), 'the cover to be shown', 15000);
  assert.ok(shown.mean < 1.5 && shown.most <= 8, `the shown cover differs: mean ${shown.mean.toFixed(2)}, at most ${shown.most}`);
  return shown;
}

const nowPlayingText = (page, part) => page.locator(`.now-playing-${part}`).innerText();

/** The view's title, artist and album as text. */
const shownFacts = async (page) => ({
  title: await nowPlayingText(page, 'title'), artist: await nowPlayingText(page, 'artist'), album: await nowPlayingText(page, 'album'),
});

/** Waits for the view to show `facts.title`, then the same artist and album as `facts`. */
async function expectShownTrack(page, facts, what) {
  await waitFor(async () => (await page.locator('.now-playing-title').count()) === 1 && (await nowPlayingText(page, 'title')) === facts.title, what, 15000);
  assert.deepEqual(await shownFacts(page), facts);
}
test("a phone's music: the view shows exactly what it sent, moves on, takes the next track and goes when the phone stops; the desktop's player says the same", async () => {
  const bus = await privateSessionBus();
  const name = `Music ${process.pid}`;
  const { page } = await startedReceiver(ownUxplay, name, { env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  const first = makeCover('testsrc');
  const second = makeCover('smptebars');

  let phone = null;
  await withLogOnFailure(page, async () => {
    phone = await musicPhone(name);
    const firstFacts = { title: 'Songs <b>of</b> Sky', artist: 'Zoë & Ørjan', album: 'Nights' };
    await sendTrack(phone, firstFacts, first, 200);
    await expectShownTrack(page, firstFacts, 'the track to be shown');
    assert.match(await nowPlayingText(page, 'phone'), new RegExp(PHONE));
    assert.equal(await page.locator('.now-playing b').count(), 0, 'the title became markup');
    assert.equal(await nowPlayingText(page, 'total'), '3:20');
    assert.equal(await nowPlayingText(page, 'volume'), '50%');
    const shown = await expectShownCover(page, first);
    assert.match(shown.src, /\/cover\?receiver=1&n=\d+&token=[0-9a-f]{64}$/);

    // The progress moves with the music.
    const before = await nowPlayingText(page, 'elapsed');
    await waitFor(async () => (await nowPlayingText(page, 'elapsed')) !== before, 'the elapsed time to move', 5000);

    // The desktop's player says the same.
    await waitFor(() => playerctl(bus, 'status') === 'Playing', 'the desktop player to play', 10000);
    const format = '{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}';
    assert.equal(playerctl(bus, 'metadata', '--format', format), 'Songs <b>of</b> Sky|Zoë & Ørjan|Nights|200000000');
    const art = new URL(playerctl(bus, 'metadata', 'mpris:artUrl'));
    assert.equal(art.protocol, 'file:');
    assert.deepEqual(readFileSync(decodeURIComponent(art.pathname)), first.bytes, "the desktop's cover is not the phone's");
    const position = Number(playerctl(bus, 'position'));
    assert.ok(position >= 1 && position < 30, `position ${position}`);

    // The next track replaces the first, cover and all.
    const sent = performance.now();
    const secondFacts = { title: 'Second Song', artist: 'Other', album: 'Later' };
    await sendTrack(phone, secondFacts, second, 90);
    await expectShownTrack(page, secondFacts, 'the second track to be shown');
    const titleShown = performance.now() - sent;
    await expectShownCover(page, second);
    console.log(`the next track's title shown ${titleShown.toFixed(0)} ms after the phone sent it, its cover after ${(performance.now() - sent).toFixed(0)} ms`);
    await waitFor(async () => (await nowPlayingText(page, 'total')) === '1:30', 'the second track\'s length', 5000);
    await waitFor(() => playerctl(bus, 'metadata', 'xesam:title') === 'Second Song', 'the desktop to show the second track', 10000);

    // The phone stops: back to waiting, and the desktop's player goes.
    await phone.stopSound();
    await phone.endMusic();
    await page.waitForSelector('.now-playing', { state: 'detached', timeout: 10000 });
    assert.equal(await page.locator('.pill').innerText(), 'Ready');
    await waitFor(() => /No players found/.test(playerctl(bus, 'status')), 'the desktop player to go', 10000);
  }).finally(() => phone?.stopSound());
  assert.doesNotMatch(await logText(page), /(was|were) ignored|audio progress/);
  await page.close();
});

/** GET `url` as `origin` (none: no Origin header): its status and body. */
async function get(url, origin) {
  const reply = await new Promise((resolve, reject) => {
    http.get(url, { headers: origin ? { Origin: origin } : {} }, resolve).on('error', reject);
  });
  const chunks = [];
  for await (const chunk of reply) chunks.push(chunk);
  return { status: reply.statusCode, type: reply.headers['content-type'], body: Buffer.concat(chunks) };
}

test('hostile facts (markup, a megabyte of text, a cover that is no image) change nothing but the log; the cover is only for the page', async () => {
  const name = `Music Hostile ${process.pid}`;
  const { host, page } = await startedReceiver(ownUxplay, name);
  const cover = makeCover('testsrc');

  let phone = null;
  await withLogOnFailure(page, async () => {
    phone = await musicPhone(name);
    const markup = { title: '<img src=x onerror=alert(1)>', artist: '<script>alert(2)</script>', album: '&amp; &lt;' };
    await sendTrack(phone, markup, cover, 60);
    await expectShownTrack(page, markup, 'the track to be shown');
    assert.equal(await page.locator('.now-playing img:not(.now-playing-cover), .now-playing script').count(), 0, 'text became markup');
    const { src } = await expectShownCover(page, cover);

    // The bridge gives the cover to the page's token and origin only.
    const served = await get(src, host.origin);
    assert.deepEqual([served.status, served.type], [200, 'image/jpeg']);
    assert.deepEqual(served.body, cover.bytes);
    const url = new URL(src);
    const withToken = (token) => { const other = new URL(url); other.searchParams.set('token', token); return other.href; };
    assert.equal((await get(withToken('0'.repeat(64)), host.origin)).status, 403, 'a wrong token');
    const noToken = new URL(url);
    noToken.searchParams.delete('token');
    assert.equal((await get(noToken.href, host.origin)).status, 403, 'no token');
    assert.equal((await get(src, 'http://evil.example')).status, 403, 'another origin');
    assert.equal((await get(src)).status, 403, 'no origin');
    const older = new URL(url);
    older.searchParams.set('n', '999');
    assert.equal((await get(older.href, host.origin)).status, 404, 'a cover not shown');

    const shownBefore = await shownFacts(page);
    await phone.sendTrack({ title: 'x'.repeat(1 << 20), artist: 'y'.repeat(1 << 20), album: 'Huge' });
    await waitFor(async () => /The track's details the phone sent were ignored: they are larger than 64 KB\./.test(await logText(page)), 'the huge track to be refused', 15000);
    await phone.sendCover(Buffer.from('<html><script>alert(3)</script></html>'));
    await waitFor(async () => /The cover art the phone sent was ignored: it is not a JPEG image\./.test(await logText(page)), 'the cover that is no image to be refused', 15000);
    await sleep(1000);
    assert.deepEqual(await shownFacts(page), shownBefore);
    await expectShownCover(page, cover);
    const log = await logText(page);
    const refusals = log.split('\n').filter((line) => /(was|were) ignored/.test(line));
    assert.equal(refusals.length, 2, `one log line each: ${refusals.join(' / ').slice(0, 500)}`);

    await phone.stopSound();
    await phone.endMusic();
    await page.waitForSelector('.now-playing', { state: 'detached', timeout: 10000 });
  }).finally(() => phone?.stopSound());
  await page.close();
});
