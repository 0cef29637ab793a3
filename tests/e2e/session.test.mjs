// A whole mirroring session in Chromium against the real host in browser
// mode, with the stand-in UxPlay streaming the GStreamer pipeline UxPlay
// uses to the video port it is given.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { writeFileSync, chmodSync, existsSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { startHost, launchChromium, standInUxplayDir, bonjourProbe, scratchDir, pillText, logText, runMirroringSession, waitFor, childrenOf } from './support.mjs';

const browserPromise = launchChromium();
const hosts = [];

after(async () => {
  await (await browserPromise).close();
  for (const host of hosts) await host.stop();
});

async function openPage(hostOptions) {
  const host = await startHost(hostOptions);
  hosts.push(host);
  const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  await page.waitForSelector('.pill');
  return { host, page };
}

test('start, go live with the test picture, lose and regain the video, stop', async () => {
  const uxplay = standInUxplayDir();
  const { page } = await openPage({
    env: {
      VISTREL_UXPLAY: uxplay.program,
      STANDIN_UXPLAY_STREAM: '60',
      STANDIN_UXPLAY_ROUNDS: '2',
      STANDIN_UXPLAY_PAUSE: '2',
      STANDIN_UXPLAY_STDOUT: 'Initialized server socket(s)\\n',
    },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });

  await runMirroringSession(page, {
    commandLine: /^\S*uxplay -n Vistrel -nh -vrtp config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127\.0\.0\.1 port=\d+/,
  });
});

test('UxPlay ending by itself shows the error notice and logs its code', async () => {
  const uxplay = standInUxplayDir();
  const { page } = await openPage({
    env: { VISTREL_UXPLAY: uxplay.program, STANDIN_UXPLAY_SLEEP: '0.5', STANDIN_UXPLAY_EXIT: '3' },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.notice.error', { timeout: 10000 });
  assert.equal(
    await page.locator('.notice.error').innerText(),
    'The receiver stopped unexpectedly. See the log for details.',
  );
  assert.equal(await pillText(page), 'Stopped');
  assert.match(await logText(page), /^UxPlay exited \(code 3\)\.$/m);
});

test('a missing discovery daemon offers its installation, which clears the notice', async () => {
  const uxplay = standInUxplayDir();
  const probe = path.join(scratchDir(), 'socket');
  const installer = path.join(scratchDir(), 'installer');
  writeFileSync(installer, `#!/bin/sh\nsleep 1\ntouch '${probe}'\nexit 0\n`);
  chmodSync(installer, 0o755);
  const { page } = await openPage({
    env: { VISTREL_UXPLAY: uxplay.program },
    args: ['--bonjour-probe', probe, '--bonjour-installer', installer],
  });
  const notice = page.locator('.notice', { hasText: "Apple's Bonjour service is missing." });
  await notice.waitFor();
  assert.equal(
    (await notice.innerText()).split('\n')[0],
    "Apple's Bonjour service is missing. Without it, your iPhone can't find this computer.",
  );
  assert.ok(await page.getByText('Start receiver', { exact: true }).isDisabled());
  await page.getByText('Install Bonjour', { exact: true }).click();
  await page.getByText('Installing…', { exact: true }).waitFor();
  await notice.waitFor({ state: 'detached', timeout: 10000 });
  assert.ok(await page.getByText('Start receiver', { exact: true }).isEnabled());
});

test('a missing UxPlay shows its notice', async () => {
  const { page } = await openPage({
    env: { VISTREL_UXPLAY: '/nonexistent/uxplay', PATH: scratchDir() },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });
  await page
    .getByText('The AirPlay receiver (UxPlay) is missing from this installation. Please reinstall Vistrel.', { exact: true })
    .waitFor();
  assert.ok(await page.getByText('Start receiver', { exact: true }).isDisabled());
});

test('a failed start shows the host text unchanged', async () => {
  const busy = net.createServer();
  await new Promise((resolve) => busy.listen(0, '127.0.0.1', resolve));
  const uxplay = standInUxplayDir();
  const { page } = await openPage({
    env: { VISTREL_UXPLAY: uxplay.program, VISTREL_VIDEO_PORT: String(busy.address().port) },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.notice.error');
  assert.equal(
    await page.locator('.notice.error').innerText(),
    'Could not open the local video port: Address already in use (os error 98)',
  );
  assert.equal(await pillText(page), 'Stopped');
  busy.close();
});

/** `count` processes that only burn CPU, as a build, a browser and an indexer do to a laptop. */
function busyLoops(count) {
  const loops = Array.from({ length: count }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return () => loops.forEach((loop) => loop.kill('SIGKILL'));
}

test('on a busy machine the start still goes through: starting, waiting, live', async () => {
  const uxplay = standInUxplayDir();
  const stopLoops = busyLoops(6);
  try {
    const { page } = await openPage({
      env: { VISTREL_UXPLAY: uxplay.program, STANDIN_UXPLAY_STREAM: '-1' },
      args: ['--bonjour-probe', bonjourProbe(true)],
    });
    await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
    await page.getByText('Start receiver', { exact: true }).click();
    await page.waitForSelector('.pill.waiting, .pill.live', { timeout: 60000 });
    await page.waitForSelector('section.stage.live', { timeout: 60000 });
    assert.equal(await page.locator('.notice.error').count(), 0);
  } finally {
    stopLoops();
  }
});

test('a start that waits for a slow UxPlay shows it is starting, and Stop cancels it leaving no process', async () => {
  const uxplay = standInUxplayDir();
  const { host, page } = await openPage({
    env: { VISTREL_UXPLAY: uxplay.program, STANDIN_UXPLAY_PROBE_DELAY: '60' },
    args: ['--bonjour-probe', bonjourProbe(true)],
  });
  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.starting');
  assert.equal(await pillText(page), 'Starting…');
  const busy = page.getByText('Starting…', { exact: true }).and(page.locator('button'));
  assert.ok(await busy.isDisabled());
  assert.equal(await busy.getAttribute('aria-busy'), 'true');
  // Two probes run: the start's, and the one the host runs at launch to learn the version.
  const probes = await waitFor(() => {
    const found = childrenOf(host.child.pid);
    return found.length === 2 && found;
  }, 'the version probes to run');

  // Other commands answer meanwhile.
  const status = await page.evaluate(() => window.__vistrel.invoke('uxplay_status'));
  assert.equal(status.running, false);

  await page.getByText('Stop', { exact: true }).click();
  await page.waitForSelector('.pill.stopped', { timeout: 5000 });
  assert.equal(childrenOf(host.child.pid).length, 1, 'the start left its probe behind');
  assert.equal(await page.locator('.notice.error').count(), 0);
  assert.match(await logText(page), /^Receiver stopped\.$/m);
  assert.ok(await page.getByText('Start receiver', { exact: true }).isEnabled());

  // A request to end takes the launch-time probe along.
  assert.equal(await host.stop(), 0);
  assert.deepEqual(probes.filter((pid) => existsSync(`/proc/${pid}`)), []);
});
