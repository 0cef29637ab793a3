// A peer on the network crashes the real UxPlay of Debian 12 (1.62) with
// one request: GET_PARAMETER without a Content-Type header makes it compare
// a missing header and die by SIGSEGV (fixed in UxPlay 1.72). The receiver
// starts it again as it was, the page goes back to waiting without an error,
// and a phone mirrors again; only a fourth crash within a minute stops the
// receiver with the error notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { pillText, logText, waitFor } from './support.mjs';
import {
  releases, phoneMedia, phoneConnects, mirrorsAndLeaves, uxplayOf, advertisedPort, phoneTests, restartLine,
} from './phone.mjs';

const phone = phoneTests();

const release = releases.find((candidate) => candidate.version === '1.62');
const hostile = 'GET_PARAMETER rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: AirPlay/550.10\r\nContent-Length: 0\r\n\r\n';

/** Sends the request that crashes UxPlay 1.62 to its control port; resolves when it hangs up. */
async function crashUxplay(host, name) {
  const port = await advertisedPort(host, name);
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.end(hostile);
  await new Promise((resolve) => socket.once('close', resolve));
}

const count = (text, line) => text.split('\n').filter((candidate) => candidate === line).length;

/** A host with Debian 12's UxPlay, its page open and the receiver named `name` started. */
const startedReceiver = (name) => phone.startedReceiver(release, name);

test('UxPlay crashed by a request in the middle of a session is restarted, and a phone mirrors again', async () => {
  const name = 'Crash Test';
  const media = phoneMedia({ frames: 60 });
  const { host, page } = await startedReceiver(name);
  const first = await waitFor(() => uxplayOf(host), 'UxPlay to run');

  const phone = await phoneConnects(name, { version: release.version });
  const sending = phone.sendAccessUnits(media.units, { fps: 30 }).catch(() => 'cut off');
  await page.waitForSelector('section.stage.live', { timeout: 15000 });

  await crashUxplay(host, name);
  await waitFor(async () => count(await logText(page), restartLine) === 1, 'the restart line in the log', 15000);
  await page.waitForSelector('.pill.waiting', { timeout: 10000 });
  const second = await waitFor(() => uxplayOf(host), 'UxPlay to run again');
  assert.notEqual(second, first);
  await sending;
  phone.close();

  // The same command line as before, once more after the restart line.
  const log = await logText(page);
  const commands = log.split('\n').filter((line) => line.startsWith('$ '));
  assert.equal(commands.length, 2, log);
  assert.equal(commands[1], commands[0]);
  assert.ok(log.indexOf(restartLine) < log.lastIndexOf(commands[1]), 'the new command follows the restart line');
  assert.doesNotMatch(log, /UxPlay exited/);
  assert.equal(await page.locator('.notice.error').count(), 0);
  assert.equal(await pillText(page), 'Ready');

  // The restarted UxPlay is found under the same name and mirrors to the same page.
  await advertisedPort(host, name);
  await mirrorsAndLeaves(page, name, media, { version: release.version });
  assert.equal(await page.locator('.notice.error').count(), 0);

  await page.getByText('Stop', { exact: true }).click();
  await page.waitForSelector('.pill.stopped', { timeout: 10000 });
  await waitFor(() => !uxplayOf(host), 'UxPlay to end on Stop');
  await page.close();
});

test('a fourth crash within a minute stops the receiver with the error notice', async () => {
  const name = 'Crash Limit Test';
  const { host, page } = await startedReceiver(name);
  for (let crash = 1; crash <= 3; crash++) {
    const before = await waitFor(() => uxplayOf(host), 'UxPlay to run');
    await crashUxplay(host, name);
    await waitFor(() => { const now = uxplayOf(host); return now && now !== before; }, `UxPlay to run again after crash ${crash}`, 15000);
    assert.equal(await page.locator('.notice.error').count(), 0);
  }
  await crashUxplay(host, name);
  await page.waitForSelector('.notice.error', { timeout: 15000 });
  await page.waitForSelector('.pill.stopped', { timeout: 10000 });
  const log = await logText(page);
  assert.equal(count(log, restartLine), 3, log);
  assert.match(log, /^UxPlay stopped unexpectedly \(signal 11, SIGSEGV\) after 3 restarts within a minute; it is not restarted again\.$/m);
  assert.match(log, /^UxPlay exited \(code 139\)\.$/m);
  assert.equal(uxplayOf(host), undefined);
  await page.close();
});
