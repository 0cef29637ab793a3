// Shared pieces of the end-to-end tests: the real host in browser mode,
// Debian's Chromium driven by Playwright, and the stand-in UxPlay.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import { mkdtempSync, copyFileSync, chmodSync, mkdirSync, writeFileSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
/** The program as built, with its own UxPlay beside it (build/uxplay/uxplay), which it runs first. */
export const binary = process.env.VISTREL_BINARY ?? path.join(root, 'build', 'vistrel');
/**
 * The same program in a folder without its own UxPlay, so that the UxPlay
 * VISTREL_UXPLAY names (a stand-in, a distribution's release) is the one it
 * runs.
 */
export const binaryWithoutOwnUxplay =
  process.env.VISTREL_BINARY_WITHOUT_OWN_UXPLAY ?? path.join(root, 'build', 'without-own-uxplay', 'vistrel');

/** The program to run with `env`: the one without its own UxPlay when env names another. */
export function programFor(env) {
  return env.VISTREL_UXPLAY === undefined ? binary : binaryWithoutOwnUxplay;
}
/** The stand-in UxPlay as built (tests/support/standin_uxplay.cpp documents its settings). */
export const standInUxplay = path.join(root, 'build', 'tests', 'standin_uxplay');

/** A private data folder, so tests never touch the user's settings. */
export function scratchDir(prefix = 'vistrel-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

/** A folder holding the stand-in UxPlay under the name the host searches for. */
export function standInUxplayDir() {
  const dir = scratchDir('vistrel-uxplay-');
  const target = path.join(dir, 'uxplay');
  try {
    copyFileSync(standInUxplay, target);
  } catch (error) {
    throw new Error(`no stand-in UxPlay at ${standInUxplay} (build it: ninja -C build standin_uxplay): ${error.message}`);
  }
  chmodSync(target, 0o755);
  return { dir, program: target };
}

/** A file that stands for the discovery daemon's socket (present = not missing). */
export function bonjourProbe(present = true) {
  const dir = scratchDir('vistrel-probe-');
  const probe = path.join(dir, 'socket');
  if (present) writeFileSync(probe, '');
  return probe;
}

/**
 * Runs a host in browser mode (`command args`) and waits for the URL it
 * prints. `stop()` asks it to end with `stopSignal` (killing it if it has
 * not ended after 10 s) and answers its exit status.
 */
export async function serveHost(command, args, { env, stopSignal = 'SIGTERM', timeout = 60000 }) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from the host within ${timeout} ms: ${stdout} ${stderr}`)), timeout);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/(http:\/\/127\.0\.0\.1:(\d+))\/#token=([0-9a-f]{64})/);
      if (match) {
        clearTimeout(timer);
        resolve(match[0]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`host exited with ${code} before serving: ${stderr}`));
    });
  });
  const parsed = new URL(url);
  return {
    child,
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    token: new URLSearchParams(parsed.hash.slice(1)).get('token'),
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
      const exited = once(child, 'exit');
      child.kill(stopSignal);
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const [code] = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

/**
 * Starts `vistrel --serve --test-commands` and waits for the URL it prints.
 * `env` is added to the host's environment.
 */
export async function startHost({ env = {}, args = [] } = {}) {
  const home = scratchDir('vistrel-home-');
  mkdirSync(path.join(home, 'data'), { recursive: true });
  return serveHost(programFor(env), ['--serve', '--test-commands', ...args], {
    env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), ...env },
  });
}

export const chromiumFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--autoplay-policy=no-user-gesture-required',
];

export async function launchChromium(options = {}) {
  const { chromium } = await import('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumFlags, ...options });
}

/** The parent process id of `pid`. */
export function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

/** Ids of the processes whose parent is `pid`. */
export function childrenOf(pid) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((candidate) => {
    try {
      return parentOf(candidate) === pid;
    } catch {
      return false;  // it ended while the list was read
    }
  });
}

/** Waits until `probe()` is truthy, polling; fails with `what` after `ms`. */
export async function waitFor(probe, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** A TCP port on 127.0.0.1 that nothing listens on right now. */
export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

/**
 * Starts WebKitWebDriver on a free port and waits until it answers. A driver
 * that dies first (say, another process took the port in between) is started
 * again; its error output goes into the failure.
 */
async function startWebDriver(env) {
  let lastError = '';
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const driverProcess = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    driverProcess.stderr.on('data', (chunk) => { stderr += chunk; });
    let exited = false;
    driverProcess.on('exit', () => { exited = true; });
    const ready = await waitFor(
      () => exited || fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false),
      'WebKitWebDriver to listen',
      30000,
    ).catch((error) => { driverProcess.kill(); throw new Error(`${error.message}: ${stderr}`); });
    if (ready && !exited) return { port, driverProcess };
    lastError = `WebKitWebDriver on port ${port} exited: ${stderr}`;
  }
  throw new Error(lastError);
}

/** Starts WebKitWebDriver and a session in which it launches our window. */
export async function openDrivenWindow(env = {}, args = []) {
  const { port, driverProcess } = await startWebDriver(env);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Vistrel',
      'webkitgtk:browserOptions': { binary: programFor(env), args: ['--automation', ...args] },
    })
    .build();
  return {
    driver,
    async close() {
      // A driver whose browser was killed may never answer the quit; killing
      // it ends the session all the same.
      let timer;
      const givenUp = new Promise((resolve) => { timer = setTimeout(resolve, 10000); });
      await Promise.race([driver.quit().catch(() => {}), givenUp]);
      clearTimeout(timer);
      driverProcess.kill();
    },
  };
}


/** The X id of the window titled `name` on the display, if there is one. */
export function windowIdByName(name) {
  let tree = '';
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return undefined;  // a window vanished while the tree was read
  }
  const line = tree.split('\n').find((l) => l.includes(`"${name}"`));
  return line?.trim().split(/\s+/)[0];
}

/**
 * Writes what the display shows of the driven window to a PNG file: the X
 * server's own pixels. WebDriver's screenshot is no use here: WebKit takes it
 * at the page's next paint, and a page with nothing moving never paints again
 * when WebKit draws without compositing (as it does without a GPU), so the
 * screenshot waited for ever about one time in three.
 */
export async function saveWindowPicture(driver, file) {
  // Two animation frames: whatever the last step changed has been painted.
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const { x, y, width, height } = await driver.manage().window().getRect();
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-f', 'x11grab', '-video_size', `${width}x${height}`,
    '-i', `${process.env.DISPLAY}+${x},${y}`, '-frames:v', '1', file,
  ]);
}

// The stand-in streams videotestsrc's colour bars: white at the left edge,
// blue at the right. Coding and colour conversion shift values a little.
export const isWhite = ([r, g, b]) => Math.min(r, g, b) > 150 && Math.max(r, g, b) - Math.min(r, g, b) < 40;
export const isBlue = ([r, g, b]) => b > 150 && r < 70 && g < 70;

/**
 * A PNG file's size from its header and its pixel at (x, y) as [r, g, b],
 * decoded by FFmpeg.
 */
export function readPng(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG`);
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  const rgb = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], {
    maxBuffer: width * height * 3 + 1024,
  });
  return { width, height, pixel: (x, y) => Array.from(rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)) };
}

