// Page path benchmark: the WebKitGTK window and Chromium beside GStreamer's
// own player, each alone on an X display of its own, showing the same
// capture at the same pace. For each it prints what a viewer gets (screen
// updates per second, counted with X DAMAGE), frames shown and dropped, the
// page's arrival -> painted delay, and the CPU of every process involved;
// then the waiting view's cost once it holds still. The stand-in UxPlay
// replays the capture through the real relay and bridge.
import { startHost, launchChromium, bonjourProbe, standInUxplayDir, scratchDir } from '../tests/e2e/support.mjs';
import { rmSync } from 'node:fs';
import { DRAW_IMAGE_ONLY } from '../tests/support/paint_watch.mjs';
import {
  INSTRUMENT, READY, TAKE_PAINTS, capture, commandName, countScreenUpdates, cpuOver, processTree, rssMegabytes,
  sleep, standInEnv, startDisplay, startNativePlayer, withWindow,
} from './lib/measure.mjs';

const CASES = [
  { label: '1280x720 30 fps', width: 1280, height: 720, fps: 30 },
  { label: '1920x1080 30 fps', width: 1920, height: 1080, fps: 30 },
  { label: '1920x1080 60 fps', width: 1920, height: 1080, fps: 60 },
];
const SECONDS = 10;
// --drawimage: the page paints every picture with drawImage instead of
// choosing between it and its own converter.
const DRAW_IMAGE = process.argv.includes('--drawimage');
// --record: a recording into a scratch Videos folder runs while the page is measured.
const RECORD = process.argv.includes('--record');
const RECORDING_ENV = RECORD ? { XDG_VIDEOS_DIR: scratchDir('vistrel-videos-') } : {};
// The host's environment for a case: the stand-in replaying its capture, and the recordings' folder.
const liveEnv = (c) => ({ ...standInEnv(capture(c, CAPTURE_SECONDS), c.fps, { loop: true }), ...RECORDING_ENV });
const SETTLE_MS = 3000;
// A busy two-core machine can take tens of seconds to start a 1080p60
// decoder in the window; the figure is printed, not held against a limit.
const LIVE_TIMEOUT_MS = 180000;
const CAPTURE_SECONDS = 20;

async function native(c) {
  const screen = await startDisplay();
  const player = startNativePlayer(capture(c, CAPTURE_SECONDS), c.fps, screen.display);
  try {
    await sleep(SETTLE_MS);
    const before = player.counters();
    const { percent, result: updates } = await cpuOver(
      { gstreamer: () => processTree(player.pid) },
      0,
      countScreenUpdates(screen.display, SECONDS),
    );
    const after = player.counters();
    return { updates, shown: after.rendered - before.rendered, dropped: after.dropped - before.dropped, cpu: percent };
  } finally {
    await player.stop();
    await screen.stop();
  }
}

/** Starts the receiver on a page that `script` runs code in, then measures it live. */
async function live(c, { script, waitFor, display, groups, hostPid }) {
  if (DRAW_IMAGE) await script(DRAW_IMAGE_ONLY);
  await script(INSTRUMENT);
  await script(`document.querySelector('button.primary').click();`);
  const clicked = Date.now();
  await waitFor('section.stage.live', LIVE_TIMEOUT_MS);
  const liveAfter = (Date.now() - clicked) / 1000;
  if (RECORD) {
    await script(`document.querySelector('button[aria-label="Record"]').click();`);
    await waitFor('button.chip.recording', 10000);
  }
  await sleep(SETTLE_MS);
  await script(TAKE_PAINTS);
  const { percent, result: updates } = await cpuOver(groups, 0, countScreenUpdates(display, SECONDS));
  const paints = await script(TAKE_PAINTS);
  return {
    updates,
    shown: paints.frames,
    dropped: Math.max(0, Math.round(c.fps * SECONDS - paints.frames)),
    median: paints.median,
    p99: paints.p99,
    cpu: percent,
    hostRss: rssMegabytes(hostPid),
    liveAfter,
  };
}

async function inWindow(c) {
  return withWindow(liveEnv(c), (shell) => live(c, shell));
}

async function inChromium(c) {
  const screen = await startDisplay();
  const host = await startHost({ env: liveEnv(c), args: ['--bonjour-probe', bonjourProbe(true)] });
  const browser = await launchChromium({ headless: false, env: { ...process.env, DISPLAY: screen.display } });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(host.url);
    await page.waitForFunction(READY);
    const hostPid = host.child.pid;
    return await live(c, {
      script: (code) => page.evaluate(`(() => { ${code} })()`),
      waitFor: (selector, ms) => page.waitForSelector(selector, { timeout: ms }),
      display: screen.display,
      hostPid,
      groups: {
        host: () => [hostPid],
        chromium: () => processTree(process.pid).filter((pid) => /^chrom/i.test(commandName(pid))),
      },
    });
  } finally {
    await browser.close();
    await host.stop();
    await screen.stop();
  }
}

