// The Windows window (build-win/vistrel.exe under Wine, which draws its
// Win32 windows on the X display) with the stand-in WebView2 runtime of
// tests/windows/webview2_standin.c: what the window asks of the runtime, as
// the stand-in recorded it, and what Wine shows. Without the stand-in the
// real WebView2Loader.dll finds no runtime under Wine, which must be a named
// failure. Run by scripts/e2e-windows.sh.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, existsSync, readFileSync, writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import WebSocket from 'ws';
import { root, scratchDir, waitFor, bonjourProbe, windowIdByName } from './support.mjs';
import { buildDir, windowsBinary, wine, wineEnv, windowsPath, windowsStandInUxplay } from './wine_support.mjs';

const enabled = process.env.VISTREL_WINDOWS_E2E === '1' && Boolean(process.env.DISPLAY);
const skip = !enabled && 'needs the Windows build under Wine and a display: scripts/e2e-windows.sh';
const origin = 'https://vistrel.invalid';
const closeWindow = path.join(root, 'build', 'tests', 'x11_close_window');
const running = [];

after(() => {
  for (const child of running) if (child.exitCode === null) child.kill('SIGKILL');
});

/** vistrel.exe in a folder of its own, with the stand-in loader beside it. */
function programWithStandIn() {
  const dir = scratchDir('vistrel-webview2-');
  copyFileSync(windowsBinary, path.join(dir, 'vistrel.exe'));
  copyFileSync(path.join(buildDir, 'webview2-standin', 'WebView2Loader.dll'), path.join(dir, 'WebView2Loader.dll'));
  return path.join(dir, 'vistrel.exe');
}

function startWindow(program, env, args = []) {
  const child = spawn(wine, [program, '--no-message-box', ...args], { env: wineEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  running.push(child);
  return { child, output: () => output, exited: once(child, 'exit') };
}

const readRecord = (file) =>
  existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : [];

// The stand-in's digest of a body: FNV-1a, 64 bits.
function fnv1a(bytes) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of bytes) hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * 0x100000001b3n);
  return hash.toString(16).padStart(16, '0');
}

/** What a script run at document creation defines on a page of `pageOrigin`. */
function bridgeDefinedBy(script, pageOrigin) {
  const window = { location: { origin: pageOrigin } };
  vm.runInNewContext(script, { window, Object });
  return window.__VISTREL_BRIDGE__;
}

/** Wine's default browser becomes a script that writes down what it is asked to open. */
function recordBrowser() {
  const opened = path.join(scratchDir(), 'opened');
  const recorder = path.join(scratchDir(), 'record-url.sh');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const key = 'HKCU\\Software\\Wine\\WineBrowser';
  execFileSync(wine, ['reg', 'add', key, '/v', 'Browsers', '/d', recorder, '/f'], { env: wineEnv(), stdio: 'ignore' });
  return {
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    restore: () => execFileSync(wine, ['reg', 'delete', key, '/v', 'Browsers', '/f'], { env: wineEnv(), stdio: 'ignore' }),
  };
}

/** The bridge's command connection as the page has it, from our origin. */
async function connectBridge(bridge) {
  const query = (extra = {}) => new URLSearchParams({ token: bridge.token, ...extra });
  const commands = new WebSocket(`${bridge.url}/bridge?${query()}`, { origin });
  await once(commands, 'open');
  let next = 1;
  const sockets = [commands];
  return {
    invoke(cmd, args) {
      const id = next++;
      const reply = new Promise((resolve) => commands.on('message', (data) => {
        const message = JSON.parse(data);
        if (message.id === id) resolve(message);
      }));
      commands.send(JSON.stringify({ id, cmd, args }));
      return reply;
    },
    async channel(id) {
      const socket = new WebSocket(`${bridge.url}/channel?${query({ id })}`, { origin });
      await once(socket, 'open');
      sockets.push(socket);
      return { __channel: id };
    },
    close: () => sockets.forEach((socket) => socket.terminate()),
  };
}

/** An X window's position and size, as xwininfo reports them. */
function xGeometry(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return [field('Absolute upper-left X'), field('Absolute upper-left Y'), field('Width'), field('Height')];
}

