// What real UxPlay releases wrote to the video port (tests/fixtures/real-uxplay),
// replayed unchanged by the stand-in through the real host and relay into the
// page, in Chromium and in the WebKitGTK window: every frame must be decoded,
// each picture painted must be the colour bars, and the last one must be on
// screen. UxPlay 1.73 stamps a whole stream with one RTP
// timestamp, so frames are told apart by the marker bit alone.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import { watchPaintsInPage } from '../support/paint_watch.mjs';
import { root, startHost, launchChromium, standInUxplayDir, bonjourProbe, scratchDir, openDrivenWindow, pillText, waitFor } from './support.mjs';

const fixtures = path.join(root, 'tests', 'fixtures', 'real-uxplay');
const FRAMES = 180;

// Each capture under the release that wrote it, so the host launches it the
// way it launches that release (-vd before 1.73, -vrtp from 1.73 on).
const RELEASES = [
  { version: '1.62', file: 'uxplay-1.62-vd.rtp' },
  { version: '1.71.1', file: 'uxplay-1.71.1-vd.rtp' },
  { version: '1.73.6', file: 'uxplay-1.73.6-vrtp.rtp', note: 'one constant RTP timestamp' },
];

const title = (shell, r) => `${shell} decodes all ${FRAMES} frames of UxPlay ${r.version}'s stream${r.note ? ` (${r.note})` : ''}`;

// The connection stays open after the last frame: the page drops what it
// has not decoded yet when the video ends, so a close would make the count
// depend on this machine's speed.
function standInEnv(release) {
  return {
    VISTREL_UXPLAY: standInUxplayDir().program,
    STANDIN_UXPLAY_VERSION: release.version,
    STANDIN_UXPLAY_RTP_REPLAY: path.join(fixtures, release.file),
    STANDIN_UXPLAY_RTP_HOLD: '-1',
  };
}

// Runs in the page before Start: counts the access units handed to the
// decoder and the pictures it puts out, numbering them in order, and notes
// each picture painted. The page paints the newest picture once per display
// refresh, so a picture may be replaced before it is painted (under Xvfb the
// refresh can run slower than the stream); the ones painted must come in
// order and end with the last. After each paint it reads the seven bars
// across the top of the canvas (videotestsrc's SMPTE pattern: white,
// yellow, cyan, green, magenta, red, blue), each channel full or empty.
const INSTRUMENT = `
  ${watchPaintsInPage}
  const seen = (window.__replay = {
    chunks: 0, decoded: 0, painted: 0, lastPainted: 0, backwards: 0, sizes: [], offBars: [],
  });
  const number = new WeakMap();
  const Decoder = window.VideoDecoder;
  window.VideoDecoder = class extends Decoder {
    constructor(init) {
      super({ ...init, output: (frame) => { number.set(frame, ++seen.decoded); init.output(frame); } });
    }
    decode(chunk) {
      seen.chunks++;
      return super.decode(chunk);
    }
  };
  const BARS = ['111', '110', '011', '010', '101', '100', '001'];
  const level = (value) => (value >= 160 ? '1' : value <= 90 ? '0' : '?');
  watchPaintsInPage((image, context) => {
    const at = number.get(image);
    if (at < seen.lastPainted) seen.backwards++;
    if (at > seen.lastPainted) seen.painted++;
    seen.lastPainted = at;
    const size = image.displayWidth + 'x' + image.displayHeight;
    if (!seen.sizes.includes(size)) seen.sizes.push(size);
    const { width, height } = context.canvas;
    const row = context.getImageData(0, Math.floor(height / 4), width, 1).data;
    const found = BARS.map((_, k) => {
      const x = 4 * Math.floor(((k + 0.5) * width) / 7);
      return [row[x], row[x + 1], row[x + 2]].map(level).join('');
    });
    if (found.join() !== BARS.join() && seen.offBars.length < 5) seen.offBars.push({ frame: at, found });
  });`;

const SUMMARY = 'return window.__replay;';
const ALL_SHOWN = `return window.__replay.lastPainted >= ${FRAMES};`;
// Only guards against a hang; a slow machine just takes longer.
const PAINT_WAIT = 90000;

function assertEveryFrameIsBars(seen) {
  assert.equal(seen.chunks, FRAMES, 'access units handed to the decoder');
  assert.equal(seen.decoded, FRAMES, 'pictures decoded');
  assert.equal(seen.lastPainted, FRAMES, 'the last picture is on screen');
  assert.ok(seen.painted > 0, 'pictures painted');
  assert.equal(seen.backwards, 0, 'older pictures painted over newer ones');
  assert.deepEqual(seen.sizes, ['1280x720']);
  assert.deepEqual(seen.offBars, [], 'pictures that are not the colour bars');
}

const browserPromise = launchChromium();
after(async () => (await browserPromise).close());

for (const release of RELEASES) {
  test(title('Chromium', release), async () => {
    const host = await startHost({ env: standInEnv(release), args: ['--bonjour-probe', bonjourProbe(true)] });
    const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
    const script = (code) => page.evaluate(`(() => { ${code} })()`);
    try {
      await page.goto(host.url);
      await page.waitForSelector('.pill.stopped');
      await script(INSTRUMENT);
      await page.getByText('Start receiver', { exact: true }).click();
      await page.waitForSelector('section.stage.live', { timeout: 20000 });
      await waitFor(() => script(ALL_SHOWN), 'the last frame painted', PAINT_WAIT).catch(() => {});
      assertEveryFrameIsBars(await script(SUMMARY));
      assert.equal(await pillText(page), 'Live');
    } finally {
      await page.close();
      await host.stop();
    }
  });
}

const button = (driver, text) => driver.findElement(By.xpath(`//button[normalize-space()='${text}']`));

for (const release of RELEASES) {
  test(title('The window', release), { skip: !process.env.DISPLAY }, async () => {
    const session = await openDrivenWindow(
      { XDG_DATA_HOME: scratchDir(), ...standInEnv(release) },
      ['--bonjour-probe', bonjourProbe(true)],
    );
    const { driver } = session;
    try {
      await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
      await driver.executeScript(INSTRUMENT);
      const start = button(driver, 'Start receiver');
      await driver.wait(until.elementIsEnabled(start), 10000);
      await start.click();
      await driver.wait(until.elementLocated(By.css('section.stage.live')), 20000);
      await driver.wait(() => driver.executeScript(ALL_SHOWN), PAINT_WAIT).catch(() => {});
      assertEveryFrameIsBars(await driver.executeScript(SUMMARY));
      // Read from the page: the bar (and with it the pill) hides over a live picture.
      assert.equal(await driver.executeScript("return document.querySelector('.pill').textContent"), 'Live');
    } finally {
      await session.close();
    }
  });
}
