// The UxPlay releases people's distributions have, started by the real host
// in browser mode: Debian 12's own package (1.62), and Debian 13's (1.71.1)
// and unstable's (1.73.7) exactly as Debian builds them, each run from a
// minimal root of its release (tests/support/debian_root.sh, cached outside
// the clone) through tests/support/chroot_uxplay.sh; and the application's
// own, which it runs when none is named. Without a phone (the phone tests
// have one) this
// proves what can be proved without one: each release
// accepts the command line the host builds for it, stays up, connects its
// video sink to the relay, speaks into the log as it runs, and ends on Stop.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { startHost, launchChromium, pillText, logText, waitFor } from './support.mjs';
import { distributionReleases, ownUxplay } from './phone.mjs';

const everyRelease = [...distributionReleases, ownUxplay];

const browserPromise = launchChromium();
const hosts = [];

after(async () => {
  await (await browserPromise).close();
  for (const host of hosts) await host.stop();
});

/** True while a TCP connection to 127.0.0.1:port is established. */
function connectedTo(port) {
  const wanted = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8')
    .split('\n')
    .slice(1)
    .some((line) => {
      const [, , remote, state] = line.trim().split(/\s+/);
      return remote === wanted && state === '01';
    });
}

/** Ids of the processes whose arguments contain `text`. */
function processesWith(text) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(text)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

for (const release of everyRelease) {
  test(`${release.name} starts, stays ready with its video sink connected, and stops`, async () => {
    const host = await startHost({ env: release.uxplay() });
    hosts.push(host);
    const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(host.url);
    await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');

    await page.getByText('Start receiver', { exact: true }).click();
    const started = Date.now();
    await page.waitForSelector('.pill.waiting', { timeout: 10000 });
    // UxPlay's first line is in the log while it runs, not held back until it ends.
    const log = await waitFor(async () => {
      const text = await logText(page);
      return release.banner.test(text) ? text : null;
    }, "UxPlay's first line in the log", 2000);
    const took = Date.now() - started;

    // The log names the UxPlay that runs, and whether it is the application's own.
    const identity = log.split('\n').find((line) => line.startsWith('Vistrel runs UxPlay ')) ?? '';
    if (release.own) assert.match(identity, /^Vistrel runs UxPlay 1\.73\.6, its own copy: \S+\/uxplay\/uxplay$/);
    else assert.match(identity, new RegExp(String.raw`^Vistrel runs UxPlay ${release.version.split('.').slice(0, 2).join('\\.')}(\.\d+)?: ${release.uxplay().VISTREL_UXPLAY}$`));
    const command = log.split('\n').find((line) => line.startsWith('$ ')) ?? '';
    const match = command.slice(2).match(release.command);
    assert.ok(match, `unexpected command line: ${command}`);
    const videoPort = Number(match[1]);
    await waitFor(() => connectedTo(videoPort), "UxPlay's video sink to connect to the relay", 10000);

    await new Promise((resolve) => setTimeout(resolve, 5000));
    assert.equal(await pillText(page), 'Ready');
    assert.equal(await page.locator('.notice.error').count(), 0);
    assert.ok(processesWith(`port=${videoPort} `).length > 0, 'UxPlay is no longer running');
    assert.doesNotMatch(await logText(page), /UxPlay exited/);

    await page.getByText('Stop', { exact: true }).click();
    await page.waitForSelector('.pill.stopped', { timeout: 10000 });
    assert.deepEqual(processesWith(`port=${videoPort} `), [], 'UxPlay outlived Stop');
    console.log(`${release.name}: first line in the log ${took} ms after Start`);
    await page.close();
  });
}

test("with Debian 12's UxPlay 1.62 the code switch is off, disabled and says why", async () => {
  const host = await startHost({ env: distributionReleases[0].uxplay() });
  hosts.push(host);
  const page = await (await browserPromise).newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(host.url);
  const codeSwitch = page.getByRole('switch', { name: 'Ask for a code' });
  await page.waitForFunction(() => document.querySelectorAll('aside input[role="switch"]')[2]?.disabled, null, {
    timeout: 10000,
  });
  assert.equal(await codeSwitch.isChecked(), false);
  assert.match(
    await page.locator('aside').innerText(),
    /The installed UxPlay \(version 1\.62\) cannot ask new devices for a code; UxPlay 1\.67 or newer is needed\./,
  );
  await page.close();
});

// Asking for a code: 1.71.1 gets it as -pin (4 digits) with the register,
// 1.73 as its password (6 digits), both from a configuration file of the
// run's own, never on the command line; both take it and stay up. Started through the bridge, as
// the page does once the code switch is on.
for (const release of everyRelease.filter((r) => r.version !== '1.62')) {
  test(`${release.name} asks for a code when told to and stays up`, async () => {
    const host = await startHost({ env: release.uxplay() });
    hosts.push(host);
    const page = await (await browserPromise).newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped');
    const answer = await page.evaluate(async () => {
      const { invoke, Channel } = window.__vistrel;
      const frames = new Channel(() => {});
      await frames.ready;
      return invoke('uxplay_start', { options: { name: 'Vistrel', audio: true, fps: null, requireCode: true }, frames });
    });
    const pinOnly = release.name === "Debian 13's UxPlay 1.71.1";
    assert.match(answer.code, pinOnly ? /^\d{4}$/ : /^\d{6}$/);
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const status = await page.evaluate(() => window.__vistrel.invoke('uxplay_status'));
    assert.equal(status.running, true, 'UxPlay did not stay up with a code');
    const log = await logText(page);
    const command = log.split('\n').find((line) => line.startsWith('$ ')) ?? '';
    if (pinOnly) {
      assert.match(command, / -reg \S+uxplay\.register$/);
      assert.equal(status.codeLimited, 'With UxPlay 1.71 only iPhones are asked for the code; UxPlay 1.72 or newer asks every device.');
    } else {
      assert.equal(status.codeLimited, undefined);
      assert.doesNotMatch(command, / -reg /);
    }
    assert.doesNotMatch(command, / -pin | -pw /);
    assert.ok(!command.includes(answer.code), 'the code is on the command line');
    assert.match(log, /^UxPlay: reading configuration from +\S+\/uxplayrc-[0-9a-f]{16}$/m);
    assert.ok(!log.includes(`-pin ${answer.code}`) && !log.includes(`pw ${answer.code}`), 'the code is in the log');
    assert.doesNotMatch(log, /UxPlay exited/);
    await page.evaluate(() => window.__vistrel.invoke('uxplay_stop'));
    await page.close();
  });
}
