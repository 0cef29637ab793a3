// Phone to screen: how late the mirrored picture reaches the screen, in the
// Vistrel window beside UxPlay's own window (and Chromium in browser mode),
// all through Debian's UxPlay on the same X display, one after the other.
//
// The simulated phone shows grey, and every 2 s a white picture for half a
// second. It notes the wall time at which it hands the first white access
// unit of each to TCP; screen_pixel (screen_pixel.c) notes the wall time of
// the first screen update that shows white at a pixel inside the picture.
// The difference is the phone-to-screen delay of that picture. In the
// Vistrel window and Chromium the page also notes when that picture's chunk
// was made, decoded and drawn, which splits the delay into stages.
//
// With --second-phone, the Vistrel window and Chromium run two receivers
// ("Phones at once": 2) and a second phone mirrors a moving picture of its
// own to the second the whole time: the measured phone's delay beside the
// other's work.
//
//   bash bench/phone_latency.sh [uxplay] [window] [chromium] [--1080p60] [--second-phone]
import { spawn, execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { once } from 'node:events';
import path from 'node:path';
import { root, scratchDir, openDrivenWindow, startHost, launchChromium } from '../tests/e2e/support.mjs';
import { phoneConnects } from '../tests/e2e/phone.mjs';
import { makeH264, readAccessUnits } from '../tests/support/airplay_sender/media.mjs';
import { DRAW_IMAGE_ONLY, withPaintWatch } from '../tests/support/paint_watch.mjs';

const UXPLAY = process.env.VISTREL_BENCH_UXPLAY ?? '/usr/bin/uxplay'; // Debian's
// "UxPlay version 1.62; ..."; the phone derives its key the unpaired way for 1.62.
const UXPLAY_VERSION = execFileSync(UXPLAY, ['-v'], { encoding: 'utf8' }).match(/UxPlay (?:version )?(\d[\d.]*)/)?.[1] ?? 'unknown';
const buildDir = process.env.VISTREL_BUILD_DIR ?? path.join(root, 'build');
const screenPixel = path.join(buildDir, 'bench', 'screen_pixel');
const display = process.env.DISPLAY;

const args = process.argv.slice(2);
const HD = args.includes('--1080p60');
const SECOND_PHONE = args.includes('--second-phone');
const [WIDTH, HEIGHT, FPS, BITRATE] = HD ? [1920, 1080, 60, 12000] : [1280, 720, 30, 6000]; // about 25 kB a picture
const LEAD_IN = 3.5 * FPS; // grey while the receiver brings its first picture up
const GREY_FRAMES = 1.5 * FPS;
const WHITE_FRAMES = 0.5 * FPS;
const KEY_INTERVAL = 2 * FPS;
const ROUNDS = 20;
// Goals beside UxPlay's own window: the median within 8 ms, the p95 within 17 ms.
const GOAL_MEDIAN_MS = 8;
const GOAL_P95_MS = 17;
// What the grey decodes to on screen, and how far a shell's scaling and
// colour conversion may move it.
const GREY = [128, 128, 128];
const GREY_TOLERANCE = 8;

const execFileAsync = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The wall clock minus the phone's (performance.timeOrigin + now()), to a
 * few microseconds: taken where Date.now() turns to the next millisecond.
 * screen_pixel stamps with the wall clock itself.
 */
function clockOffset() {
  const started = Date.now();
  while (Date.now() === started);
  return Date.now() - (performance.timeOrigin + performance.now());
}

/**
 * The phone's stream, WIDTH x HEIGHT at FPS from one x264 run: the upper two
 * thirds grey, then ROUNDS times white for WHITE_FRAMES and grey again; the
 * lower third noise throughout, so that each picture costs about what a
 * phone's does to decode (about 25 kB). Key pictures (every 2 s) fall on
 * grey: each white onset is a P picture, as most of a phone's are.
 */
function media() {
  const grey = 'videotestsrc pattern=solid-color foreground-color=0xff808080';
  const parts = [`${grey} num-buffers=${LEAD_IN} ! c.`];
  const onsets = [];
  let index = LEAD_IN;
  for (let round = 0; round < ROUNDS; round += 1) {
    onsets.push(index);
    parts.push(`videotestsrc pattern=white num-buffers=${WHITE_FRAMES} ! c.`, `${grey} num-buffers=${GREY_FRAMES} ! c.`);
    index += WHITE_FRAMES + GREY_FRAMES;
  }
  const source = [
    `videotestsrc pattern=snow num-buffers=${index} ! video/x-raw,width=${WIDTH},height=${HEIGHT / 3},framerate=${FPS}/1 ! m.sink_1`,
    ...parts,
    `concat name=c ! video/x-raw,width=${WIDTH},height=${HEIGHT},framerate=${FPS}/1 ! m.sink_0`,
    `compositor name=m sink_0::zorder=0 sink_1::zorder=1 sink_1::ypos=${(2 * HEIGHT) / 3}`,
  ].join(' ');
  const file = makeH264({ width: WIDTH, height: HEIGHT, fps: FPS, keyInterval: KEY_INTERVAL, bitrate: BITRATE, source });
  const units = readAccessUnits(file);
  if (units.length !== index) throw new Error(`${file}: ${units.length} access units, expected ${index}`);
  return { units, onsets };
}

/** Top-level windows on the display whose title matches `title`: { id, title, x, y, width, height }. */
function windows(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const found = [];
  for (const line of tree.split('\n')) {
    const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": .*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/);
    if (match && title.test(match[2])) {
      const [, id, name, width, height, x, y] = match;
      found.push({ id, title: name, x: Number(x), y: Number(y), width: Number(width), height: Number(height) });
    }
  }
  return found;
}

/**
 * Waits for the phone's grey on the screen and answers a pixel in the middle
 * of it, inside a window titled `title`.
 */
async function locatePicture(title, ms = 60000) {
  const end = Date.now() + ms;
  let last = '';
  while (Date.now() < end) {
    // Not synchronous: the phone keeps its pace meanwhile.
    last = (await execFileAsync(screenPixel, ['find', ...GREY.map(String), String(GREY_TOLERANCE)])).stdout.trim();
    const [, x, y, width, height] = last.match(/box (\d+) (\d+) (\d+) (\d+)/).map(Number);
    // At least a quarter of the phone's size (an eighth in a tile beside a
    // second phone's): the picture, not a control of the page in a similar grey.
    const least = SECOND_PHONE ? [160, 90] : [320, 180];
    if (width >= least[0] && height >= least[1]) {
      const spot = { x: x + Math.floor(width / 2), y: y + Math.floor(height / 2), box: { x, y, width, height } };
      const inside = windows(title).find((w) =>
        spot.x >= w.x && spot.x < w.x + w.width && spot.y >= w.y && spot.y < w.y + w.height);
      if (!inside) throw new Error(`the grey picture at ${x},${y} ${width}x${height} lies in no window titled ${title}`);
      return { ...spot, window: inside };
    }
    await sleep(200);
  }
  const shot = path.join(buildDir, 'bench', `phone-latency-${title.source.replace(/\W+/g, '')}.png`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'x11grab', '-i', display, '-frames:v', '1', shot]);
  throw new Error(`no grey picture on the screen within ${ms / 1000} s (last look: ${last}; the screen: ${shot})`);
}

