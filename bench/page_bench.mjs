// Page path benchmark: from a frame message reaching the page to its picture
// painted on the canvas, at 1280x720 30 fps and 1920x1080 60 fps, in
// Chromium and in the WebKitGTK window; and the host process's CPU and
// memory while live. The stand-in UxPlay streams x264 through the real relay.
//
// The page is observed from outside its code: VideoDecoder.decode (called
// synchronously when a message arrives), the decoder's output and drawImage
// on the canvas are wrapped before the first frame. Outputs are paired with
// decode calls in order, not by timestamp: UxPlay 1.73 stamps a whole stream
// with one RTP timestamp, and a phone's H.264 has no B-frames, so a decoder
// outputs in decode order. The host-to-page leg is the bridge benchmark's
// one-way delay. The stream is replayed from a capture encoded once (see
// capture()).
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startHost, launchChromium, scratchDir, standInUxplayDir, bonjourProbe, openDrivenWindow, root } from '../tests/e2e/support.mjs';

const CASES = [
  { label: '1280x720 30 fps', width: 1280, height: 720, fps: 30 },
  { label: '1920x1080 60 fps', width: 1920, height: 1080, fps: 60 },
];
const SECONDS = 10;

// Runs in the page before the receiver starts. Each decoder keeps its own
// queue of arrival times, so a replaced decoder's pending chunks never pair
// with its successor's pictures.
const INSTRUMENT = `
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
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    const result = draw.call(this, image, ...rest);
    const start = arrivedAt.get(image);
    if (start !== undefined) window.__bench.painted.push(performance.now() - start);
    return result;
  };`;

const SUMMARY = `
  const values = [...window.__bench.painted].sort((a, b) => a - b);
  const at = (p) => values[Math.min(values.length - 1, Math.floor(p / 100 * values.length))];
  return { frames: values.length, median: at(50), p99: at(99) };`;

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]);
  return ticks / 100;
}
const rssMegabytes = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;

// Encoded once beforehand and replayed at its frame rate, so that no live
// encoder competes with the receiver for this machine's two cores. Noise at
// 8 Mbit/s is about what a mirrored phone screen sends.
function capture(c) {
  const dir = path.join(root, 'build', 'bench');
  const file = path.join(dir, `page-${c.width}x${c.height}-${c.fps}.h264`);
  if (!existsSync(file)) {
    mkdirSync(dir, { recursive: true });
    execFileSync('gst-launch-1.0', [
      '-q', 'videotestsrc', `num-buffers=${c.fps * (SECONDS + 8)}`, 'pattern=snow', '!',
      `video/x-raw,width=${c.width},height=${c.height},framerate=${c.fps}/1`, '!',
      'x264enc', 'tune=zerolatency', 'speed-preset=ultrafast', `key-int-max=${c.fps * 2}`, 'bitrate=8000', '!',
      'h264parse', '!', 'video/x-h264,stream-format=byte-stream', '!', 'filesink', `location=${file}`,
    ]);
  }
  return file;
}

function hostEnv(c) {
  const uxplay = standInUxplayDir();
  return {
    VISTREL_UXPLAY: uxplay.program,
    FAKE_UXPLAY_STREAM: '1',
    FAKE_UXPLAY_REPLAY: capture(c),
    FAKE_UXPLAY_FPS: String(c.fps),
    XDG_DATA_HOME: scratchDir(),
  };
}

async function measure(run, script, pid) {
  await script(INSTRUMENT);
  await script(`document.querySelector('button.primary').click();`);
  await run.waitLive();
  await new Promise((resolve) => setTimeout(resolve, 2000)); // settle
  await script(`window.__bench.painted.length = 0;`);
  const cpu0 = cpuSeconds(pid);
  const t0 = Date.now();
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
  const cpu = (cpuSeconds(pid) - cpu0) / ((Date.now() - t0) / 1000);
  const summary = await script(SUMMARY);
  return { ...summary, hostCpuPercent: cpu * 100, hostRssMb: rssMegabytes(pid) };
}

async function inChromium(c) {
  const host = await startHost({ env: hostEnv(c), args: ['--bonjour-probe', bonjourProbe(true)] });
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(host.url);
    await page.waitForSelector('.pill');
    return await measure(
      { waitLive: () => page.waitForSelector('section.stage.live', { timeout: 30000 }) },
      (code) => page.evaluate(`(() => { ${code} })()`),
      host.child.pid,
    );
  } finally {
    await browser.close();
    await host.stop();
  }
}

async function inWindow(c) {
  const session = await openDrivenWindow(hostEnv(c), ['--bonjour-probe', bonjourProbe(true)]);
  const { driver } = session;
  try {
    await driver.wait(() => driver.executeScript('return document.querySelector(".pill") !== null'), 15000);
    const pid = Number(execFileSync('pgrep', ['-n', '-f', 'vistrel --automation'], { encoding: 'utf8' }).trim());
    return await measure(
      {
        waitLive: () =>
          driver.wait(() => driver.executeScript('return document.querySelector("section.stage.live") !== null'), 30000),
      },
      (code) => driver.executeScript(code),
      pid,
    );
  } finally {
    await session.close();
  }
}

function print(shell, c, r) {
  const interval = 1000 / c.fps;
  console.log(
    `${shell.padEnd(10)} ${c.label.padEnd(17)} frames ${String(r.frames).padStart(4)}  ` +
      `arrival->painted median ${r.median?.toFixed(1)} ms, p99 ${r.p99?.toFixed(1)} ms (frame interval ${interval.toFixed(1)} ms)  ` +
      `host CPU ${r.hostCpuPercent.toFixed(1)}% of a core, RSS ${r.hostRssMb.toFixed(0)} MB`,
  );
}

console.log('Page path: frame message on the page -> picture painted (target p99 within one frame interval at 1080p60;');
console.log('host under 5% of one core). The host-to-page leg is in bench/bridge.sh.');
for (const c of CASES) {
  if (process.env.DISPLAY) print('WebKitGTK', c, await inWindow(c));
  print('Chromium', c, await inChromium(c));
}
