// The simulated iPhone in the end-to-end tests: which real UxPlay releases
// it mirrors through, the test media, and a watch on the page's decoder
// that takes a digest of every decoded picture and notes every picture
// painted, the same in Chromium and in the WebKitGTK window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import { root, startHost, waitFor, childrenOf, launchChromium, logText } from './support.mjs';
import { MirrorSender } from '../support/airplay_sender/sender.mjs';
import { findReceiver } from '../support/airplay_sender/discover.mjs';
import { makeH264, readAccessUnits, pictureDigests } from '../support/airplay_sender/media.mjs';
import { withPaintWatch } from '../support/paint_watch.mjs';

export { MirrorSender, findReceiver };

const chrootUxplay = path.join(root, 'tests', 'support', 'chroot_uxplay.sh');

/** The cached root of a Debian suite with its UxPlay, made on first use. */
export function debianRoot(suite) {
  const out = execFileSync('bash', [path.join(root, 'tests', 'support', 'debian_root.sh'), suite], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return out.trim().split('\n').pop();
}

const sink = String.raw`rtpstreampay ! tcpclientsink host=127\.0\.0\.1 port=(\d+) sync=false`;

// From 1.73 the sound comes to us too (for recordings) and still plays here;
// from 1.72 a phone's music goes to a folder of the run's own.
const rtpCommand = new RegExp(
  String.raw`^\S+ -n Vistrel -nh -vrtp config-interval=-1 mtu=60000 ! ${sink} -artp pt=96 ! tee name=t ! queue ! ${sink} t\. ! queue ! rtpL16depay ! audioconvert ! audioresample ! autoaudiosink sync=false -md (\S+/music-[0-9a-f]{16})/track\.txt -ca \3/cover\.jpg$`,
);

/**
 * The UxPlay the application brings (build/uxplay/uxplay, built from the
 * pinned release and its patches), which the host runs when nothing else is
 * named.
 */
export const ownUxplay = {
  name: "Vistrel's own UxPlay 1.73.6",
  version: '1.73.6',
  own: true,
  uxplay: () => ({}),
  banner: /^UxPlay 1\.73\.6: /m,
  command: rtpCommand,
};

/**
 * The UxPlay releases people's distributions have: Debian 12's own package,
 * and Debian 13's and unstable's exactly as Debian builds them, each run
 * from a minimal root of its release through tests/support/chroot_uxplay.sh.
 * The host runs one of them only when VISTREL_UXPLAY names it.
 */
export const distributionReleases = [
  {
    name: "Debian 12's UxPlay 1.62",
    version: '1.62',
    uxplay: () => ({ VISTREL_UXPLAY: '/usr/bin/uxplay' }),
    banner: /^UxPlay 1\.62: /m,
    command: new RegExp(String.raw`^\S+ -n Vistrel -nh -vd rtph264pay config-interval=-1 mtu=60000 ! ${sink} fakesrc num-buffers=0 -vs fakesink$`),
  },
  {
    name: "Debian 13's UxPlay 1.71.1",
    version: '1.71.1',
    uxplay: () => ({ VISTREL_UXPLAY: chrootUxplay, VISTREL_UXPLAY_ROOT: debianRoot('trixie') }),
    banner: /^UxPlay 1\.71: /m,
    command: new RegExp(String.raw`^\S+ -n Vistrel -nh -vd rtph264pay config-interval=-1 mtu=60000 ! ${sink} fakesrc num-buffers=0 -vs fakesink$`),
  },
  {
    name: "Debian unstable's UxPlay 1.73.7",
    version: '1.73.7',
    uxplay: () => ({ VISTREL_UXPLAY: chrootUxplay, VISTREL_UXPLAY_ROOT: debianRoot('sid') }),
    banner: /^UxPlay 1\.73\.7: /m,
    command: rtpCommand,
  },
];

/**
 * The application's own UxPlay as scripts/test-debian13.sh builds it in its
 * Debian 13 root (against trixie's GStreamer, OpenSSL and libplist), run in
 * that root. Present only when that script runs the phone tests
 * (VISTREL_DEBIAN13_ROOT names the root).
 */
export const ownUxplayOnDebian13 = process.env.VISTREL_DEBIAN13_ROOT
  ? {
    ...ownUxplay,
    name: "Vistrel's own UxPlay 1.73.6 built on Debian 13",
    own: false,
    uxplay: () => ({
      VISTREL_UXPLAY: chrootUxplay,
      VISTREL_UXPLAY_ROOT: process.env.VISTREL_DEBIAN13_ROOT,
      VISTREL_UXPLAY_IN_ROOT: '/work/build/uxplay/uxplay',
    }),
  }
  : null;

/**
 * The releases the simulated phone mirrors through, where they differ:
 * 1.62 (the decoder branch, a fixed key in its record, the connection kept
 * open on a vanished phone), 1.71.1 (-pin, the same branch) and the
 * application's own (-vrtp, the code as a password, the sound handed over),
 * which stands for unstable's 1.73.7 as well: the same release line.
 */
export const releases = [distributionReleases[0], distributionReleases[1], ownUxplay];

/**
 * 300 pictures of 1280x720 at 30 per second, as a phone's screen might move.
 * The last picture is a key frame (300 = 13 x 23 + 1): a page that falls
 * behind skips to the next key frame on purpose, and one skip late in the
 * stream must still reach the end, not leave the last pictures undecoded.
 * The 60-picture media only needs to go live.
 */
export function phoneMedia({ slices = 1, frames = 300 } = {}) {
  const keyInterval = frames === 300 ? 23 : 60;
  const file = makeH264({ width: 1280, height: 720, fps: 30, frames, pattern: 'ball', slices, keyInterval });
  const units = readAccessUnits(file);
  if (frames === 300) assert.ok(units[units.length - 1].key, 'the test media must end on a key frame');
  return { file, units, digests: pictureDigests(file) };
}

/**
 * Runs in the page (before its decoder is made): wraps VideoDecoder so that
 * every decoded picture is copied out (`copyTo`, planes packed as FFmpeg's
 * yuv420p) and its SHA-256 noted in order, and counts the distinct pictures
 * painted onto a canvas. Self-contained but for `watchPaintsInPage`: it is
 * passed to the browser as text (`WATCH_PICTURES`).
 */
export function watchPicturesInPage() {
  if (window.__pictures) return;
  // byDecoder: each decoder's pictures (indices into digests); paintsByTile:
  // paints counted by the receiver of the tile whose canvas took them.
  const state = {
    digests: [], formats: [], painted: 0, unpainted: [], outputAt: [], paints: [], errors: [], pending: 0, decoders: 0,
    byDecoder: [], paintsByTile: {},
  };
  const indexOf = new WeakMap();
  // The watch's own copies of the pictures, which are not paints.
  const own = new WeakSet();
  window.__pictures = state;
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
  // I420 as it is; NV12's interleaved chroma planes taken apart.
  const asI420 = (bytes, format, width, height) => {
    if (format === 'I420') return bytes;
    if (format !== 'NV12') throw new Error(`unexpected picture format ${format}`);
    const luma = width * height;
    const quarter = (width / 2) * (height / 2);
    const out = new Uint8Array(luma + 2 * quarter);
    out.set(bytes.subarray(0, luma));
    for (let i = 0; i < quarter; i++) {
      out[luma + i] = bytes[luma + 2 * i];
      out[luma + quarter + i] = bytes[luma + 2 * i + 1];
    }
    return out;
  };
  const Original = window.VideoDecoder;
  window.VideoDecoder = class extends Original {
    constructor(init) {
      const decoder = state.byDecoder.length;
      state.byDecoder.push([]);
      super({
        ...init,
        output: (frame) => {
          const index = state.digests.length;
          state.digests.push(null);
          state.byDecoder[decoder].push(index);
          state.pending += 1;
          const copy = frame.clone();
          own.add(copy);
          indexOf.set(frame, index);
          state.outputAt.push(performance.now());
          state.unpainted.push(index);
          init.output(frame);
          const { format } = copy;
          const { width, height } = copy.visibleRect;
          const buffer = new Uint8Array(copy.allocationSize());
          copy.copyTo(buffer)
            .then(() => crypto.subtle.digest('SHA-256', asI420(buffer, format, width, height)))
            .then((digest) => { state.digests[index] = hex(digest); })
            .catch((error) => state.errors.push(String(error)))
            .finally(() => {
              copy.close();
              state.pending -= 1;
            });
          if (!state.formats.includes(format)) state.formats.push(format);
        },
      });
      state.decoders += 1;
    }
  };
  const seen = new WeakSet();
  watchPaintsInPage(
    (frame, context, started) => {
      // When each paint began and ended (a copy, then a conversion, takes a while).
      state.paints.push([started, performance.now()]);
      const tile = context?.canvas?.closest?.('[data-receiver]')?.dataset.receiver;
      if (tile !== undefined) state.paintsByTile[tile] = (state.paintsByTile[tile] ?? 0) + 1;
      if (seen.has(frame)) return;
      seen.add(frame);
      state.painted += 1;
      state.unpainted = state.unpainted.filter((i) => i !== indexOf.get(frame));
    },
    (frame) => own.has(frame),
  );
}

/** The picture watch as page script text (it needs the paint watch beside it). */
export const WATCH_PICTURES = withPaintWatch(watchPicturesInPage);

/**
 * Runs in the page: what the watch has noted, once every digest is done
 * and the newest picture painted.
 * The answer is a copy: WebKit's driver reads a returned value some time
 * after the script hands it over, and a picture decoded in between would
 * otherwise show up in the live array, its digest not taken yet, beside
 * a `pending` count from before it.
 */
export async function picturesInPage() {
  const state = window.__pictures;
  const pause = () => new Promise((resolve) => setTimeout(resolve, 25));
  for (let i = 0; i < 200 && state.pending > 0; i++) await pause();
  // The newest picture's paint may still be under way (a copy, then the next
  // display refresh): give it that time too.
  for (let i = 0; i < 40 && state.unpainted.includes(state.digests.length - 1); i++) await pause();
  return structuredClone({
    digests: state.digests, formats: state.formats, painted: state.painted, unpainted: state.unpainted, outputAt: state.outputAt, paints: state.paints,
    errors: state.errors, pending: state.pending, decoders: state.decoders,
    byDecoder: state.byDecoder, paintsByTile: state.paintsByTile,
  });
}

/** Runs in the page: forgets what the watch has noted so far. */
export function resetPicturesInPage() {
  const state = window.__pictures;
  state.digests = [];
  state.painted = 0;
  state.unpainted = [];
  state.outputAt = [];
  state.paints = [];
  state.errors = [];
  state.decoders = 0;
  state.byDecoder = state.byDecoder.map(() => []);
  state.paintsByTile = {};
}

/**
 * Compares the page's decoded pictures with the source's, in order; the
 * result names the first difference.
 */
export function comparePictures(decoded, source) {
  const mismatches = [];
  const count = Math.max(decoded.length, source.length);
  for (let i = 0; i < count; i++) if (decoded[i] !== source[i]) mismatches.push(i);
  return {
    decoded: decoded.length,
    exact: decoded.filter((digest, i) => digest === source[i]).length,
    firstMismatch: mismatches[0],
  };
}

/**
 * Lines the page's decoded pictures up with the source's, in order. A page
 * whose decoder falls behind on a busy machine skips on purpose to the next
 * key frame (and says so in its statistics); so a run of source pictures
 * may be missing, but only one that ends just before a key frame. Answers
 * the skipped runs, the source index of the last picture decoded, and the
 * first decoded picture that fits nowhere.
 */
export function alignPictures(decoded, media) {
  const source = media.digests;
  const keys = media.units.map((unit, index) => (unit.key ? index : -1)).filter((index) => index >= 0);
  const skipped = [];
  let next = 0;
  for (let j = 0; j < decoded.length; j++) {
    if (decoded[j] === source[next]) {
      next += 1;
      continue;
    }
    const key = keys.find((index) => index > next && source[index] === decoded[j]);
    if (key === undefined) return { skipped, last: next - 1, mismatch: j };
    skipped.push([next, key - 1]);
    next = key + 1;
  }
  return { skipped, last: next - 1, mismatch: undefined };
}

/** Whether the page has decoded the source's last picture and taken every digest. */
export function reachedEnd(seen, media) {
  return seen.pending === 0 && alignPictures(seen.digests, media).last === media.digests.length - 1;
}

/**
 * Checks what the page's watch noted against the source: every picture
 * decoded (but for a catch-up skip to a key frame, which a busy machine
 * may need, up to half the stream), each equal to the source's, and painted.
 */
export function expectedPictures(seen, media) {
  assert.deepEqual(seen.errors, []);
  const aligned = alignPictures(seen.digests, media);
  // What a wrong picture is instead tells a repeat or a swap from damage.
  const wrong = aligned.mismatch;
  const instead = wrong === undefined ? '' : media.digests.indexOf(seen.digests[wrong]);
  assert.equal(wrong, undefined,
    `decoded picture ${wrong} is ${instead < 0 ? 'no picture of the source' : `the source's picture ${instead}`}, out of order`);
  assert.equal(aligned.last, media.digests.length - 1, `the last picture decoded is the source's ${aligned.last}`);
  const missing = aligned.skipped.reduce((sum, [from, to]) => sum + to - from + 1, 0);
  if (missing > 0) console.log(`the page caught up by skipping pictures ${aligned.skipped.map(([from, to]) => `${from}-${to}`).join(', ')}`);
  assert.ok(missing <= media.digests.length / 2, `${missing} of ${media.digests.length} pictures skipped`);
  // A picture that a newer one follows within the same display refresh is
  // never seen on any screen; the page paints the newer one only (UxPlay
  // 1.73 hands over the first few pictures of a session in a burst). The
  // same holds for one decoded while a paint was under way, that a newer
  // one followed before the refresh after that paint.
  const refresh = 1000 / 60;
  const replaced = (i) => {
    const [at, next] = [seen.outputAt[i], seen.outputAt[i + 1]];
    if (next - at < refresh) return true;
    const under = seen.paints.find(([started, ended]) => started <= at && at <= ended);
    return under !== undefined && next - under[1] < refresh;
  };
  const unseen = seen.unpainted.filter((i) => !replaced(i));
  const gaps = seen.outputAt.slice(1, 12).map((at, i) => Math.round(at - seen.outputAt[i]));
  const paintTimes = seen.paints.slice(0, 10).map(([started, ended]) => Math.round(ended - started));
  assert.deepEqual(unseen, [], `pictures decoded but never painted (ms between the first outputs: ${gaps}; the first paints took ${paintTimes} ms)`);
}

/**
 * The phone finds the receiver named `name` through Avahi and mirrors up to
 * the first picture; `password` is what its user typed when iOS asked for
 * one. (The record's `pk` is not checked against pair-setup's
 * key: UxPlay 1.62 advertises a fixed value there, not its pairing key.)
 */
export async function phoneConnects(name, { width = 1280, height = 720, version, password, phoneName } = {}) {
  const record = await findReceiver(name);
  const phone = await MirrorSender.connect({
    host: record.host, port: record.port, hashWithoutPairing: version === '1.62', password, name: phoneName,
  });
  phone.advertised = record;
  try {
    await phone.startMirroring({ width, height });
  } catch (error) {
    phone.close();
    throw error;
  }
  return phone;
}

/**
 * Mirrors `media` from a new phone (given `password` when asked for the
 * code); answers the phone (still connected).
 */
export async function mirror(page, name, release, media, { password } = {}) {
  await page.evaluate(resetPicturesInPage);
  const phone = await phoneConnects(name, { version: release.version, password });
  await phone.sendAccessUnits(media.units, { fps: 30 });
  return phone;
}

/** Every picture decoded, equal to the source's, and painted. */
export async function expectExactPictures(page, media) {
  const seen = await waitFor(async () => {
    const got = await page.evaluate(picturesInPage);
    return reachedEnd(got, media) ? got : null;
  }, 'every picture to be decoded', 15000).catch(async (error) => {
    const got = await page.evaluate(picturesInPage);
    throw new Error(`${error.message}: ${got.digests.length} of ${media.digests.length} decoded`);
  });
  expectedPictures(seen, media);
  return seen;
}

/** Runs `steps`; a failure carries the last lines of the receiver's log. */
export async function withLogOnFailure(page, steps) {
  try {
    await steps();
  } catch (error) {
    const log = await logText(page).catch((failure) => `(log unreadable: ${failure.message})`);
    error.message += `\nthe log's last lines:\n${log.split('\n').slice(-30).join('\n')}`;
    throw error;
  }
}

/**
 * A phone (given `password` when the receiver asks for a code) mirrors
 * `media` to the receiver named `name` until the page is live, then ends its
 * session, and the page goes back to waiting.
 */
export async function mirrorsAndLeaves(page, name, media, { version, password } = {}) {
  const phone = await phoneConnects(name, { version, password });
  await phone.sendAccessUnits(media.units, { fps: 30 });
  await page.waitForSelector('.pill.live', { timeout: 15000 });
  await phone.teardown();
  await page.waitForSelector('.pill.waiting', { timeout: 10000 });
}

/**
 * A host running `release`'s UxPlay with its page open in `browser`, the
 * watch on its pictures set, and the receiver named `name` (sound and code
 * switches as given, `env` added to the host's environment) started and
 * waiting. The caller stops the host.
 */
async function startedReceiver(browser, release, name, options = {}) {
  const host = await startHost({ env: { ...release.uxplay(), ...options.env } });
  const page = await receiverPage(browser, host, name, options);
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.waiting', { timeout: 30000 });
  return { host, page };
}

/**
 * One Chromium for a test file's phone sessions, closed after its tests
 * with every host started through `startedReceiver`.
 */
export function phoneTests() {
  const browser = launchChromium();
  const hosts = [];
  after(async () => {
    await (await browser).close();
    for (const host of hosts) await host.stop();
  });
  return {
    /** A host with `release`'s UxPlay, its page open and the receiver named `name` started. */
    async startedReceiver(release, name, options) {
      const started = await startedReceiver(await browser, release, name, options);
      hosts.push(started.host);
      return started;
    },
  };
}

// What the host logs when it starts a crashed UxPlay again.
export const restartLine = 'UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.';

/**
 * `host`'s page open in `browser`, the watch on its pictures set, and the
 * receiver named `name` with the sound and code switches as given, stored
 * and not started.
 */
export async function receiverPage(browser, host, name, { sound = true, requireCode = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  await page.evaluate(WATCH_PICTURES);
  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
  await page.locator('#device-name').fill(name);
  if (!sound) await page.getByRole('switch', { name: 'Play sound' }).click();
  if (requireCode) await page.getByRole('switch', { name: 'Ask for a code' }).check();
  await waitFor(async () => {
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('vistrel.options'))) ?? '{}');
    return stored.name === name && stored.audio === sound && (stored.requireCode ?? false) === requireCode;
  }, 'the options to be stored');
  return page;
}

/**
 * The UxPlays the host runs (its children, UxPlay itself after the chroot
 * wrapper's execs), one per receiver.
 */
export function uxplaysOf(host) {
  return childrenOf(host.child.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'uxplay';
    } catch {
      return false;
    }
  });
}

/** The UxPlay the host runs, or undefined. */
export function uxplayOf(host) {
  return uxplaysOf(host)[0];
}

/** The TCP ports process `pid` listens on. */
export function listeningPorts(pid) {
  const out = execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' });
  return out.split('\n').filter((line) => line.includes(`pid=${pid},`)).map((line) => Number(line.trim().split(/\s+/)[3].split(':').pop()));
}

/**
 * The control port Avahi advertises under `name` once it is the running
 * UxPlay's (right after a crash the dead one's record may linger).
 */
export async function advertisedPort(host, name) {
  return waitFor(async () => {
    const pid = uxplayOf(host);
    const { port } = await findReceiver(name);
    return pid && listeningPorts(pid).includes(port) ? port : null;
  }, `the running UxPlay to be advertised as "${name}"`, 15000);
}