/** screen_pixel watching (x, y); `stop()` answers its lines, parsed. */
async function watchPixel({ x, y }) {
  const watcher = spawn(screenPixel, ['watch', String(x), String(y), '600'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  watcher.stdout.on('data', (chunk) => (out += chunk));
  const parse = () => out.split('\n').filter(Boolean).map((line) => {
    const [kind, at, r, g, b] = line.split(' ');
    return { kind, at: Number(at), rgb: [r, g, b].map(Number) };
  });
  for (let tries = 0; tries < 200 && !out.includes('\n'); tries += 1) await sleep(25);
  const ready = parse()[0];
  if (ready?.kind !== 'ready') throw new Error(`screen_pixel did not start: ${out}`);
  return {
    ready,
    async stop() {
      const exited = once(watcher, 'exit');
      watcher.kill('SIGTERM');
      await exited;
      return parse();
    },
  };
}

/**
 * Runs in the page before its decoder is made: notes the wall time
 * (performance.timeOrigin + now(), ms) at which each picture's chunk is
 * made, its decoder output comes, and its first paint begins and has put
 * it on the canvas, by the picture's timestamp (the chunk's and the
 * frame's, µs). Self-contained but for `watchPaintsInPage`: it is passed
 * to the browser as text (`withPaintWatch`).
 */
function stampPicturesInPage() {
  if (window.__stamps) return;
  const stamps = { chunks: [], output: {}, drawn: {}, how: {} };
  window.__stamps = stamps;
  const wall = () => performance.timeOrigin + performance.now();
  // A proxy, not a subclass: decode() gets the engine's own chunk.
  window.EncodedVideoChunk = new Proxy(window.EncodedVideoChunk, {
    construct(target, args) {
      stamps.chunks.push([args[0].timestamp, wall(), args[0].type === 'key']);
      return Reflect.construct(target, args);
    },
  });
  const Decoder = window.VideoDecoder;
  window.VideoDecoder = class extends Decoder {
    constructor(init) {
      super({ ...init, output: (frame) => { stamps.output[frame.timestamp] ??= wall(); init.output(frame); } });
    }
  };
  // Painted: when the paint began (drawImage called, or the picture's copy
  // asked for) and when the picture was on the canvas.
  watchPaintsInPage((frame, _context, started, how) => {
    stamps.drawn[frame.timestamp] ??= [performance.timeOrigin + started, wall()];
    stamps.how[how] = (stamps.how[how] ?? 0) + 1;
  });
}

/** Runs in the page: the stamps, and the wall clock minus the page's as clockOffset() takes it. */
function stampsInPage() {
  const started = Date.now();
  while (Date.now() === started);
  return { ...window.__stamps, offset: Date.now() - (performance.timeOrigin + performance.now()) };
}

const STAGES = [
  'phone send -> page receive',
  'page receive -> decoder output',
  'decoder output -> painted',
  'painted -> on screen',
  '(of output -> painted: the paint itself)',
];

/**
 * The stages of each white onset seen on the screen, from the page's
 * stamps: [[send->receive, receive->output, output->painted,
 * painted->shown, time of the paint itself]].
 * UxPlay passes on the phone's time stamps, from a base of its own, so a
 * chunk's timestamp is its unit's send time plus one offset. That offset
 * is taken from the key pictures: each belongs to the last key unit sent
 * before it came (key units are 2 s apart).
 */
function stages({ seen, sentAt }, { chunks, output, drawn, offset }) {
  const keyUnits = stream.units.map((unit, i) => (unit.key && sentAt[i] !== undefined ? i : -1)).filter((i) => i >= 0);
  const base = percentile(chunks.filter(([, , key]) => key).map(([timestamp, at]) => {
    const unit = keyUnits.findLast((i) => sentAt[i] <= at + offset);
    return unit === undefined ? NaN : timestamp / 1000 - sentAt[unit];
  }).filter(Number.isFinite).sort((a, b) => a - b), 50);
  const found = [];
  for (const { sent, shown } of seen) {
    const chunk = chunks.find(([timestamp]) => Math.abs(timestamp / 1000 - base - sent) < 500 / FPS);
    const [timestamp, receivedAt] = chunk ?? [];
    const outputAt = output[timestamp];
    const [called, returned] = drawn[timestamp] ?? [];
    if (outputAt === undefined || returned === undefined) continue; // skipped to catch up, or never drawn
    const [received, decoded, painted] = [receivedAt, outputAt, returned].map((at) => at + offset);
    found.push([received - sent, decoded - received, painted - decoded, shown - painted, returned - called]);
  }
  return found;
}

/**
 * One receiver: the phone mirrors the stream to `name` while the pixel is
 * watched. Answers the delays (ms), one per white onset seen on the screen
 * after the watch started, those onsets ({ index, sent, shown }) and the
 * wall time each unit was sent.
 */
async function measure(name, title, { secondPhone = false } = {}) {
  const { units, onsets } = stream;
  const second = secondPhone ? await busySecondPhone(`${name} 2`) : undefined;
  try {
    return await measureOne(name, title, units, onsets);
  } finally {
    await second?.stop();
  }
}

/**
 * A second phone mirroring the ball on its own colour to `name`, over and
 * over until stopped.
 */
async function busySecondPhone(name) {
  const file = makeH264({
    width: WIDTH, height: HEIGHT, fps: FPS, frames: 10 * FPS, keyInterval: KEY_INTERVAL, bitrate: BITRATE,
    source: `videotestsrc pattern=ball background-color=0xffd03020 num-buffers=${10 * FPS}`,
  });
  const units = readAccessUnits(file);
  const phone = await phoneConnects(name, { width: WIDTH, height: HEIGHT, version: UXPLAY_VERSION });
  let stopping = false;
  const sending = (async () => {
    while (!stopping) await phone.sendAccessUnits(units, { fps: FPS, shouldStop: () => stopping });
  })();
  return {
    async stop() {
      stopping = true;
      await sending.catch(() => {});
      await phone.teardown().catch(() => phone.close());
    },
  };
}

async function measureOne(name, title, units, onsets) {
  const phone = await phoneConnects(name, { width: WIDTH, height: HEIGHT, version: UXPLAY_VERSION });
  const sentAt = [];
  const offset = clockOffset();
  let stopping = false;
  const sending = phone.sendAccessUnits(units, {
    fps: FPS,
    onSent: (index, at) => { sentAt[index] = at + offset; },
    shouldStop: () => stopping,
  });
  let watch;
  try {
    const spot = await locatePicture(title);
    watch = await watchPixel(spot);
    const { rgb } = watch.ready;
    if (rgb.some((value, i) => Math.abs(value - GREY[i]) > GREY_TOLERANCE)) {
      throw new Error(`the pixel at ${spot.x},${spot.y} is ${rgb}, not the phone's grey`);
    }
    await sending;
    await sleep(1500); // the last white on its way to the screen
    const events = await watch.stop();
    watch = undefined;
    const whites = events.filter((e) => e.kind === 'white');
    const delays = [];
    const seen = [];
    let missed = 0;
    let early = 0;
    onsets.forEach((index, k) => {
      const sent = sentAt[index];
      if (sent === undefined) return; // the phone stopped early
      if (sent <= events[0].at) {
        early += 1; // before the watch began
        return;
      }
      const next = sentAt[onsets[k + 1]] ?? Infinity;
      const shown = whites.find((e) => e.at >= sent && e.at < next);
      if (shown) {
        delays.push(shown.at - sent);
        seen.push({ index, sent, shown: shown.at });
      } else missed += 1;
    });
    return { delays, seen, sentAt, missed, early, spot, offset };
  } catch (error) {
    stopping = true;
    await sending.catch(() => {});
    throw error;
  } finally {
    if (watch) await watch.stop();
    await phone.teardown().catch(() => phone.close());
  }
}

/** UxPlay as a user runs it, with its own window (its default video sink). */
async function inUxplayWindow(name) {
  const child = spawn(UXPLAY, ['-n', name, '-nh', '-as', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, GST_DEBUG: 'autodetect:5', GST_DEBUG_NO_COLOR: '1' },
  });
  let log = '';
  child.stdout.on('data', (chunk) => (log += chunk));
  child.stderr.on('data', (chunk) => (log += chunk));
  try {
    const result = await measure(name, new RegExp(`^${name}$`));
    // autovideosink tries the sinks by rank and keeps the first that opens.
    const tried = [...log.matchAll(/Testing (\w+)|This worked!/g)];
    const worked = tried.findIndex((m) => m[0] === 'This worked!');
    const sink = worked > 0 ? tried[worked - 1][1] : undefined;
    return { ...result, note: sink ? `autovideosink chose ${sink}` : '' };
  } finally {
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await once(child, 'exit').catch(() => {});
    clearTimeout(timer);
  }
}

// "Phones at once": 2, as a user chooses it.
const CHOOSE_TWO_PHONES = `document.querySelector('input[type="radio"][name="phones"][value="2"]').click()`;

/** The Vistrel window, driven by WebKitWebDriver: the name typed in, Start clicked. */
async function inVistrelWindow(name, enginePaint = false) {
  const session = await openDrivenWindow({ VISTREL_UXPLAY: UXPLAY, XDG_DATA_HOME: scratchDir('vistrel-bench-') });
  const { driver } = session;
  const present = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)}) !== null`);
  try {
    await driver.wait(() => present('.pill.stopped'), 30000, 'the window showed no stopped receiver within 30 s');
    if (enginePaint) await driver.executeScript(DRAW_IMAGE_ONLY);
    await driver.executeScript(withPaintWatch(stampPicturesInPage));
    // Typed over a selection of the whole field, as a user would.
    const field = await driver.findElement({ css: '#device-name' });
    await driver.executeScript('arguments[0].focus(); arguments[0].select();', field);
    await field.sendKeys(name);
    await driver.wait(async () => (await driver.executeScript("return localStorage.getItem('vistrel.options')"))?.includes(name), 5000);
    if (SECOND_PHONE) await driver.executeScript(CHOOSE_TWO_PHONES);
    await driver.wait(() => present('button.primary:not([disabled])'), 30000, 'Start stayed disabled');
    await driver.executeScript("document.querySelector('button.primary').click()");
    await driver.wait(() => present('.pill.waiting'), 30000, 'the receiver did not start within 30 s');
    const result = await measure(name, /^Vistrel$/, { secondPhone: SECOND_PHONE });
    return { ...result, stamps: await driver.executeScript(`return (${stampsInPage})()`) };
  } finally {
    await session.close();
  }
}

/** Browser mode in a visible Chromium, the page at the window's size. */
async function inChromium(name, enginePaint = false) {
  const host = await startHost({ env: { VISTREL_UXPLAY: UXPLAY } });
  const browser = await launchChromium({ headless: false, env: { ...process.env, DISPLAY: display } });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    if (enginePaint) await page.addInitScript(DRAW_IMAGE_ONLY);
    await page.addInitScript(withPaintWatch(stampPicturesInPage));
    await page.goto(host.url);
    await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
    await page.locator('#device-name').fill(name);
    await page.waitForFunction((n) => localStorage.getItem('vistrel.options')?.includes(n), name);
    if (SECOND_PHONE) await page.evaluate(CHOOSE_TWO_PHONES);
    await page.getByText('Start receiver', { exact: true }).click();
    await page.waitForSelector('.pill.waiting', { timeout: 30000 });
    const result = await measure(name, /Chromium$/, { secondPhone: SECOND_PHONE });
    return { ...result, stamps: await page.evaluate(stampsInPage) };
  } finally {
    await browser.close();
    await host.stop();
  }
}

/** The p-th percentile of sorted values, between neighbours where it falls between two. */
function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  const at = (p / 100) * (sorted.length - 1);
  const below = Math.floor(at);
  return sorted[below] + (sorted[Math.min(below + 1, sorted.length - 1)] - sorted[below]) * (at - below);
}
function summary(delays) {
  const sorted = [...delays].sort((a, b) => a - b);
  return { count: sorted.length, median: percentile(sorted, 50), p95: percentile(sorted, 95), min: sorted[0], max: sorted.at(-1) };
}
const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(1)} ms` : '-');
const signed = (value) => (Number.isFinite(value) ? `${value >= 0 ? '+' : ''}${value.toFixed(1)} ms` : '-');

