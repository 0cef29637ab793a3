// The real WebKitGTK window under the X display (Xvfb in CI): size, title,
// the embedded page, the minimum size, frame channels through the web
// process's frame reader, closing it, the signals that end it, and where
// it may navigate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, writeFileSync, existsSync, readFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import {
  binary, root, scratchDir, waitFor, openDrivenWindow, saveWindowPicture, windowIdByName, standInUxplayDir, bonjourProbe, channelDeliveryInPage, assertExactDelivery, parentOf,
} from './support.mjs';

const artifacts = path.join(root, 'tests', 'e2e', 'artifacts');
const closeWindow = path.join(root, 'build', 'tests', 'x11_close_window');
const noDisplay = !process.env.DISPLAY;

/** A process that has ended and been reaped, or only left a zombie, counts as gone. */
function processAlive(pid) {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

test('the window opens at 1100 x 720 titled Vistrel, shows the page and keeps its minimum size', { skip: noDisplay }, async () => {
  const home = scratchDir();
  const session = await openDrivenWindow({ XDG_DATA_HOME: home });
  try {
    const { driver } = session;
    await driver.wait(async () => (await driver.getTitle()) === 'Vistrel', 15000);
    await driver.wait(until.elementLocated(By.css('#root > *')), 15000);
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1100);
    assert.equal(rect.height, 720);

    await saveWindowPicture(driver, path.join(artifacts, 'window.png'));

    await driver.manage().window().setRect({ width: 300, height: 200 });
    const shrunk = await driver.manage().window().getRect();
    assert.equal(shrunk.width, 720);
    assert.equal(shrunk.height, 480);
  } finally {
    await session.close();
  }
});

