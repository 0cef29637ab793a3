// A whole mirroring session in Chromium against the Windows host
// (build-win/vistrel.exe under Wine) in browser mode, with the Windows
// stand-in UxPlay replaying a recorded video stream to the port it is given.
// Run by scripts/e2e-windows.sh, which builds and prepares the Wine prefix.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, bonjourProbe, runMirroringSession } from './support.mjs';
import { startWindowsHost, windowsStandInUxplay, recordVideoCapture, windowsPath } from './wine_support.mjs';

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

test('Windows host: start, go live with the test picture, lose and regain the video, stop', { timeout: 240000, skip }, async (t) => {
  const capture = recordVideoCapture(90);
  const uxplay = windowsStandInUxplay();
  const host = await startWindowsHost({
    env: {
      VISTREL_UXPLAY: uxplay.windowsProgram,
      STANDIN_UXPLAY_RTP_REPLAY: windowsPath(capture),
      STANDIN_UXPLAY_ROUNDS: '2',
      STANDIN_UXPLAY_PAUSE: '2',
      STANDIN_UXPLAY_STDOUT: 'Initialized server socket(s)\\n',
    },
    args: ['--bonjour-probe', windowsPath(bonjourProbe(true))],
  });
  hosts.push(host);
  const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  await page.waitForSelector('.pill');

  const log = await runMirroringSession(page, {
    commandLine: /^Z:\\.*\\uxplay\.exe -n Vistrel -nh -vrtp config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127\.0\.0\.1 port=\d+/,
    timeout: 30000,
  });
  t.diagnostic(log.split('\n').find((line) => line.startsWith('$ ')));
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
