// Whole mirroring sessions in browser mode (Chromium): the simulated iPhone
// finds the receiver through Avahi under the name set in the page, mirrors
// through each real UxPlay release, and every picture the page decodes must
// equal the source's. Then: a second session, a phone that vanishes without
// TEARDOWN, and Stop in the middle of a session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pillText, logText, waitFor } from './support.mjs';
import {
  releases, phoneMedia, phoneConnects, phoneTests, mirror, expectExactPictures, withLogOnFailure,
} from './phone.mjs';

const { startedReceiver } = phoneTests();

const media = phoneMedia();

for (const release of releases) {
  test(`${release.name}: a phone mirrors whole sessions, every picture exact`, async () => {
    const name = `Phone Test ${release.version}`;
    const { page } = await startedReceiver(release, name);

    await withLogOnFailure(page, async () => {
      const phone = await mirror(page, name, release, media);
      const seen = await expectExactPictures(page, media);
      assert.equal(await pillText(page), 'Live');
      await phone.teardown();
      await page.waitForSelector('.pill.waiting', { timeout: 10000 });
      assert.equal(await pillText(page), 'Ready');
      console.log(`${release.name}: ${seen.digests.length} pictures exact (${seen.formats.join(', ')})`);

      // A second session on the same receiver goes live again.
      const again = await mirror(page, name, release, media);
      await expectExactPictures(page, media);
      assert.equal(await pillText(page), 'Live');
      await again.teardown();
      await page.waitForSelector('.pill.waiting', { timeout: 10000 });
    });

    assert.equal(await page.locator('.notice.error').count(), 0);
    const log = await logText(page);
    assert.doesNotMatch(log, /UxPlay exited|decryption of video packet failed/);
    await page.getByText('Stop', { exact: true }).click();
    await page.waitForSelector('.pill.stopped', { timeout: 10000 });
    await page.close();
  });
}

for (const release of releases) {
  test(`${release.name}: a phone that vanishes is noticed, and Stop ends a session`, async () => {
    const name = `Phone Gone ${release.version}`;
    const { page } = await startedReceiver(release, name);
    const short = phoneMedia({ frames: 60 });

    // No TEARDOWN, no close, no more timing answers: UxPlay's own timeout notices.
    const gone = await mirror(page, name, release, short);
    await page.waitForSelector('section.stage.live', { timeout: 10000 });
    const vanished = Date.now();
    gone.vanish();
    await page.waitForSelector('.pill.waiting', { timeout: 60000 });
    console.log(`${release.name}: a vanished phone noticed after ${((Date.now() - vanished) / 1000).toFixed(1)} s`);
    await waitFor(() => gone.receiverHungUp(), "UxPlay to drop the vanished phone's connections", 10000);
    gone.close();

    // Stop during a session ends UxPlay and with it the phone's connections.
    const phone = await mirror(page, name, release, short);
    await page.waitForSelector('section.stage.live', { timeout: 10000 });
    // The bar hides over a live picture while the mouse rests; moving it brings the bar back.
    await page.mouse.move(200, 200);
    await page.mouse.move(210, 210);
    await page.getByText('Stop', { exact: true }).click();
    await page.waitForSelector('.pill.stopped', { timeout: 10000 });
    await waitFor(() => phone.receiverHungUp(), "the phone's connections to end", 5000);
    assert.equal(await page.locator('.notice.error').count(), 0);
    phone.close();
    await page.close();
  });
}

// Debian 12's GStreamer puts SPS and PPS before every IDR slice, so a
// two-slice key picture reaches the page as slice, SPS, PPS, slice.
test("two slices per picture through Debian 12's UxPlay 1.62, every picture exact", async () => {
  const release = releases[0];
  const name = 'Phone Two Slices';
  const { page } = await startedReceiver(release, name);
  const twoSlices = phoneMedia({ slices: 2 });
  const phone = await mirror(page, name, release, twoSlices);
  await expectExactPictures(page, twoSlices);
  await phone.teardown();
  await page.close();
});

// Sound: these machines have no sound card, so UxPlay's automatic audio sink
// finds no device (PulseAudio, JACK, OpenAL and OSS all fail) and falls back
// to a fake sink: the phone's ALAC is decrypted and decoded, and played
// nowhere. Its probing writes ALSA's and OpenAL's own complaints; UxPlay
// itself reports no audio error while the phone streams. (At the session's
// end 1.73.7 at times logs two GStreamer-CRITICAL assertions, its audio
// renderer's stop finding the appsrc already gone; it stays up.)
const soundCases = [
  ...releases.map((release) => ({ release, sound: true })),
  { release: releases[0], sound: false },
  { release: releases[2], sound: false },
];
for (const { release, sound } of soundCases) {
  test(`${release.name} with sound ${sound ? 'on' : 'off'}: a phone that also sends ALAC keeps mirroring exactly`, async () => {
    const name = `Phone Sound ${sound ? "On" : "Off"} ${release.version}`;
    const { host, page } = await startedReceiver(release, name, { sound });

    const phone = await phoneConnects(name, { version: release.version });
    await phone.setupAudio();
    const [, audioFrames] = await Promise.all([phone.sendAccessUnits(media.units, { fps: 30 }), phone.sendAudio(10)]);
    assert.ok(audioFrames > 1200, `${audioFrames} audio frames sent`);
    await expectExactPictures(page, media);
    const log = await logText(page);
    await phone.teardown();
    await page.waitForSelector('.pill.waiting', { timeout: 10000 });

    const status = await page.evaluate(() => window.__vistrel.invoke('uxplay_status'));
    assert.equal(status.running, true, 'UxPlay did not stay up');
    assert.equal(await page.locator('.notice.error').count(), 0);
    const own = log.split("\n").filter((line) => !/^(ALSA lib |AL lib: |\[ALSOFT\] )/.test(line));
    assert.deepEqual(own.filter((line) => /error|fail|decrypt/i.test(line)), [], log);
    if (sound) assert.match(log, /ALAC 44100\/16\/2/, 'UxPlay did not take up the audio stream');
    else assert.doesNotMatch(log, /ALAC 44100\/16\/2/, 'UxPlay played sound with it switched off');
    await page.close();
    await host.stop();
  });
}
