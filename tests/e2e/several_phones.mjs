// Several simulated phones at once through the receiver's own UxPlay: each
// phone's own pictures (the ball on a background of its own colour), its own
// tone, and the checks the page's tiles must pass, the same in Chromium and
// in the WebKitGTK window (each reached through an `engine`: a Playwright
// page or a WebDriver session of the window).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { By } from 'selenium-webdriver';
import { waitFor } from './support.mjs';
import { alignPictures, phoneConnects, picturesInPage, resetPicturesInPage, uxplaysOf } from './phone.mjs';
import { makeH264, readAccessUnits, pictureDigests } from '../support/airplay_sender/media.mjs';

// Each phone's background (videotestsrc's ARGB) and how the page shows it.
export const PHONE_COLOURS = [
  { argb: 0xff2050d0, rgb: [32, 80, 208] },
  { argb: 0xffd03020, rgb: [208, 48, 32] },
  { argb: 0xff20b040, rgb: [32, 176, 64] },
  { argb: 0xffd0b020, rgb: [208, 176, 32] },
];
export const PHONE_NAMES = ['Anna’s iPhone', 'Ben’s iPhone', 'Cleo’s iPad', 'Dev’s iPhone'];
export const PHONE_TONES = [440, 880, 660, 550];

/** Phone `index`'s pictures: `frames` at 1280x720, 30 a second, a key frame every 23. */
export function phoneMediaOf(index, { frames = 300 } = {}) {
  const file = makeH264({
    frames, keyInterval: 23,
    source: `videotestsrc pattern=ball background-color=${PHONE_COLOURS[index].argb} num-buffers=${frames}`,
  });
  return { file, units: readAccessUnits(file), digests: pictureDigests(file) };
}

/** The receiver names a start of `count` advertises from `name`. */
export const receiverNames = (name, count) =>
  Array.from({ length: count }, (_, i) => (i === 0 ? name : `${name} ${i + 1}`));

/** A Playwright page as an engine. */
export function chromiumEngine(page) {
  return {
    page,
    run: (expression) => page.evaluate(expression),
    click: (selector) => page.click(selector),
    key: (key) => page.keyboard.press(key),
    text: (selector) => page.locator(selector).first().innerText(),
  };
}

/** A WebDriver session of the window as an engine. */
export function windowEngine(driver) {
  return {
    driver,
    run: (expression) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; Promise.resolve(${expression}).then(done, (e) => done({ error: String(e) }));`,
      ),
    click: async (selector) => (await driver.findElement(By.css(selector))).click(),
    key: (key) => driver.actions().sendKeys(key === 'Escape' ? '\uE00C' : key).perform(),
    text: (selector) => driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? ''`),
  };
}

/** The page's tiles: receiver, label, spotlight, shown, and the colours near the picture's corners. */
export function tilesInPage() {
  return [...document.querySelectorAll('.tile')].map((tile) => {
    const canvas = tile.querySelector('canvas');
    // Near each corner of the picture: the moving ball covers one at most.
    let corners = [];
    if (canvas && canvas.width > 8 && canvas.height > 8) {
      const context = canvas.getContext('2d');
      corners = [[0.1, 0.1], [0.9, 0.1], [0.1, 0.9], [0.9, 0.9]].map(([x, y]) => {
        const [r, g, b] = context.getImageData(Math.floor(canvas.width * x), Math.floor(canvas.height * y), 1, 1).data;
        return [r, g, b];
      });
    }
    const box = tile.getBoundingClientRect();
    return {
      receiver: Number(tile.dataset.receiver),
      label: tile.querySelector('.tile-label')?.textContent ?? null,
      spotlight: tile.classList.contains('spotlight'),
      shown: box.width > 0 && box.height > 0 && getComputedStyle(tile).visibility !== 'hidden',
      box: [Math.round(box.x), Math.round(box.y), Math.round(box.width), Math.round(box.height)],
      corners,
    };
  });
}

export const tiles = (engine) => engine.run(`(${tilesInPage})()`);

/**
 * Waits (the page draws a key's or click's change at its next render) until
 * `pick` of the tiles deep-equals `expected`; fails with what they were.
 */
export async function expectTiles(engine, pick, expected, what) {
  let last;
  await waitFor(async () => {
    last = (await tiles(engine)).map(pick);
    return JSON.stringify(last) === JSON.stringify(expected);
  }, what, 5000).catch(() => {
    assert.deepEqual(last, expected, what);
  });
}
export const pictures = (engine) => engine.run(`(${picturesInPage})()`);
export const resetPictures = (engine) => engine.run(`(${resetPicturesInPage})()`);

const near = (a, b) => a.every((value, i) => Math.abs(value - b[i]) < 40);

/** Which phone's media a decoder's pictures are (by their digests), or -1. */
export function mediaOfDecoder(seen, decoder, medias) {
  const digests = seen.byDecoder[decoder].map((index) => seen.digests[index]).filter(Boolean);
  if (digests.length === 0) return -1;
  return medias.findIndex((media) => media.digests.includes(digests[0]));
}

/**
 * Waits until each phone's pictures have all been decoded by one decoder
 * of the page; then checks that decoder's pictures are exactly that phone's,
 * in order (a catch-up skip to a key frame allowed unless `noSkips`), and
 * that each tile shows its own phone. `phones[i]` mirrored `medias[i]` to
 * receiver `receivers[i]`. Answers the decoders' pictures by phone.
 */
