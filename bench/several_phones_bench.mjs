// Several phones at once: simulated phones mirror to the receivers of one
// start (the application's own UxPlay, one per phone), in the Vistrel window
// and in Chromium (browser mode), each on an Xvfb display of its own. Per
// tile: the pictures decoded (every one of the phone's, or how many not) and
// painted a second; the CPU of the host, the page's process and the UxPlays.
//
//   bash bench/several_phones.sh [window] [chromium] ['2x720p30' | '4x720p30' | '2x1080p30' ...]
import path from 'node:path';
import { startHost, launchChromium, bonjourProbe, scratchDir } from '../tests/e2e/support.mjs';
import { phoneConnects } from '../tests/e2e/phone.mjs';
import { makeH264, readAccessUnits } from '../tests/support/airplay_sender/media.mjs';
import { PHONE_COLOURS, receiverNames } from '../tests/e2e/several_phones.mjs';
import { withPaintWatch } from '../tests/support/paint_watch.mjs';
import { commandName, cpuOver, processTree, sleep, startDisplay, withWindow } from './lib/measure.mjs';

const SECONDS = 20; // each phone's stream
const SETTLE_MS = 4000; // from the first picture to the measured stretch
const MEASURE_MS = 10000;
const CASES = [
  { label: '2x720p30', phones: 2, width: 1280, height: 720, fps: 30, bitrate: 4000, goal: 0.95 },
  { label: '4x720p30', phones: 4, width: 1280, height: 720, fps: 30, bitrate: 4000, goal: 0.9 },
  { label: '2x1080p30', phones: 2, width: 1920, height: 1080, fps: 30, bitrate: 8000, goal: null },
];

/** Phone `index`'s stream for a case: the ball on its own colour, a key frame every 2 s. */
function streamOf(c, index) {
  const frames = SECONDS * c.fps;
  const file = makeH264({
    width: c.width, height: c.height, fps: c.fps, frames, keyInterval: 2 * c.fps, bitrate: c.bitrate,
    source: `videotestsrc pattern=ball background-color=${PHONE_COLOURS[index].argb} num-buffers=${frames}`,
  });
  return readAccessUnits(file);
}

// Runs in the page before the receiver starts: pictures decoded by each
// decoder, and pictures painted into each tile's canvas.
function countInPage() {
  if (window.__several) return;
  const counts = { decoded: [], painted: {} };
  window.__several = counts;
  const Original = window.VideoDecoder;
  window.VideoDecoder = class extends Original {
    constructor(init) {
      const index = counts.decoded.length;
      counts.decoded.push(0);
      super({ ...init, output: (frame) => { counts.decoded[index] += 1; init.output(frame); } });
    }
  };
  watchPaintsInPage((_frame, context) => {
    const tile = context?.canvas?.closest?.('[data-receiver]')?.dataset.receiver ?? '?';
    counts.painted[tile] = (counts.painted[tile] ?? 0) + 1;
  });
}
const COUNT = withPaintWatch(countInPage);
const TAKE = 'JSON.parse(JSON.stringify(window.__several))';

// In the page, once the name is typed: the count of phones chosen, then
// (each change drawn before the next, as a user's are) the sound off.
const choosePhones = (phones) => `document.querySelector('input[type="radio"][name="phones"][value="${phones}"]').click()`;
const SOUND_OFF = `(() => {
  const sound = [...document.querySelectorAll('label.toggle')].find((l) => l.textContent.startsWith('Play sound'))?.querySelector('input');
  if (sound?.checked) sound.click();
})()`;

async function mirror(c, { run, type, waitFor, groups }) {
  const name = `Bench ${c.label} ${process.pid}`;
  await run(COUNT);
  await type(name);
  await run(choosePhones(c.phones));
  await waitFor(`input[name="phones"][value="${c.phones}"]:checked`, 5000);
  await run(SOUND_OFF);
  await waitFor('button.primary:not([disabled])', 10000);
  await sleep(300); // stored
  const stored = JSON.parse(await run("localStorage.getItem('vistrel.options')"));
  if (stored.name !== name || stored.phones !== c.phones || stored.audio !== false) {
    throw new Error(`the options were not taken: ${JSON.stringify(stored)}`);
  }
  await run("document.querySelector('button.primary').click()");
  await waitFor('.pill.waiting', 30000);
  const streams = Array.from({ length: c.phones }, (_, i) => streamOf(c, i));
  const phones = [];
  for (const receiver of receiverNames(name, c.phones)) phones.push(await phoneConnects(receiver, { width: c.width, height: c.height }));
  const sending = phones.map((phone, i) => phone.sendAccessUnits(streams[i], { fps: c.fps }));
  try {
    await waitFor(`.stage.tiles-${c.phones}`, 30000);
    await sleep(SETTLE_MS);
    const before = await run(TAKE);
    const { percent } = await cpuOver(groups, MEASURE_MS);
    const after = await run(TAKE);
    await Promise.all(sending);
    await sleep(2000); // the last pictures decoded
    const end = await run(TAKE);
    const perSecond = Object.fromEntries(
      Array.from({ length: c.phones }, (_, i) => String(i + 1)).map((tile) => [
        tile, ((after.painted[tile] ?? 0) - (before.painted[tile] ?? 0)) / (MEASURE_MS / 1000),
      ]),
    );
    return { perSecond, decoded: end.decoded.filter((count) => count > 0), sent: streams.map((s) => s.length), cpu: percent };
  } finally {
    for (const phone of phones) await phone.teardown().catch(() => phone.close());
  }
}