// ---- reading the page ----

export const pillText = (page) => page.locator('.pill').innerText();

/**
 * The canvas's pixel at (x, y) of the picture, as [r, g, b]. The canvas holds
 * the picture at the size it is shown at, so the point is scaled to it.
 */
export function pixel(page, x, y) {
  return page.evaluate(([px, py]) => {
    const canvas = document.querySelector('section.stage > canvas');
    const { pictureWidth, pictureHeight } = canvas.dataset;
    const at = (value, size, picture) => Math.floor(((value + 0.5) * size) / Number(picture));
    const [cx, cy] = [at(px, canvas.width, pictureWidth), at(py, canvas.height, pictureHeight)];
    const data = canvas.getContext('2d').getImageData(cx, cy, 1, 1).data;
    return [data[0], data[1], data[2]];
  }, [x, y]);
}

/** The log's text, read through the log dialog. */
export async function logText(page) {
  await page.locator('.log-button').click();
  const text = await page.locator('dialog pre').innerText();
  await page.locator('dialog').getByText('Close', { exact: true }).click();
  return text;
}

/**
 * Waits for the live view and checks the stand-in's picture on the canvas:
 * 320x240, videotestsrc's colour bars (white at the left, blue at the right).
 */
export async function expectLiveColourBars(page, timeout = 20000) {
  await page.waitForSelector('section.stage.live', { timeout });
  assert.equal(await pillText(page), 'Live');
  const size = await page.evaluate(() => {
    const canvas = document.querySelector('section.stage > canvas');
    return [Number(canvas.dataset.pictureWidth), Number(canvas.dataset.pictureHeight), canvas.hidden];
  });
  assert.deepEqual(size, [320, 240, false]);
  const left = await pixel(page, 15, 60);
  const right = await pixel(page, 305, 60);
  assert.ok(isWhite(left), `left bar ${left}`);
  assert.ok(isBlue(right), `right bar ${right}`);
}