export async function expectEveryPhoneExact(engine, medias, receivers, { noSkips = false, timeout = 30000 } = {}) {
  const byPhone = (seen) =>
    medias.map((media, phone) => {
      for (let decoder = 0; decoder < seen.byDecoder.length; decoder++) {
        if (mediaOfDecoder(seen, decoder, medias) !== phone) continue;
        const digests = seen.byDecoder[decoder].map((index) => seen.digests[index]);
        if (digests.length > 0) return { decoder, digests };
      }
      return { decoder: -1, digests: [] };
    });
  const ended = (seen) =>
    seen.pending === 0 &&
    byPhone(seen).every(({ digests }, phone) => alignPictures(digests, medias[phone]).last === medias[phone].digests.length - 1);
  let seen;
  try {
    seen = await waitFor(async () => {
      const got = await pictures(engine);
      return ended(got) ? got : null;
    }, 'every phone\'s pictures to be decoded', timeout);
  } catch (error) {
    const got = await pictures(engine);
    const counts = byPhone(got).map(({ digests }) => digests.length);
    throw new Error(`${error.message}: decoded ${counts.join(', ')} of ${medias.map((m) => m.digests.length).join(', ')}`);
  }
  assert.deepEqual(seen.errors, []);
  const found = byPhone(seen);
  assert.equal(new Set(found.map(({ decoder }) => decoder)).size, medias.length, 'two phones in one decoder');
  for (const [phone, { digests }] of found.entries()) {
    const aligned = alignPictures(digests, medias[phone]);
    assert.equal(aligned.mismatch, undefined, `phone ${phone + 1}: decoded picture ${aligned.mismatch} is not its own, in order`);
    const missing = aligned.skipped.reduce((sum, [from, to]) => sum + to - from + 1, 0);
    if (noSkips) assert.equal(missing, 0, `phone ${phone + 1} lost pictures ${JSON.stringify(aligned.skipped)}`);
    else assert.ok(missing <= medias[phone].digests.length / 2, `phone ${phone + 1}: ${missing} pictures skipped`);
  }
  const shown = await tiles(engine);
  for (const [phone, receiver] of receivers.entries()) {
    const tile = shown.find((candidate) => candidate.receiver === receiver);
    assert.ok(tile, `no tile for receiver ${receiver}`);
    assert.ok(tile.corners.filter((colour) => near(colour, PHONE_COLOURS[phone].rgb)).length >= 3,
      `receiver ${receiver}'s tile shows ${JSON.stringify(tile.corners)}, not phone ${phone + 1}'s ${PHONE_COLOURS[phone].rgb}`);
    assert.ok((seen.paintsByTile[receiver] ?? 0) > 0, `nothing was painted in receiver ${receiver}'s tile`);
  }
  return found;
}

/**
 * Phones named PHONE_NAMES connect to `names` (receivers), each to its own,
 * one after the other: the first connected is the one heard without a spotlight.
 */
export async function phonesConnect(names, { width = 1280, height = 720 } = {}) {
  const phones = [];
  for (const [i, name] of names.entries()) phones.push(await phoneConnects(name, { width, height, phoneName: PHONE_NAMES[i] }));
  return phones;
}

/** Each phone sends its media at 30 a second, all at the same time. */
export const sendAll = (phones, medias) =>
  Promise.all(phones.map((phone, i) => phone.sendAccessUnits(medias[i].units, { fps: 30 })));

/** The UxPlay that serves receiver `receiverName` of `host`, by its -n argument. */
export function uxplayServing(host, receiverName) {
  return uxplaysOf(host).find((pid) => {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      return args[args.indexOf('-n') + 1] === receiverName;
    } catch {
      return false;
    }
  });
}

/**
 * Runs in the page before the receiver starts: every AudioWorkletNode the
 * page plays through is also fed to an analyser of ours, whose samples tell
 * the frequency the page plays (`window.__playedTone()`: Hz, or 0 in silence).
 */
export function watchPlayedSoundInPage() {
  if (window.__playedTone) return;
  const analysers = [];
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (destination, ...rest) {
    const result = connect.call(this, destination, ...rest);
    if (typeof AudioWorkletNode === 'function' && this instanceof AudioWorkletNode && !analysers.some((a) => a.source === this)) {
      const analyser = this.context.createAnalyser();
      analyser.fftSize = 8192;
      connect.call(this, analyser);
      analysers.push({ source: this, analyser });
    }
    return result;
  };
  window.__playedTone = () => {
    const last = analysers[analysers.length - 1];
    if (!last) return 0;
    const { analyser } = last;
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    let crossings = 0;
    let loudest = 0;
    for (let i = 1; i < samples.length; i++) {
      loudest = Math.max(loudest, Math.abs(samples[i]));
      if (samples[i - 1] < 0 && samples[i] >= 0) crossings += 1;
    }
    if (loudest < 0.01) return 0;
    return (crossings * analyser.context.sampleRate) / samples.length;
  };
}

/** Waits until the page plays a tone within 5% of `hz`. */
export async function expectPlayedTone(engine, hz, what) {
  let last = 0;
  await waitFor(async () => {
    last = await engine.run('window.__playedTone()');
    return Math.abs(last - hz) < hz * 0.05;
  }, `${what}: the page to play ${hz} Hz`, 10000).catch((error) => {
    throw new Error(`${error.message} (it plays ${Math.round(last)} Hz)`);
  });
}