if (!display) throw new Error('no X display: run through bench/phone_latency.sh');
const tag = `${process.pid}`;
const cases = [
  ['uxplay', "UxPlay's own window", inUxplayWindow, `Latency UxPlay ${tag}`],
  ['window', 'Vistrel window', inVistrelWindow, `Latency Window ${tag}`],
  ['window-drawimage', 'window, drawImage', (name) => inVistrelWindow(name, true), `Latency Window D ${tag}`],
  ['chromium', 'Chromium (--serve)', inChromium, `Latency Chromium ${tag}`],
  ['chromium-drawimage', 'Chromium, drawImage', (name) => inChromium(name, true), `Latency Chromium D ${tag}`],
];
const only = args.filter((arg) => !arg.startsWith('--'));
const stream = media(); // made once, then taken from the media cache

console.log(`Phone to screen: from the phone handing the first white picture to TCP to the first screen update showing it,`);
console.log(`${ROUNDS} times, ${WIDTH}x${HEIGHT} at ${FPS} fps, UxPlay ${UXPLAY_VERSION} (${UXPLAY}), display ${display} (X DAMAGE, one pixel read per update).`);
if (SECOND_PHONE) console.log('A second phone mirrors to a second receiver of the window and of Chromium the whole time (UxPlay\'s own window: one phone).');
console.log(`goals: median within ${GOAL_MEDIAN_MS} ms and p95 within ${GOAL_P95_MS} ms of UxPlay's own window`);
console.log(`${'receiver'.padEnd(22)} ${'count'.padStart(5)} ${'median'.padStart(9)} ${'p95'.padStart(9)} ${'min'.padStart(9)} ${'max'.padStart(9)}`);
const results = {};
const budgets = [];
for (const [key, label, run, name] of cases) {
  if (only.length && !only.includes(key)) continue; // e.g. `uxplay window`
  try {
    const r = await run(name);
    const s = summary(r.delays);
    results[key] = s;
    // Two phones' pictures share the page's stamps: only the screen's delays count then.
    if (r.stamps && !SECOND_PHONE) budgets.push([label, stages(r, r.stamps), r.stamps.offset, r.stamps.how]);
    const w = r.spot.window;
    console.log(
      `${label.padEnd(22)} ${String(s.count).padStart(5)} ${ms(s.median).padStart(9)} ${ms(s.p95).padStart(9)} ${ms(s.min).padStart(9)} ${ms(s.max).padStart(9)}`,
    );
    console.log(
      `${''.padEnd(22)} ${r.missed} white pictures never shown, ${r.early} sent before the watch; pixel ${r.spot.x},${r.spot.y} in the ${r.spot.box.width}x${r.spot.box.height} picture ` +
        `of "${w.title}" ${w.width}x${w.height}+${w.x}+${w.y}; phone clock corrected by ${r.offset.toFixed(2)} ms${r.note ? `; ${r.note}` : ''}`,
    );
  } catch (error) {
    console.log(`${label.padEnd(22)} failed: ${error.message.split('\n')[0]}`);
  }
}
const reference = results.uxplay;
for (const [key, label] of [
  ['window', 'Vistrel window'],
  ['window-drawimage', 'Window painting with drawImage'],
  ['chromium', 'Chromium'],
  ['chromium-drawimage', 'Chromium painting with drawImage'],
]) {
  const r = results[key];
  if (!reference || !r) continue;
  const median = r.median - reference.median;
  const p95 = r.p95 - reference.p95;
  const verdict = (difference, goal) => (difference <= goal ? 'met' : 'not met');
  console.log(
    `${label} minus UxPlay's window: median ${signed(median)}, p95 ${signed(p95)}` +
      `  (goals: median within ${GOAL_MEDIAN_MS} ms: ${verdict(median, GOAL_MEDIAN_MS)}; p95 within ${GOAL_P95_MS} ms: ${verdict(p95, GOAL_P95_MS)})`,
  );
}
if (budgets.length) {
  console.log('');
  console.log('Per stage of the same white onsets, from the page\'s stamps (wall clock, ms):');
  console.log(`${'stage'.padEnd(38)}${budgets.map(([label]) => label.padStart(20)).join('')}`);
  console.log(`${''.padEnd(38)}${budgets.map(() => `${'median'.padStart(10)}${'p95'.padStart(10)}`).join('')}`);
  STAGES.forEach((stage, i) => {
    const cells = budgets.map(([, found]) => {
      const s = summary(found.map((f) => f[i]));
      return `${ms(s.median).padStart(10)}${ms(s.p95).padStart(10)}`;
    });
    console.log(`${stage.padEnd(38)}${cells.join('')}`);
  });
  console.log(`${'onsets with every stamp'.padEnd(38)}${budgets.map(([, found]) => String(found.length).padStart(20)).join('')}`);
  console.log(`${'page clock corrected by'.padEnd(38)}${budgets.map(([, , offset]) => ms(offset).padStart(20)).join('')}`);
  // The page tries both ways on its first pictures and keeps the faster.
  const ways = (how) => `${how.putImageData ?? 0} conv. ${how.drawImage ?? 0} draw`;
  console.log(`${'pictures painted by'.padEnd(38)}${budgets.map(([, , , how]) => ways(how).padStart(20)).join('')}`);
}
