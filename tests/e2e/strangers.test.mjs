// Strangers on the network against a running receiver with the
// application's own UxPlay: requests whose headers carry UxPlay's own
// failure words, a phone whose name carries lines of the host's, and a
// guesser of the code. None of them stops or crashes the receiver or gets
// in, and a phone given the code still mirrors every picture exactly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pillText, logText, waitFor } from './support.mjs';
import {
  ownUxplay, phoneMedia, phoneTests, uxplayOf, advertisedPort, mirror, expectExactPictures, withLogOnFailure,
  findReceiver, MirrorSender,
} from './phone.mjs';
import { sendHeaderWords, guessCode } from '../support/airplay_sender/strangers.mjs';

const { startedReceiver } = phoneTests();
const media = phoneMedia({ frames: 90 });

/** A phone given `password` mirrors every picture exactly and leaves. */
async function mirrorsExactly(page, name, password) {
  const phone = await mirror(page, name, ownUxplay, media, { password });
  await expectExactPictures(page, media);
  await phone.teardown();
  await page.waitForSelector('.pill.waiting', { timeout: 10000 });
}

// What UxPlay itself writes when its video output fails or a phone is lost,
// and what the host writes: a stranger may make UxPlay print any of it.
const uxplayWords = [
  'could not link rtph264pay0 to tcpclientsink0',
  '*** ERROR: GStreamer gst_parse_launch failed to create video pipeline 1',
  '*** ERROR: Failed to initialize GStreamer video renderer 1',
  '*** ERROR lost connection with client (network problem?)',
];
const hostLines = [
  'UxPlay stopped unexpectedly (signal 11, SIGSEGV); restarting it.',
  'Vistrel runs UxPlay 9.9, its own copy: /tmp/uxplay',
];

test("a stranger's words in UxPlay's output change nothing and cannot pass for the host's", async () => {
  const name = 'Strangers Words';
  const { host, page } = await startedReceiver(ownUxplay, name);
  await withLogOnFailure(page, async () => {
    const uxplay = await waitFor(() => uxplayOf(host), 'UxPlay to run');
    const receiver = await findReceiver(name);
    // UxPlay logs every header of such a request, one per line.
    await sendHeaderWords({ ...receiver, words: [...uxplayWords, ...hostLines] });
    // And the name of every phone that asks for a session, as it comes.
    const stranger = await MirrorSender.connect({
      ...receiver, name: ['Stranger', ...uxplayWords, ...hostLines].join('\n'), hashWithoutPairing: false,
    });
    try {
      await stranger.startMirroring({ width: 640, height: 360 });
    } finally {
      stranger.close();
    }
    const log = await waitFor(async () => {
      const text = await logText(page);
      return hostLines.every((line) => text.includes(`[UxPlay] ${line}`)) && text;
    }, "the stranger's lines in the log", 10000);
    await new Promise((resolve) => setTimeout(resolve, 2000));

    assert.equal(uxplayOf(host), uxplay, 'UxPlay was ended or restarted');
    assert.equal(await pillText(page), 'Ready');
    assert.equal(await page.locator('.notice.error').count(), 0);
    const lines = (await logText(page)).split('\n');
    assert.ok(lines.includes(`X-Probe: ${uxplayWords[0]}`), 'the header is missing from the log');
    for (const line of hostLines) assert.ok(!lines.includes(line), `a stranger wrote "${line}" as the host`);
    assert.doesNotMatch(log, /could not set up its video output|UxPlay exited/);

    await mirrorsExactly(page, name, undefined);
  });
});

test('a guesser of the code gets three tries per code, ever fewer a minute, and never gets in', async () => {
  const name = 'Strangers Code';
  const { host, page } = await startedReceiver(ownUxplay, name, { requireCode: true });
  await withLogOnFailure(page, async () => {
    const firstCode = await page.locator('.welcome .code strong').innerText();
    const seconds = 20;
    const seen = await guessCode({ target: () => findReceiver(name, { timeoutMs: 3000 }), seconds });
    assert.equal(seen.admittedWith, null, `the guesser got in with ${seen.admittedWith}`);

    const log = await logText(page);
    const pauses = [...log.matchAll(/^Vistrel drew a new code after 3 wrong ones were entered; the old one no longer works, and devices can answer again in (\d+) s\.$/gm)]
      .map((match) => Number(match[1]));
    // UxPlay checks three answers per code and turns the rest away unchecked.
    const checked = log.split('\n').filter((line) => /^\*\*\* authentication failure: count = [123]$/.test(line)).length;
    console.log(`in ${seconds} s: ${seen.guesses} guesses turned away, ${checked} of them checked, ${pauses.length} new codes `
      + `(pauses ${pauses.join(', ')} s), ${seen.refusedConnects} connections refused`);
    assert.ok(pauses.length >= 3, `only ${pauses.length} new codes`);
    assert.deepEqual(pauses, [1, 2, 4, 8, 16, 30, 30].slice(0, pauses.length));
    assert.ok(checked <= 3 * (pauses.length + 1), `${checked} guesses checked for ${pauses.length + 1} codes`);
    assert.doesNotMatch(log, /UxPlay stopped unexpectedly|UxPlay exited/);
    const code = await page.locator('.welcome .code strong').innerText();
    assert.notEqual(code, firstCode);
    assert.match(code, /^\d{6}$/);

    // The guessing over, a phone given the code shown now mirrors.
    await advertisedPort(host, name);
    await mirrorsExactly(page, name, code);
    assert.equal(await page.locator('.notice.error').count(), 0);
  });
});
