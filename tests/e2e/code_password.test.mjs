// "Ask for a code" with the application's own UxPlay, in browser mode:
// the code the page shows is UxPlay's password (-pw, read from a file only
// this user can read, never from the command line). A phone that does not
// know it gets 401 on SETUP and shows nothing; a phone given it answers the
// Digest challenge and mirrors. Each challenge carries a fresh nonce (the
// release compiled its nonce away in optimised builds; an upstream fix we
// carry brings it back). An answer with a field missing is turned away as a
// wrong code (the release crashed on it; a fix of ours). Three wrong answers
// bring a new code. A crashed UxPlay, restarted, still asks for the same code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, existsSync } from 'node:fs';
import { pillText, logText, waitFor } from './support.mjs';
import {
  ownUxplay, ownUxplayOnDebian13, phoneMedia, phoneConnects, mirrorsAndLeaves, findReceiver, MirrorSender, uxplayOf, advertisedPort, phoneTests, restartLine,
} from './phone.mjs';
import { digestAuthorization, parseDigestChallenge } from '../support/airplay_sender/sender.mjs';

const { startedReceiver } = phoneTests();


test("the phone's Digest answer is RFC 2617's worked example", () => {
  const challenge = parseDigestChallenge(
    'Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41"',
  );
  const answer = digestAuthorization({
    username: 'Mufasa', password: 'Circle Of Life', method: 'GET', uri: '/dir/index.html', challenge, cnonce: '0a4f113b',
  });
  assert.match(answer, /^Digest username="Mufasa", realm="testrealm@host\.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="\/dir\/index\.html", qop=auth, nc=00000001, cnonce="0a4f113b", response="6629fae49393a05397450978507c4ef1"/);
  assert.equal(parseDigestChallenge('Basic realm="raop"'), null);
});


/** A phone that must be turned away at SETUP with UxPlay's Digest challenge. */
async function expectTurnedAway(page, name, password) {
  const refused = await phoneConnects(name, { version: ownUxplay.version, password }).then(
    (phone) => {
      phone.close();
      return null;
    },
    (error) => error,
  );
  assert.ok(refused, `a phone with ${password === undefined ? 'no code' : `code ${password}`} was let in`);
  assert.match(refused.message, /^SETUP \S+: 401 Unauthorized$/);
  const challenge = refused.headers['www-authenticate'].match(/^Digest realm="raop", nonce="([0-9a-f]{32})"$/);
  assert.ok(challenge, refused.headers['www-authenticate']);
  assert.equal(await pillText(page), 'Ready');
  return challenge[1];
}

for (const release of [ownUxplay, ownUxplayOnDebian13].filter(Boolean)) {
  test(`${release.name}: with "Ask for a code" on, only a phone given the code mirrors`, async () => {
    const name = 'Code Test';
    const media = phoneMedia({ frames: 60 });
    const { host, page } = await startedReceiver(release, name, { requireCode: true });
    const code = await page.locator('.welcome .code strong').innerText();
    assert.match(code, /^\d{6}$/);

    // The code is on no command line another user could read, and in no log.
    const uxplay = await waitFor(() => uxplayOf(host), 'UxPlay to run');
    const argv = readFileSync(`/proc/${uxplay}/cmdline`, 'utf8').split('\0');
    assert.ok(!argv.includes(code) && !argv.includes('-pin') && !argv.includes('-pw'), argv.join(' '));
    // The receiver may be ready before UxPlay's first lines reach the log.
    const configLine = /^UxPlay: reading configuration from +(\S+\/uxplayrc-[0-9a-f]{16})$/m;
    let log = '';
    const config = await waitFor(async () => (log = await logText(page)).match(configLine)?.[1], 'UxPlay to read a configuration', 10000)
      .catch(() => assert.fail(`UxPlay did not read the run's own configuration:\n${log}`));
    assert.equal(statSync(config).mode & 0o777, 0o600);
    assert.equal(readFileSync(config, 'utf8'), `pw ${code}\n`);
    assert.ok(!log.includes(`pw ${code}`), 'the code is in the log');

    // A stranger, and one who guessed wrong, never get past SETUP.
    const nonces = [
      await expectTurnedAway(page, name, undefined),
      await expectTurnedAway(page, name, code === '000000' ? '000001' : '000000'),
    ];
    // An answer overheard once is no good for the next challenge.
    assert.notEqual(nonces[0], nonces[1], 'UxPlay challenged twice with the same nonce');
    assert.ok(nonces.every((nonce) => !/^0+$/.test(nonce)), `a nonce of zeros: ${nonces}`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(await page.locator('section.stage.live').count(), 0, 'a picture got through');
    assert.equal(await pillText(page), 'Ready');

    // The phone given the code mirrors.
    await mirrorsAndLeaves(page, name, media, { version: release.version, password: code });

    // A Digest answer with a field missing crashed the 1.73 release (it read
    // past the missing field); ours turns it away as a wrong code.
    for (const malformed of ['Digest username="AirPlay"', 'Digest nonce="0"']) {
      const sender = await MirrorSender.connect({ ...(await findReceiver(name)), hashWithoutPairing: false });
      try {
        sender.authorization = () => ({ Authorization: malformed });
        await sender.pair();
        await sender.fairplaySetup();
        await assert.rejects(sender.setupSession(), (error) => /^SETUP \S+: 401 Unauthorized$/.test(error.message), malformed);
      } finally {
        sender.close();
      }
    }
    // That made three wrong answers to the code: the page shows a new one at
    // once, and UxPlay (ended, not crashed) takes it after a pause.
    const newCode = await waitFor(async () => {
      const shown = await page.locator('.welcome .code strong').innerText();
      return shown !== code && shown;
    }, 'a new code after three wrong answers', 10000);
    assert.match(newCode, /^\d{6}$/);
    log = await logText(page);
    assert.match(log, /^Vistrel drew a new code after 3 wrong ones were entered; the old one no longer works, and devices can answer again in 1 s\.$/m);
    assert.ok(!log.includes(restartLine) && !log.includes(newCode), log);
    await waitFor(() => { const now = uxplayOf(host); return now && now !== uxplay; }, 'UxPlay to run with the new code', 15000);
    const secondUxplay = await advertisedPort(host, name).then(() => uxplayOf(host));
    assert.equal(readFileSync(config, 'utf8'), `pw ${newCode}\n`);
    await expectTurnedAway(page, name, code);
    await mirrorsAndLeaves(page, name, media, { version: release.version, password: newCode });

    // Whatever else crashes it, the restarted UxPlay asks for the same code.
    process.kill(secondUxplay, 'SIGSEGV');
    await waitFor(async () => (await logText(page)).includes(restartLine), 'the restart line in the log', 15000);
    await waitFor(() => { const now = uxplayOf(host); return now && now !== secondUxplay; }, 'UxPlay to run again', 15000);
    await advertisedPort(host, name);
    assert.equal(await page.locator('.welcome .code strong').innerText(), newCode);
    await expectTurnedAway(page, name, undefined);
    await mirrorsAndLeaves(page, name, media, { version: release.version, password: newCode });
    assert.equal(await page.locator('.notice.error').count(), 0);

    await page.getByText('Stop', { exact: true }).click();
    await page.waitForSelector('.pill.stopped', { timeout: 10000 });
    assert.ok(!existsSync(config), 'the code outlived the run');
    await page.close();
  });
}