// The waiting view moves for its first seconds (three breaths of the mark);
// the benchmark waits this long at most for it to hold still.
const GREETING_LIMIT_MS = 30000;
const RUNNING_ANIMATIONS = `return document.getAnimations().filter((a) => a.playState === 'running').length;`;

/**
 * The window with the receiver running and no phone: the view a receiver
 * shows for hours. Measured once its animations have ended (or after
 * GREETING_LIMIT_MS of them), with nothing touching the page.
 */
async function waiting() {
  const uxplay = standInUxplayDir();
  return withWindow({ VISTREL_UXPLAY: uxplay.program, XDG_DATA_HOME: scratchDir() }, async (shell) => {
    await shell.script(`document.querySelector('button.primary').click();`);
    await shell.waitFor('.pill.waiting', 30000);
    const appeared = Date.now();
    let moving = await shell.script(RUNNING_ANIMATIONS);
    while (moving > 0 && Date.now() - appeared < GREETING_LIMIT_MS) {
      await sleep(250);
      moving = await shell.script(RUNNING_ANIMATIONS);
    }
    const stillAfter = moving > 0 ? undefined : (Date.now() - appeared) / 1000;
    await sleep(SETTLE_MS);
    const { percent, result: updates } = await cpuOver(shell.groups, 0, countScreenUpdates(shell.display, SECONDS));
    return { updates, cpu: percent, stillAfter, moving };
  });
}

const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '-');
const cpuText = (cpu) => Object.entries(cpu).map(([name, percent]) => `${name} ${fixed(percent, 0)}%`).join(', ');

function print(shell, c, r, reference) {
  const ratio = reference ? ` (${fixed((r.updates / reference.updates) * 100, 0)}% of native)` : '';
  const delay = r.median === undefined ? '' : `  arrival->painted median ${fixed(r.median)} ms, p99 ${fixed(r.p99)} ms`;
  const wentLive = r.liveAfter === undefined ? '' : `  live after ${fixed(r.liveAfter)} s`;
  console.log(
    `${shell.padEnd(10)} ${c.label.padEnd(17)} ${fixed(r.updates).padStart(5)} updates/s${ratio}  ` +
      `shown ${r.shown}, dropped ${r.dropped}${delay}  CPU (% of a core): ${cpuText(r.cpu)}${wentLive}`,
  );
}

console.log(`Screen updates per second counted with X DAMAGE over ${SECONDS} s, each program alone on its display.`);
console.log('Targets: window at 1080p60 >= 95% of native updates and p99 <= 33 ms; 1080p30 >= 29 updates/s;');
console.log('720p30 every frame, p99 <= 33 ms; host under 5% of a core live; the waiting view idle (its first seconds');
console.log('played) under 1 update/s and host + web under 2% of a core.');
if (DRAW_IMAGE) console.log('The page paints every picture with drawImage (--drawimage).');
if (RECORD) console.log('A recording runs while each page is measured (--record).');
const only = process.argv.slice(2).find((arg) => !arg.startsWith('--'));
for (const c of CASES) {
  if (only && !c.label.startsWith(only)) continue; // e.g. '1920x1080 60', or 'waiting' for that alone
  const reference = await native(c);
  print('native', c, reference);
  for (const [shell, run] of [['WebKitGTK', inWindow], ['Chromium', inChromium]]) {
    try {
      print(shell, c, await run(c), reference);
    } catch (error) {
      console.log(`${shell.padEnd(10)} ${c.label.padEnd(17)} failed: ${error.message.split('\n')[0]}`);
    }
  }
}
const w = await waiting();
const still = w.stillAfter === undefined
  ? `still moving after ${GREETING_LIMIT_MS / 1000} s (${w.moving} animations)`
  : `held still ${fixed(w.stillAfter)} s after it appeared`;
console.log(
  `${'WebKitGTK'.padEnd(10)} ${'waiting, idle'.padEnd(17)} ${fixed(w.updates).padStart(5)} updates/s (target < 1)  ` +
    `CPU (% of a core): ${cpuText(w.cpu)}, host + web ${fixed(w.cpu.host + w.cpu.web, 1)}% (target < 2%)  ${still}`,
);
// The recordings were only the load measured.
if (RECORD) rmSync(RECORDING_ENV.XDG_VIDEOS_DIR, { recursive: true, force: true });
