// uxplay_status from the page tells the truth about the machine: the Avahi
// daemon running or stopped, UxPlay found or not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startHost, launchChromium, standInUxplayDir, scratchDir, root, waitFor } from './support.mjs';
import { existsSync } from 'node:fs';

const AVAHI_SOCKET = '/run/avahi-daemon/socket';
const isRoot = process.getuid?.() === 0;

async function statusFromPage(hostOptions) {
  const host = await startHost(hostOptions);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => window.__vistrel !== undefined);
    return await page.evaluate(() => window.__vistrel.invoke('uxplay_status'));
  } finally {
    await browser.close();
    await host.stop();
  }
}

test('the status follows the Avahi daemon and the UxPlay search', { skip: !isRoot && 'needs root to stop and start avahi-daemon' }, async () => {
  const startServices = path.join(root, 'scripts', 'start-services.sh');
  execFileSync('bash', [startServices]);
  await waitFor(() => existsSync(AVAHI_SOCKET), 'avahi-daemon to run');
  const uxplay = standInUxplayDir();
  const withUxplay = { env: { VISTREL_UXPLAY: uxplay.program } };
  const withoutUxplay = { env: { VISTREL_UXPLAY: '/nonexistent/uxplay', PATH: scratchDir() } };

  assert.deepEqual(await statusFromPage(withUxplay), { running: false, available: true, bonjourMissing: false });
  assert.deepEqual(await statusFromPage(withoutUxplay), { running: false, available: false, bonjourMissing: false });

  execFileSync('avahi-daemon', ['--kill']);
  try {
    await waitFor(() => !existsSync(AVAHI_SOCKET), 'avahi-daemon to stop');
    assert.deepEqual(await statusFromPage(withUxplay), { running: false, available: true, bonjourMissing: true });
  } finally {
    execFileSync('bash', [startServices]);
  }
  await waitFor(() => existsSync(AVAHI_SOCKET), 'avahi-daemon to run again');
  assert.deepEqual(await statusFromPage(withUxplay), { running: false, available: true, bonjourMissing: false });
});