test('the window asks for our page on our origin, serves its files, injects the bridge there only and keeps to its page', { timeout: 180000, skip }, async () => {
  const program = programWithStandIn();
  const record = path.join(scratchDir(), 'record.jsonl');
  const uxplay = windowsStandInUxplay();
  const browser = recordBrowser();
  try {
    const window = startWindow(program, {
      VISTREL_WEBVIEW2_RECORD: windowsPath(record),
      VISTREL_WEBVIEW2_ACTIONS: [
        'navigate:https://example.com/page',
        'navigate:file:///C:/windows/win.ini',
        `navigate:${origin}.evil/`,
        'new-window:https://example.com/new',
        `new-window:${origin}/index.html`,
        'request:/index.html?from=test',
        'request:/missing.js',
        'resize:300x200',
      ].join(';'),
      VISTREL_UXPLAY: uxplay.windowsProgram,
    }, ['--bonjour-probe', windowsPath(bonjourProbe(true))]);
    await waitFor(() => readRecord(record).filter((entry) => entry.navigation).length === 4, 'the stand-in to play every action', 60000)
      .catch((error) => { throw new Error(`${error.message}\n${window.output()}\n${readFileSync(record, 'utf8')}`); });
    const entries = readRecord(record);
    const calls = entries.filter((entry) => entry.call).map((entry) => entry.call);

    // Nothing outside what the stand-in models, and nothing from the network.
    assert.deepEqual(entries.filter((entry) => entry.unmodelled), []);
    assert.deepEqual(entries.filter((entry) => entry.call === 'network'), []);

    // The runtime in the per-user profile named after the application.
    assert.match(entries[0].userDataFolder, /\\AppData\\Local\\com\.vistrel\.app$/);
    const created = entries.find((entry) => entry.call === 'CreateCoreWebView2Controller');
    assert.deepEqual({ title: created.title, icon: created.icon }, { title: 'Vistrel', icon: "the program's own" });
    const loaded = entries.find((entry) => entry.window === 'loaded');
    assert.deepEqual(loaded.client, [1100, 720]);
    assert.deepEqual(loaded.bounds, [0, 0, 1100, 720], 'the web view fills the client area');
    const resized = entries.find((entry) => entry.window === 'resized');
    assert.deepEqual(resized.client, [720, 480], 'the window keeps its minimum size');
    assert.deepEqual(resized.bounds, [0, 0, 720, 480], 'the web view follows the resize');
    assert.ok(calls.indexOf('Settings.put_AreDevToolsEnabled') >= 0);

    // Our page on our origin, with the script the runtime had confirmed.
    const navigations = entries.filter((entry) => entry.navigation);
    assert.deepEqual(navigations[0], { navigation: `${origin}/index.html`, cancelled: false });
    const document = entries.find((entry) => entry.document);
    assert.equal(document.document, `${origin}/index.html`);
    assert.equal(document.scripts.length, 1, 'the bridge script runs in the first document');
    const bridge = bridgeDefinedBy(document.scripts[0], origin);
    assert.match(bridge?.url ?? '', /^ws:\/\/127\.0\.0\.1:\d+$/);
    assert.match(bridge?.token ?? '', /^[0-9a-f]{64}$/);
    for (const other of ['https://example.com', `${origin}.evil`, 'null']) {
      assert.equal(bridgeDefinedBy(document.scripts[0], other), undefined, `the bridge is defined for ${other}`);
    }

    // The embedded files, with their bodies and types.
    const dist = path.join(root, 'ui', 'dist');
    const served = entries.filter((entry) => entry.resource);
    const index = readFileSync(path.join(dist, 'index.html'));
    const asked = served.filter((entry) => entry.resource === `${origin}/index.html`);
    assert.equal(asked.length, 1);
    assert.deepEqual([asked[0].status, asked[0].headers, asked[0].size, asked[0].fnv1a],
      [200, 'Content-Type: text/html; charset=utf-8', index.length, fnv1a(index)]);
    const assets = served.filter((entry) => entry.resource.includes('/assets/'));
    assert.deepEqual(assets.map((entry) => path.extname(entry.resource)).sort(), ['.css', '.js']);
    for (const asset of assets) {
      const body = readFileSync(path.join(dist, new URL(asset.resource).pathname));
      const type = asset.resource.endsWith('.js') ? 'text/javascript' : 'text/css';
      assert.deepEqual([asset.status, asset.headers, asset.size, asset.fnv1a],
        [200, `Content-Type: ${type}; charset=utf-8`, body.length, fnv1a(body)], asset.resource);
    }
    const withQuery = served.find((entry) => entry.resource.endsWith('?from=test'));
    assert.deepEqual([withQuery.status, withQuery.fnv1a], [200, fnv1a(index)]);
    assert.equal(served.find((entry) => entry.resource.endsWith('/missing.js')).status, 404);

    // Other places: refused; web addresses open in the default browser.
    assert.deepEqual(navigations.slice(1).map((entry) => entry.cancelled), [true, true, true]);
    assert.deepEqual(entries.filter((entry) => entry['new-window']).map((entry) => entry.handled), [true, true]);
    await waitFor(() => browser.opened().length >= 3, 'the default browser to be asked', 20000).catch(() => {});
    assert.deepEqual(browser.opened().sort(), ['https://example.com/new', 'https://example.com/page', `${origin}.evil/`].sort());

    // Wine shows it on the X display; closing it there ends the process
    // with 0, and the receiver's UxPlay with it.
    const id = windowIdByName('Vistrel');
    assert.ok(id, 'an X window titled Vistrel');
    const commands = await connectBridge(bridge);

    // Full screen covers the whole screen without a frame, and coming back
    // puts the window exactly where it was.
    const before = xGeometry(id);
    assert.equal((await commands.invoke('set_fullscreen', { fullscreen: true })).error, undefined);
    await waitFor(() => xGeometry(id).join() === '0,0,1920,1080', 'the window to cover the screen', 10000)
      .catch((error) => { throw new Error(`${error.message}: ${xGeometry(id)}`); });
    assert.equal((await commands.invoke('set_fullscreen', { fullscreen: false })).error, undefined);
    await waitFor(() => xGeometry(id).join() === before.join(), 'the window to come back', 10000)
      .catch((error) => { throw new Error(`${error.message}: ${xGeometry(id)} instead of ${before}`); });

    const frames = await commands.channel('frames-1');
    const answer = await commands.invoke('uxplay_start', { options: { name: 'Vistrel', audio: true }, frames });
    assert.equal(answer.error, undefined, JSON.stringify(answer));
    await waitFor(() => execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).includes(path.basename(uxplay.dir)), 'UxPlay to run');
    execFileSync(closeWindow, [id]);
    const [code] = await window.exited;
    commands.close();
    assert.equal(code, 0, window.output());
    assert.ok(readRecord(record).some((entry) => entry.call === 'Close'), 'the controller is closed');
    await waitFor(() => !execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).includes(path.basename(uxplay.dir)), 'UxPlay to end with the window');
  } finally {
    browser.restore();
  }
});

test('the page asking to close the window closes it, and the process ends with 0', { timeout: 120000, skip }, async () => {
  const record = path.join(scratchDir(), 'record.jsonl');
  const window = startWindow(programWithStandIn(), {
    VISTREL_WEBVIEW2_RECORD: windowsPath(record),
    VISTREL_WEBVIEW2_ACTIONS: 'window-close',
  }, ['--bonjour-probe', windowsPath(bonjourProbe(true))]);
  const [code] = await window.exited;
  assert.equal(code, 0, window.output());
  assert.ok(readRecord(record).some((entry) => entry.call === 'window-close'));
});

test('without the runtime the window fails with the named reason and status 1', { timeout: 120000, skip }, async () => {
  // build-win holds Microsoft's own loader, which finds no Edge under Wine.
  const window = startWindow(windowsBinary, {}, ['--bonjour-probe', windowsPath(bonjourProbe(true))]);
  const [code] = await window.exited;
  assert.equal(code, 1);
  assert.match(window.output(), /Vistrel could not build the application: could not open the window: the Microsoft Edge WebView2 Runtime is not installed; get it from https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
});
