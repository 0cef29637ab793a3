// The real WebKitGTK window under the X display (Xvfb in CI): size, title,
// the embedded page, the minimum size, frame channels through the web
// process's frame reader, and closing it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, writeFileSync, existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { By, until } from 'selenium-webdriver';
import {
  binary, root, scratchDir, waitFor, openDrivenWindow, standInUxplayDir, bonjourProbe, channelDeliveryInPage, assertExactDelivery,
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

function windowIdByName(name) {
  let tree = '';
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return undefined;  // a window vanished while the tree was read
  }
  const line = tree.split('\n').find((l) => l.includes(`"${name}"`));
  return line?.trim().split(/\s+/)[0];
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

    mkdirSync(artifacts, { recursive: true });
    writeFileSync(path.join(artifacts, 'window.png'), await driver.takeScreenshot(), 'base64');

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

test('closing the window while the receiver runs ends UxPlay too', { skip: noDisplay }, async () => {
  const uxplay = standInUxplayDir();
  const pidFile = path.join(scratchDir(), 'uxplay.pid');
  const session = await openDrivenWindow(
    { XDG_DATA_HOME: scratchDir(), VISTREL_UXPLAY: uxplay.program, FAKE_UXPLAY_PID_FILE: pidFile },
    ['--bonjour-probe', bonjourProbe(true)],
  );
  try {
    const { driver } = session;
    const start = await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Start receiver']")), 15000);
    await driver.wait(until.elementIsEnabled(start), 10000);
    await start.click();
    await driver.wait(until.elementLocated(By.css('.pill.waiting')), 15000);
    const uxplayPid = Number(await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim(), 'UxPlay to start'));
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
