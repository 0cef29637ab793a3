// A phone playing music without mirroring, in browser mode (Chromium),
// through the application's own UxPlay: the Now playing view shows exactly
// what the phone sent (the title, artist and album as text, the cover's
// pixels as FFmpeg decodes the JPEG), the progress moves, the next track
// replaces the first and the phone's end returns to waiting; the desktop's
// player (MPRIS, read with playerctl on a session bus of the test's own)
// says the same; hostile facts change nothing but the log.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { logText, scratchDir, waitFor } from './support.mjs';
import { MirrorSender, findReceiver, ownUxplay, phoneTests, withLogOnFailure } from './phone.mjs';

const { startedReceiver } = phoneTests();
const PHONE = "Anna's iPhone";
const SAMPLE_RATE = 44100;

/** A session bus of the test's own: its address; it ends with the test run. */
async function privateSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
  after(() => daemon.kill());
  let printed = '';
  for await (const chunk of daemon.stdout) {
    printed += chunk;
    if (printed.includes('\n')) break;
  }
  return printed.split('\n')[0];
}

/** What `playerctl` prints for the Vistrel player on the bus at `address`. */
function playerctl(address, ...args) {
  try {
    return execFileSync('playerctl', ['--player=vistrel', ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
    }).trim();
  } catch (error) {
    return `${error.stdout ?? ''}${error.stderr ?? ''}`.trim();
  }
}

/** A JPEG cover made by FFmpeg from `source` (a lavfi pattern) and its pixels as FFmpeg decodes it. */
function makeCover(source) {
  const file = path.join(scratchDir('vistrel-cover-'), 'cover.jpg');
  // Full chroma, so that no two decoders' upsampling differ.
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `${source}=size=96x96:rate=1`, '-frames:v', '1',
    '-pix_fmt', 'yuvj444p', '-q:v', '2', file]);
  const rgba = execFileSync('ffmpeg', ['-loglevel', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
  return { bytes: readFileSync(file), rgba, width: 96, height: 96 };
}

/** The cover the page shows, as it draws it: its size and RGBA pixels, or null. */
function shownCoverInPage() {
  const image = document.querySelector('.now-playing-cover');
  if (!image || !image.complete || !image.naturalWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  return { src: image.src, width: canvas.width, height: canvas.height, data: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
}

/** The page shows `cover`'s pixels (decoders may differ by a step or two per channel). */
async function expectShownCover(page, cover) {
  const shown = await waitFor(async () => {
    const got = await page.evaluate(shownCoverInPage);
    if (!got || got.width !== cover.width || got.height !== cover.height) return null;
    let total = 0;
    let most = 0;
    for (let i = 0; i < got.data.length; i++) {
      const difference = Math.abs(got.data[i] - cover.rgba[i]);
      total += difference;
      most = Math.max(most, difference);
    }
    return { ...got, mean: total / got.data.length, most };
  }, 'the cover to be shown', 15000);
  assert.ok(shown.mean < 1.5 && shown.most <= 8, `the shown cover differs: mean ${shown.mean.toFixed(2)}, at most ${shown.most}`);
  return shown;
}

const nowPlayingText = (page, part) => page.locator(`.now-playing-${part}`).innerText();

/** A phone that found the receiver `name` and plays music to it (sound running until `stop()`). */
async function musicPhone(name) {
  const record = await findReceiver(name);
  const phone = await MirrorSender.connect({ host: record.host, port: record.port, name: PHONE });
  await phone.startMusic({ volume: -15 });
  let stopped = false;
  // UxPlay takes a track's facts in on its sound's thread: the sound must flow.
  const sound = (async () => {
    while (!stopped) await phone.sendAudio(1);
  })();
  phone.stopSound = async () => {
    stopped = true;
    await sound;
  };
  return phone;
}

/** A new track from `phone`: its facts, cover and length, starting where its sound is now. */
async function sendTrack(phone, facts, cover, seconds) {
  const start = phone.audioRtpNow;
  await phone.sendTrack(facts);
  if (cover) await phone.sendCover(cover.bytes);
  await phone.sendProgress({ start, current: start, end: (start + seconds * SAMPLE_RATE) >>> 0 });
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
    await sendTrack(phone, { title: 'Songs <b>of</b> Sky', artist: 'Zoë & Ørjan', album: 'Nights' }, first, 200);

    await waitFor(async () => (await page.locator('.now-playing-title').count()) === 1 && (await nowPlayingText(page, 'title')) === 'Songs <b>of</b> Sky', 'the track to be shown', 15000);
    assert.equal(await nowPlayingText(page, 'artist'), 'Zoë & Ørjan');
    assert.equal(await nowPlayingText(page, 'album'), 'Nights');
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
    await sendTrack(phone, { title: 'Second Song', artist: 'Other', album: 'Later' }, second, 90);
    await waitFor(async () => (await nowPlayingText(page, 'title')) === 'Second Song', 'the second track to be shown', 15000);
    assert.equal(await nowPlayingText(page, 'artist'), 'Other');
    assert.equal(await nowPlayingText(page, 'album'), 'Later');
    await expectShownCover(page, second);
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

test('hostile facts (markup, a megabyte of text, a cover that is no image) change nothing but the log', async () => {
  const name = `Music Hostile ${process.pid}`;
  const { page } = await startedReceiver(ownUxplay, name);
  const cover = makeCover('testsrc');

  let phone = null;
  await withLogOnFailure(page, async () => {
    phone = await musicPhone(name);
    await sendTrack(phone, { title: '<img src=x onerror=alert(1)>', artist: '<script>alert(2)</script>', album: '&amp; &lt;' }, cover, 60);
    await waitFor(async () => (await page.locator('.now-playing-title').count()) === 1 && (await nowPlayingText(page, 'title')) === '<img src=x onerror=alert(1)>', 'the track to be shown', 15000);
    assert.equal(await nowPlayingText(page, 'artist'), '<script>alert(2)</script>');
    assert.equal(await nowPlayingText(page, 'album'), '&amp; &lt;');
    assert.equal(await page.locator('.now-playing img:not(.now-playing-cover), .now-playing script').count(), 0, 'text became markup');
    await expectShownCover(page, cover);

    const shownText = async () => ({
      title: await nowPlayingText(page, 'title'), artist: await nowPlayingText(page, 'artist'), album: await nowPlayingText(page, 'album'),
    });
    const shownBefore = await shownText();
    await phone.sendTrack({ title: 'x'.repeat(1 << 20), artist: 'y'.repeat(1 << 20), album: 'Huge' });
    await waitFor(async () => /The track's details the phone sent were ignored: they are larger than 64 KB\./.test(await logText(page)), 'the huge track to be refused', 15000);
    await phone.sendCover(Buffer.from('<html><script>alert(3)</script></html>'));
    await waitFor(async () => /The cover art the phone sent was ignored: it is not a JPEG image\./.test(await logText(page)), 'the cover that is no image to be refused', 15000);
    await sleep(1000);
    assert.deepEqual(await shownText(), shownBefore);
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
