// A whole mirroring session in Chromium against the Windows host
// (build-win/vistrel.exe under Wine) in browser mode, with the Windows
// stand-in UxPlay replaying a recorded video stream to the port it is given.
// Run by scripts/e2e-windows.sh, which builds and prepares the Wine prefix.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, bonjourProbe, pillText, logText, expectLiveColourBars } from './support.mjs';
import { startWindowsHost, windowsStandInUxplay, recordVideoCapture, windowsPath } from './windows_support.mjs';

// Run by scripts/e2e-windows.sh only: the Linux run of every *.test.mjs
// here (scripts/test.sh) skips it.
const enabled = process.env.VISTREL_WINDOWS_E2E === '1';
const browserPromise = enabled ? launchChromium() : null;
const hosts = [];
const skip = !enabled && 'needs the Windows build under Wine: scripts/e2e-windows.sh';

after(async () => {
  if (browserPromise) await (await browserPromise).close();
  for (const host of hosts) await host.stop();
});

test('Windows host: start, go live with the test picture, lose the video, stop', { timeout: 180000, skip }, async (t) => {
  const capture = recordVideoCapture(90);
  const uxplay = windowsStandInUxplay();
  const host = await startWindowsHost({
    env: {
      VISTREL_UXPLAY: uxplay.windowsProgram,
      FAKE_UXPLAY_REPLAY_RTP: windowsPath(capture),
      FAKE_UXPLAY_ROUNDS: '1',
      FAKE_UXPLAY_STDOUT: 'Initialized server socket(s)\\n',
      FAKE_UXPLAY_SLEEP_MS: 'forever',
    },
    args: ['--bonjour-probe', windowsPath(bonjourProbe(true))],
  });
  hosts.push(host);
  const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  await page.waitForSelector('.pill');

  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
  await page.getByText('Start receiver', { exact: true }).click();

  await page.waitForSelector('.pill.waiting, .pill.live', { timeout: 20000 });

  await expectLiveColourBars(page, 30000);

  // The stand-in closes its connection at the end of the capture: back to
  // waiting, "Ready".
  await page.waitForSelector('.pill.waiting', { timeout: 20000 });
  assert.equal(await pillText(page), 'Ready');

  await page.getByText('Stop', { exact: true }).click();
  await page.waitForSelector('.pill.stopped', { timeout: 20000 });
  const log = await logText(page);
  t.diagnostic(log.split('\n').find((line) => line.startsWith('$ ')) ?? '(no command line in the log)');
  assert.match(log, /^\$ Z:\\.*\\uxplay\.exe -n Vistrel -nh -vrtp config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127\.0\.0\.1 port=\d+/m);
  assert.match(log, /^Initialized server socket\(s\)$/m);
  assert.match(log, /^Receiver stopped\.$/m);
  assert.doesNotMatch(log, /UxPlay exited/);
});

test('Windows host: without --bonjour-probe, a missing dnssd.dll means Bonjour is missing', { timeout: 120000, skip }, async () => {
  // A fresh Wine prefix has no %SystemRoot%\System32\dnssd.dll.
  const uxplay = windowsStandInUxplay();
  const host = await startWindowsHost({ env: { VISTREL_UXPLAY: uxplay.windowsProgram } });
  hosts.push(host);
  const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  const notice = page.locator('.notice', { hasText: "Apple's Bonjour service is missing." });
  await notice.waitFor({ timeout: 20000 });
  assert.ok(await page.getByText('Start receiver', { exact: true }).isDisabled());
});