/**
 * The whole mirroring session, the same against every host build: the
 * receiver starts, goes live with the stand-in's colour bars, loses the
 * video ("Ready"), gets it back, and stops; the log holds UxPlay's command
 * line (`commandLine`, a pattern for the line after "$ "), its first output
 * line, and the stop, but no unexpected exit.
 */
export async function runMirroringSession(page, { commandLine, timeout = 20000 }) {
  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
  await page.getByText('Start receiver', { exact: true }).click();

  await page.waitForSelector('.pill.waiting, .pill.live', { timeout });

  await expectLiveColourBars(page, timeout);

  // The stand-in closes its connection: back to waiting, "Ready".
  await page.waitForSelector('.pill.waiting', { timeout });
  assert.equal(await pillText(page), 'Ready');
  assert.equal(await page.locator('.path strong').innerText(), 'Vistrel');

  // It connects again: live again.
  await page.waitForSelector('section.stage.live', { timeout });

  await page.getByText('Stop', { exact: true }).click();
  await page.waitForSelector('.pill.stopped', { timeout });
  const log = await logText(page);
  const command = log.split('\n').find((line) => line.startsWith('$ ')) ?? '';
  assert.match(command.slice(2), commandLine);
  assert.match(log, /^Initialized server socket\(s\)$/m);
  assert.match(log, /^Receiver stopped\.$/m);
  assert.doesNotMatch(log, /UxPlay exited/);
  return log;
}

/**
 * Runs in the page (Playwright's evaluate, or WebDriver's script): has the
 * host send a large message among small ones, three rounds, on a new
 * channel, and reports what arrived against what was sent. Self-contained,
 * since it is passed to the browser as source text.
 */
export async function channelDeliveryInPage() {
  const { invoke, Channel } = window.__vistrel;
  const sizes = [10, 1_500_000, 1, 0, 5, 300_000, 64, 70_000, 2];
  const rounds = 3;
  const received = [];
  let countAtEnd = -1;
  await new Promise((resolve) => {
    const channel = new Channel((message) => received.push(message));
    channel.onend = () => {
      countAtEnd = received.length;
      resolve();
    };
    invoke('test_send', { frames: channel, sizes, repeat: rounds });
  });
  const problems = [];
  received.forEach((message, index) => {
    if (!(message instanceof ArrayBuffer)) return problems.push(`${index}: not an ArrayBuffer`);
    const size = sizes[index % sizes.length];
    if (message.byteLength !== size) return problems.push(`${index}: ${message.byteLength} bytes, want ${size}`);
    const bytes = new Uint8Array(message);
    for (let i = 0; i < size; i++) {
      let want = (index * 7 + i * 13) & 0xff;
      if (i < 4) want = (index >>> (24 - 8 * i)) & 0xff;
      if (bytes[i] !== want) return problems.push(`${index}: byte ${i} is ${bytes[i]}, want ${want}`);
    }
  });
  return { count: received.length, countAtEnd, expected: sizes.length * rounds, problems };
}

/** Checks what channelDeliveryInPage reported. */
export function assertExactDelivery(result) {
  assert.equal(result.count, result.expected);
  assert.equal(result.countAtEnd, result.expected, 'the end-of-stream notice comes after the last message');
  assert.deepEqual(result.problems, []);
}
