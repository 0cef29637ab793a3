// Frame channel benchmark: messages/s and MB/s from a host thread to the
// page, and the delay from the host's send to the page's handler, for 30 KB
// and 300 KB messages, in the real WebKitGTK window and in Chromium.
//
// Delay: the host times, on its own clock, the round trip of a message that
// the page acknowledges with a small command; half the median round trip of
// a small message is taken off, which leaves the host-to-page leg.
import { startHost, launchChromium, scratchDir, openDrivenWindow } from '../tests/e2e/support.mjs';

const SIZES = [30_000, 300_000];
const THROUGHPUT_MESSAGES = { 30000: 20000, 300000: 3000 };
const DELAY_SAMPLES = 400;

// Runs in the page.
async function measureInPage(size, throughputCount, delaySamples) {
  const { invoke, Channel } = window.__vistrel;
  const percentile = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  };

  // Warm up the paths.
  for (let i = 0; i < 50; i++) await invoke('test_echo', { value: i });

  let bytes = 0;
  let count = 0;
  const started = performance.now();
  const finished = await new Promise((resolve) => {
    const channel = new Channel((message) => {
      bytes += message.byteLength;
      count++;
    });
    channel.onend = () => resolve(performance.now());
    invoke('test_send', { frames: channel, sizes: [size], repeat: throughputCount });
  });
  const seconds = (finished - started) / 1000;

  // Round trips of a small message and of one of `size` bytes, each
  // acknowledged by a small command; the host times them on its own clock.
  const channel = new Channel((message) => invoke('bench_ack', { index: new DataView(message).getUint32(0) }));
  await invoke('bench_keep', { frames: channel });
  const small = (await invoke('bench_round_trips', { size: 10, count: delaySamples })).map((us) => us / 1000);
  const large = (await invoke('bench_round_trips', { size, count: delaySamples })).map((us) => us / 1000);
  await invoke('bench_release');
  const halfSmall = percentile(small, 50) / 2;
  const delays = large.map((ms) => ms - halfSmall);
  return {
    size,
    messages: count,
    messagesPerSecond: count / seconds,
    megabytesPerSecond: bytes / seconds / 1e6,
    echoMedianMs: percentile(small, 50),
    echoP99Ms: percentile(small, 99),
    delayMedianMs: percentile(delays, 50),
    delayP99Ms: percentile(delays, 99),
  };
}

async function inChromium() {
  const host = await startHost();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => window.__vistrel !== undefined);
    const results = [];
    for (const size of SIZES) {
      results.push(await page.evaluate(`(${measureInPage})(${size}, ${THROUGHPUT_MESSAGES[size]}, ${DELAY_SAMPLES})`));
    }
    return results;
  } finally {
    await browser.close();
    await host.stop();
  }
}

async function inWindow() {
  const session = await openDrivenWindow({ XDG_DATA_HOME: scratchDir() }, ['--test-commands']);
  const { driver } = session;
  try {
    await driver.manage().setTimeouts({ script: 300000 });
    await driver.wait(() => driver.executeScript('return window.__vistrel !== undefined'), 15000);
    const results = [];
    for (const size of SIZES) {
      results.push(
        await driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           (${measureInPage})(${size}, ${THROUGHPUT_MESSAGES[size]}, ${DELAY_SAMPLES}).then(done, (e) => done({ error: String(e) }));`,
        ),
      );
    }
    return results;
  } finally {
    await session.close();
  }
}

function print(label, results) {
  for (const r of results) {
    if (r.error) {
      console.log(`${label.padEnd(10)} error: ${r.error}`);
      continue;
    }
    console.log(
      `${label.padEnd(10)} ${String(r.size / 1000).padStart(4)} KB  ` +
        `${r.messagesPerSecond.toFixed(0).padStart(7)} msg/s  ${r.megabytesPerSecond.toFixed(0).padStart(6)} MB/s  ` +
        `one-way delay median ${r.delayMedianMs.toFixed(3)} ms, p99 ${r.delayP99Ms.toFixed(3)} ms  ` +
        `(small message round trip median ${r.echoMedianMs.toFixed(3)} ms, p99 ${r.echoP99Ms.toFixed(3)} ms)`,
    );
  }
}

console.log('Frame channel: host thread -> page handler');
console.log('Targets in WebKitGTK: one-way p99 under 2 ms for 300 KB, over 300 MB/s.');
if (process.env.DISPLAY) print('WebKitGTK', await inWindow());
else console.log('WebKitGTK  skipped: no display (run under xvfb-run)');
print('Chromium', await inChromium());