// In the window, frame channels go through the web process's frame reader
// rather than a WebSocket; they must deliver exactly the same.
test('in the window a channel delivers exact bytes in order through the frame reader, then ends', { skip: noDisplay }, async () => {
  const session = await openDrivenWindow({ XDG_DATA_HOME: scratchDir() }, ['--test-commands', '--bonjour-probe', bonjourProbe(true)]);
  try {
    const { driver } = session;
    await driver.wait(() => driver.executeScript('return window.__vistrel !== undefined'), 15000);
    assert.equal(await driver.executeScript('return typeof window.__VISTREL_FRAMES__?.open'), 'function');
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (${channelDeliveryInPage})().then(done, (error) => done({ error: String(error) }));
    `);
    assert.equal(result.error, undefined);
    assertExactDelivery(result);
  } finally {
    await session.close();
  }
});

test('closing the window ends the process with status 0', { skip: noDisplay }, async () => {
  const home = scratchDir();
  const app = spawn(binary, [], { env: { ...process.env, XDG_DATA_HOME: home }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  app.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = once(app, 'exit');
  const id = await waitFor(() => {
    const found = windowIdByName('Vistrel');
    let mapped = false;
    try {
      mapped = Boolean(found) && execFileSync('xwininfo', ['-id', found], { encoding: 'utf8' }).includes('IsViewable');
    } catch {}
    return mapped && found;
  }, 'the window to be shown', 20000);

  const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  assert.match(hints, /minimum size: 720 by 480/);
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  assert.match(info, /Width: 1100/);
  assert.match(info, /Height: 720/);
  // The one window is labelled "main".
  assert.match(execFileSync('xprop', ['-id', id, 'WM_WINDOW_ROLE'], { encoding: 'utf8' }), /"main"/);

  execFileSync(closeWindow, [id]);
  const [code] = await exited;
  assert.equal(code, 0, stderr);
});

/** Opens a driven window, starts the receiver and answers the stand-in UxPlay's pid. */
async function windowWithReceiver(env) {
  const uxplay = standInUxplayDir();
  const pidFile = path.join(scratchDir(), 'uxplay.pid');
  const session = await openDrivenWindow(
    { XDG_DATA_HOME: scratchDir(), VISTREL_UXPLAY: uxplay.program, STANDIN_UXPLAY_PID_FILE: pidFile, ...env },
    ['--bonjour-probe', bonjourProbe(true)],
  );
  const { driver } = session;
  const start = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Start receiver']")), 15000);
  await driver.wait(until.elementIsEnabled(start), 10000);
  await start.click();
  await driver.wait(until.elementLocated(By.css('.pill.waiting')), 15000);
  const uxplayPid = Number(await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim(), 'UxPlay to start'));
  return { session, uxplayPid };
}

/**
 * Runs `action` in the page (source text with `page` in scope: clicks) and
 * answers how long the page took to show its effect: until `shown` (source
 * text of a condition) holds and the next frame is drawn. Also answers the
 * whole WebDriver round trip, which stalls when the window's thread is busy.
 */
async function reaction(driver, action, shown) {
  const began = Date.now();
  const inPage = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const button = (label) => document.querySelector('button[aria-label="' + label + '"]');
    const began = performance.now();
    ${action};
    const check = () => {
      if (!(${shown})) return setTimeout(check, 1);
      requestAnimationFrame(() => done(performance.now() - began));
    };
    check();
  `);
  return { inPage, roundTrip: Date.now() - began };
}

/** Full screen on and off and the settings panel, each timed; answers the timings by name. */
async function windowReactions(driver) {
  return {
    'full screen on': await reaction(driver, "button('Full screen').click()", "button('Exit full screen')"),
    'full screen off': await reaction(driver, "button('Exit full screen').click()", "button('Full screen')"),
    'settings panel': await reaction(
      driver,
      "window.__panelWas = button('Toggle settings').getAttribute('aria-pressed'); button('Toggle settings').click()",
      "button('Toggle settings').getAttribute('aria-pressed') !== window.__panelWas",
    ),
  };
}

function assertPrompt(reactions, when) {
  for (const [what, took] of Object.entries(reactions)) {
    assert.ok(took.inPage < 100, `${when}: ${what} took ${took.inPage.toFixed(1)} ms in the page`);
    assert.ok(took.roundTrip < 2000, `${when}: ${what} took ${took.roundTrip} ms through the window`);
  }
}

// The receiver's commands run off the window's thread: while a start waits
// for a slow UxPlay to tell its version, and while a stop waits for UxPlay
// to end, the window draws and answers.
test('while the receiver waits on a slow UxPlay the window stays responsive', { skip: noDisplay }, async () => {
  const uxplay = standInUxplayDir();
  const session = await openDrivenWindow(
    {
      XDG_DATA_HOME: scratchDir(),
      VISTREL_UXPLAY: uxplay.program,
      STANDIN_UXPLAY_PROBE_DELAY: '8',
      // Only the kill at the end of the stop's grace period ends it.
      STANDIN_UXPLAY_IGNORE_TERM: '1',
    },
    ['--bonjour-probe', bonjourProbe(true)],
  );
  try {
    const { driver } = session;
    const start = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Start receiver']")), 15000);
    await driver.wait(until.elementIsEnabled(start), 10000);
    await start.click();
    await driver.wait(until.elementLocated(By.css('.pill.starting')), 2000);

    const whileStarting = await windowReactions(driver);
    const began = Date.now();
    const status = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__vistrel.invoke('uxplay_status').then(done, (error) => done({ error: String(error) }));
    `);
    const statusTook = Date.now() - began;
    assert.equal((await driver.findElements(By.css('.pill.starting'))).length, 1, 'the start was over before the checks ended');
    assertPrompt(whileStarting, 'while starting');
    assert.equal(status.running, false);
    assert.ok(statusTook < 2000, `the status took ${statusTook} ms`);

    // The start then goes through.
    await driver.wait(until.elementLocated(By.css('.pill.waiting')), 30000);

    await driver.findElement(By.xpath("//button[normalize-space()='Stop']")).click();
    const whileStopping = await windowReactions(driver);
    assert.equal((await driver.findElements(By.css('.pill.waiting'))).length, 1, 'the stop was over before the checks ended');
    assertPrompt(whileStopping, 'while stopping');
    await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
  } finally {
    await session.close();
  }
});

test('closing the window while the receiver runs ends UxPlay too', { skip: noDisplay }, async () => {
  const { session, uxplayPid } = await windowWithReceiver();
  try {
    assert.ok(processAlive(uxplayPid));
    execFileSync(closeWindow, [windowIdByName('Vistrel')]);
    await waitFor(() => !processAlive(uxplayPid), 'UxPlay to end with the window');
  } finally {
    await session.close();
  }
});

test('without a display the application says why it cannot start and exits non-zero', async () => {
  const env = { ...process.env, XDG_DATA_HOME: scratchDir() };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const app = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  app.stderr.on('data', (chunk) => (stderr += chunk));
  const [code] = await once(app, 'exit');
  assert.notEqual(code, 0);
  assert.match(stderr, /could not build the application: could not open the window: .*display/i);
});

test('a request to end closes the window as the user would; a killed app takes UxPlay with it', { skip: noDisplay }, async () => {
  const cases = [
    { signal: 'SIGTERM', stopped: true },
    { signal: 'SIGINT', stopped: true },
    { signal: 'SIGHUP', stopped: true },
    { signal: 'SIGKILL', stopped: false },
  ];
  for (const { signal, stopped } of cases) {
    const termFile = path.join(scratchDir(), 'terminated');
    const { session, uxplayPid } = await windowWithReceiver({ STANDIN_UXPLAY_TERM_FILE: termFile });
    try {
      const app = parentOf(uxplayPid);
      assert.match(readFileSync(`/proc/${app}/cmdline`, 'utf8'), /vistrel/);
      process.kill(app, signal);
      await waitFor(() => !processAlive(uxplayPid), `UxPlay to end after ${signal} to the app`);
      await waitFor(() => !processAlive(app), `the app to end after ${signal}`);
      // The exit hook stops UxPlay with SIGTERM; only a kill of the app leaves
      // the kernel to end it.
      assert.equal(existsSync(termFile), stopped, `${signal}: UxPlay was ${stopped ? 'killed' : 'stopped'}`);
    } finally {
      await session.close();
    }
  }
});

test('the window stays on its own page; web links open in the default browser', { skip: noDisplay }, async () => {
  // A default browser that only writes down what it was asked to open.
  const data = scratchDir();
  const config = scratchDir();
  const opened = path.join(scratchDir(), 'opened');
  const recorder = path.join(data, 'record-url.sh');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(path.join(data, 'applications'), { recursive: true });
  writeFileSync(
    path.join(data, 'applications', 'recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n',
  );
  const session = await openDrivenWindow({ XDG_DATA_HOME: data, XDG_CONFIG_HOME: config });
  try {
    const { driver } = session;
    await driver.wait(async () => (await driver.getTitle()) === 'Vistrel', 15000);
    const page = await driver.getCurrentUrl();
    for (const target of ['file:///etc/hostname', 'about:blank', 'data:text/html,<title>x</title>', 'vistrel://other/']) {
      await driver.executeScript((url) => { window.location.href = url; }, target);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await driver.getCurrentUrl(), page, `the window followed ${target}`);
    }
    // A link the user clicks (WebDriver's click is a real one), then a script's own jump.
    await driver.executeScript(() => {
      const link = document.createElement('a');
      link.id = 'outside';
      link.href = 'https://example.com/uxplay';
      link.textContent = 'UxPlay';
      document.body.prepend(link);
    });
    await driver.findElement(By.id('outside')).click();
    await driver.executeScript(() => { window.location.href = 'http://example.com/here'; });
    const lines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []);
    await waitFor(() => lines().length >= 2, `both addresses in the browser (so far: ${lines()})`, 10000);
    assert.deepEqual(lines().sort(), ['http://example.com/here', 'https://example.com/uxplay']);
    assert.equal(await driver.getCurrentUrl(), page);
    assert.equal(await driver.getTitle(), 'Vistrel');
  } finally {
    await session.close();
  }
});

test('a request to end while the window is still being set up ends it cleanly', { skip: noDisplay }, async () => {
  // Early or late, a SIGTERM never crashes the app or leaves it hanging:
  // before its handler is in place the signal ends it, after that it exits 0.
  for (const delay of [0, 100, 250, 500, 1000]) {
    const app = spawn(binary, [], { env: { ...process.env, XDG_DATA_HOME: scratchDir() }, stdio: 'ignore' });
    const exited = once(app, 'exit');
    await new Promise((resolve) => setTimeout(resolve, delay));
    app.kill('SIGTERM');
    const timer = setTimeout(() => app.kill('SIGKILL'), 15000);
    const [code, signal] = await exited;
    clearTimeout(timer);
    assert.ok(code === 0 || signal === 'SIGTERM', `after ${delay} ms: exit ${code}, signal ${signal}`);
  }
});