const uxplays = (tree) => tree().filter((pid) => commandName(pid) === 'uxplay');

async function inWindow(c) {
  return withWindow({ XDG_DATA_HOME: scratchDir() }, (shell) =>
    mirror(c, {
      run: (code) => shell.script(`return ${code}`),
      // Typed over a selection of the whole field, as a user would.
      type: async (name) => {
        const field = await shell.driver.findElement({ css: '#device-name' });
        await shell.driver.executeScript('arguments[0].focus(); arguments[0].select();', field);
        await field.sendKeys(name);
      },
      waitFor: shell.waitFor,
      groups: {
        host: shell.groups.host,
        web: shell.groups.web,
        uxplay: () => uxplays(() => processTree(shell.hostPid)),
      },
    }),
  );
}

async function inChromium(c) {
  const screen = await startDisplay();
  const host = await startHost({ args: ['--bonjour-probe', bonjourProbe(true)] });
  const browser = await launchChromium({ headless: false, env: { ...process.env, DISPLAY: screen.display } });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(host.url);
    await page.waitForSelector('.pill.stopped');
    const hostPid = host.child.pid;
    return await mirror(c, {
      run: (code) => page.evaluate(code),
      type: (name) => page.locator('#device-name').fill(name),
      waitFor: (selector, ms) => page.waitForSelector(selector, { timeout: ms }),
      groups: {
        host: () => [hostPid],
        chromium: () => processTree(process.pid).filter((pid) => /^chrom/i.test(commandName(pid))),
        uxplay: () => uxplays(() => processTree(hostPid)),
      },
    });
  } finally {
    await browser.close();
    await host.stop();
    await screen.stop();
  }
}

const args = process.argv.slice(2);
const shells = [['window', 'Vistrel window', inWindow], ['chromium', 'Chromium (--serve)', inChromium]].filter(
  ([key]) => !args.some((a) => a === 'window' || a === 'chromium') || args.includes(key),
);
const cases = CASES.filter((c) => !args.some((a) => /^\dx/.test(a)) || args.includes(c.label));
const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '-');

console.log(`Several phones at once: each phone ${SECONDS} s of its own picture, painted a second per tile over ${MEASURE_MS / 1000} s after ${SETTLE_MS / 1000} s; CPU in % of one core.`);
for (const [, label, run] of shells) {
  for (const c of cases) {
    try {
      const r = await run(c);
      const rates = Object.values(r.perSecond);
      const lowest = Math.min(...rates);
      const everyPicture = r.decoded.length === c.phones && r.decoded.every((count, i) => count === r.sent[i]);
      const goal = c.goal === null ? 'reported' : lowest >= c.goal * c.fps ? `met (>= ${fixed(c.goal * c.fps)})` : `NOT met (>= ${fixed(c.goal * c.fps)})`;
      console.log(
        `${label.padEnd(20)} ${c.label.padEnd(10)} painted/s per tile ${rates.map((v) => fixed(v)).join(' ')}  lowest ${fixed(lowest)}: ${goal}; ` +
          `decoded ${r.decoded.join('/')} of ${r.sent.join('/')}${everyPicture ? ' (every picture)' : ''}; ` +
          `CPU ${Object.entries(r.cpu).map(([name, value]) => `${name} ${fixed(value, 0)}%`).join(', ')}`,
      );
    } catch (error) {
      console.log(`${label.padEnd(20)} ${c.label.padEnd(10)} failed: ${error.message.split('\n')[0]}`);
    }
  }
}
console.log(`(${path.basename(process.argv[1])} on ${(await import('node:os')).cpus().length} cores)`);
