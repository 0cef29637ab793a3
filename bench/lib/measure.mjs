// What the page benchmarks measure from outside the programs: a private X
// display per program, screen updates on it (X DAMAGE, bench/screen_updates.c),
// CPU and memory of a process tree from /proc, the captures they replay, the
// page's own paint log, and GStreamer's player as the native reference.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { watchPaintsInPage } from '../../tests/support/paint_watch.mjs';
import { root, standInUxplayDir, scratchDir, openDrivenWindow, bonjourProbe } from '../../tests/e2e/support.mjs';

const buildDir = process.env.VISTREL_BUILD_DIR ?? path.join(root, 'build');
const screenUpdates = path.join(buildDir, 'bench', 'screen_updates');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** An Xvfb display of its own, so that its screen updates are one program's. */
export async function startDisplay() {
  for (let number = 90; number < 140; number += 1) {
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) continue;
    const server = spawn('Xvfb', [`:${number}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let tries = 0; tries < 100 && !existsSync(`/tmp/.X11-unix/X${number}`); tries += 1) await sleep(50);
    if (server.exitCode !== null) continue;
    return {
      display: `:${number}`,
      async stop() {
        if (server.exitCode !== null) return;
        server.kill();
        await once(server, 'exit');
      },
    };
  }
  throw new Error('no free X display number between :90 and :139');
}

/** Counts screen updates on `display` for `seconds`; resolves to updates per second. */
export function countScreenUpdates(display, seconds) {
  return new Promise((resolve, reject) => {
    const counter = spawn(screenUpdates, [String(seconds)], { env: { ...process.env, DISPLAY: display } });
    let out = '';
    counter.stdout.on('data', (chunk) => (out += chunk));
    counter.stderr.on('data', (chunk) => (out += chunk));
    counter.on('error', reject);
    counter.on('exit', (code) => {
      const match = out.match(/updates (\d+) seconds ([\d.]+)/);
      if (code !== 0 || !match) reject(new Error(`screen_updates failed (${code}): ${out}`));
      else resolve(Number(match[1]) / Number(match[2]));
    });
  });
}

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return undefined; // ended
  }
}

export const commandName = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

/** `pid` and all its descendants. */
export function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = stat(entry);
    if (!s) continue;
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(Number(entry));
  }
  const all = [];
  const walk = (p) => {
    all.push(p);
    for (const child of children.get(p) ?? []) walk(child);
  };
  walk(pid);
  return all;
}

/** CPU seconds (user + system) of the processes, summed; ended ones count 0. */
export const cpuSeconds = (pids) => pids.reduce((sum, pid) => sum + (stat(pid)?.ticks ?? 0), 0) / 100;

export function rssMegabytes(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
  } catch {
    return NaN;
  }
}

/**
 * CPU of named groups of processes over `ms`, as percent of one core.
 * `groups` maps a name to a function that lists the group's pids now.
 */
export async function cpuOver(groups, ms, during = sleep(ms)) {
  const pids = Object.fromEntries(Object.entries(groups).map(([name, list]) => [name, list()]));
  const before = Object.fromEntries(Object.entries(pids).map(([name, list]) => [name, cpuSeconds(list)]));
  const t0 = Date.now();
  const result = await during;
  const seconds = (Date.now() - t0) / 1000;
  const percent = Object.fromEntries(
    Object.entries(pids).map(([name, list]) => [name, ((cpuSeconds(list) - before[name]) / seconds) * 100]),
  );
  return { percent, result };
}

/**
 * Noise encoded once (cached in build/bench) and replayed at its frame rate,
 * so that no live encoder competes with the receiver for this machine's two
 * cores. Noise at 8 Mbit/s is about what a mirrored phone screen sends, and
 * like a phone's stream it is 8-bit 4:2:0 (x264enc would otherwise take
 * videotestsrc's first offer, 10-bit 4:4:4, several times dearer to decode
 * and to turn into RGB).
 */
export function capture({ width, height, fps }, seconds) {
  const dir = path.join(buildDir, 'bench');
  const file = path.join(dir, `page-${width}x${height}-${fps}-420.h264`);
  if (!existsSync(file)) {
    mkdirSync(dir, { recursive: true });
    execFileSync('gst-launch-1.0', [
      '-q', 'videotestsrc', `num-buffers=${fps * seconds}`, 'pattern=snow', '!',
      `video/x-raw,format=I420,width=${width},height=${height},framerate=${fps}/1`, '!',
      'x264enc', 'tune=zerolatency', 'speed-preset=ultrafast', `key-int-max=${fps * 2}`, 'bitrate=8000', '!',
      'h264parse', '!', 'video/x-h264,stream-format=byte-stream', '!', 'filesink', `location=${file}`,
    ]);
  }
  return file;
}

/** The stand-in UxPlay's environment for replaying `file` (looping it with `loop`). */
export function standInEnv(file, fps, { loop = false } = {}) {
  const uxplay = standInUxplayDir();
  return {
    VISTREL_UXPLAY: uxplay.program,
    STANDIN_UXPLAY_REPLAY: file,
    STANDIN_UXPLAY_FPS: String(fps),
    ...(loop ? { STANDIN_UXPLAY_REPLAY_LOOP: '1' } : {}),
    XDG_DATA_HOME: scratchDir(),
  };
}

// Runs in the page before the receiver starts: times each picture from the
// decode call of its chunk to the paint that puts it on the canvas. Outputs are
// paired with decode calls in order, not by timestamp: UxPlay 1.73 stamps a
// whole stream with one RTP timestamp, and a phone's H.264 has no B-frames,
// so a decoder outputs in decode order. Each decoder keeps its own queue of
// arrival times, so a replaced decoder's pending chunks never pair with its
// successor's pictures.
export const INSTRUMENT = `
  ${watchPaintsInPage}
  window.__bench = { painted: [] };
  const arrivedAt = new WeakMap();
  const Original = window.VideoDecoder;
  window.VideoDecoder = class extends Original {
    constructor(init) {
      const arrivals = [];
      super({ ...init, output: (frame) => { arrivedAt.set(frame, arrivals.shift()); init.output(frame); } });
      this.arrivals = arrivals;
    }
    decode(chunk) {
      const now = performance.now();
      const result = super.decode(chunk);
      this.arrivals.push(now);
      return result;
    }
    reset() {
      this.arrivals.length = 0; // pending chunks are dropped unanswered
      return super.reset();
    }
  };
  watchPaintsInPage((frame) => {
    const start = arrivedAt.get(frame);
    if (start !== undefined) window.__bench.painted.push(performance.now() - start);
  });`;

/** Takes the paint log since the last call: frames painted, delay median and p99. */
export const TAKE_PAINTS = `
  const values = window.__bench.painted.splice(0).sort((a, b) => a - b);
  const at = (p) => values[Math.min(values.length - 1, Math.floor(p / 100 * values.length))];
  return { frames: values.length, median: at(50), p99: at(99) };`;

/**
 * GStreamer's own player on `display`, showing `file` over and over at `fps`
 * as UxPlay's window would. fpsdisplaysink reports rendered and dropped frames.
 */
export function startNativePlayer(file, fps, display) {
  const player = spawn(
    'gst-launch-1.0',
    ['-v', 'multifilesrc', `location=${file}`, 'loop=true', `caps=video/x-h264,stream-format=byte-stream,framerate=${fps}/1`, '!',
      'h264parse', '!', 'avdec_h264', '!', 'videoconvert', '!',
      'fpsdisplaysink', 'video-sink=ximagesink', 'text-overlay=false', 'sync=true'],
    { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let out = '';
  player.stdout.on('data', (chunk) => (out += chunk));
  player.stderr.on('data', (chunk) => (out += chunk));
  return {
    pid: player.pid,
    /** The player's latest counters: { rendered, dropped }. */
    counters() {
      const all = [...out.matchAll(/rendered: (\d+), dropped: (\d+)/g)];
      const last = all.at(-1);
      return last ? { rendered: Number(last[1]), dropped: Number(last[2]) } : { rendered: 0, dropped: 0 };
    },
    async stop() {
      if (player.exitCode !== null || player.signalCode !== null) return;
      player.kill('SIGINT');
      const timer = setTimeout(() => player.kill('SIGKILL'), 5000);
      await once(player, 'exit');
      clearTimeout(timer);
    },
  };
}

// The Start button is enabled once the receiver's state is known.
export const READY = `document.querySelector('.pill.stopped') !== null && document.querySelector('button.primary:not([disabled])') !== null`;

export const webProcess = (name) => name.startsWith('WebKitWebProc');

/** The window on a display of its own; `use` gets what `live` needs. */
export async function withWindow(env, use) {
  const screen = await startDisplay();
  const session = await openDrivenWindow({ ...env, DISPLAY: screen.display }, ['--bonjour-probe', bonjourProbe(true)]);
  const { driver } = session;
  try {
    await driver.wait(
      () => driver.executeScript(`return ${READY}`),
      30000,
      'the window offered no Start within 30 s',
    );
    const hostPid = Number(execFileSync('pgrep', ['-n', '-f', 'vistrel --automation'], { encoding: 'utf8' }).trim());
    const tree = () => processTree(hostPid);
    return await use({
      driver,
      script: (code) => driver.executeScript(code),
      waitFor: (selector, ms) =>
        driver.wait(
          () => driver.executeScript(`return document.querySelector(${JSON.stringify(selector)}) !== null`),
          ms,
          `no ${selector} in the window within ${ms / 1000} s`,
        ),
      display: screen.display,
      hostPid,
      groups: {
        host: () => [hostPid],
        web: () => tree().filter((pid) => webProcess(commandName(pid))),
        'other WebKit': () => tree().filter((pid) => /^WebKit/.test(commandName(pid)) && !webProcess(commandName(pid))),
      },
    });
  } finally {
    await session.close();
    await screen.stop();
  }
}

