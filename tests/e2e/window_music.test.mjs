// A phone's music in the shipped WebKitGTK window, through the receiver's
// own UxPlay: the Now playing view shows the track's text and the cover's
// exact pixels (the window's page, on its own origin, reads the cover from
// the bridge), also in full screen, and goes at the phone's end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { openDrivenWindow, scratchDir, waitFor } from './support.mjs';
import { ownUxplay } from './phone.mjs';
import { PHONE, coverDifference, makeCover, musicPhone, sendTrack, shownCoverInPage } from './music.mjs';
import { windowEngine } from './several_phones.mjs';

const noDisplay = !process.env.DISPLAY;

test("the window: a phone's music shows its track and exact cover, in full screen too, and goes at its end", { skip: noDisplay }, async () => {
  const name = `Window Music ${process.pid}`;
  const session = await openDrivenWindow({ XDG_DATA_HOME: scratchDir(), ...ownUxplay.uxplay() });
  const { driver } = session;
  const engine = windowEngine(driver);
  let phone = null;
  try {
    await driver.wait(until.elementLocated(By.css('.pill.stopped')), 15000);
    const field = await driver.findElement(By.css('#device-name'));
    await driver.executeScript('arguments[0].focus(); arguments[0].select();', field);
    await field.sendKeys(name);
    await driver.wait(async () => (await field.getAttribute('value')) === name, 5000);
    const start = await driver.findElement(By.xpath("//button[normalize-space()='Start receiver']"));
    await driver.wait(until.elementIsEnabled(start), 10000);
    await start.click();
    await driver.wait(until.elementLocated(By.css('.pill.waiting')), 30000);

    const cover = makeCover('testsrc');
    phone = await musicPhone(name);
    await sendTrack(phone, { title: 'Window <i>Song</i>', artist: 'Zoë', album: 'Glass' }, cover, 120);
    await waitFor(async () => (await engine.text('.now-playing-title')) === 'Window <i>Song</i>', 'the track to be shown', 15000);
    assert.equal(await engine.text('.now-playing-artist'), 'Zoë');
    assert.equal(await engine.text('.now-playing-album'), 'Glass');
    assert.match(await engine.text('.now-playing-phone'), new RegExp(PHONE));
    const shownCover = async () => coverDifference(await driver.executeScript(`return (${shownCoverInPage})()`), cover);
    const shown = await waitFor(shownCover, 'the cover to be shown', 15000);
    assert.ok(shown.mean < 1.5 && shown.most <= 8, `the shown cover differs: mean ${shown.mean.toFixed(2)}, at most ${shown.most}`);

    // Full screen shows the same.
    await (await driver.findElement(By.xpath("//button[normalize-space()='Full screen' or @aria-label='Full screen']"))).click();
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Exit full screen' or @aria-label='Exit full screen']")), 5000);
    assert.equal(await engine.text('.now-playing-title'), 'Window <i>Song</i>');
    assert.ok(await shownCover(), 'the cover went in full screen');

    await phone.stopSound();
    await phone.endMusic();
    await waitFor(async () => (await driver.findElements(By.css('.now-playing'))).length === 0, 'the waiting view again', 10000);
  } finally {
    await phone?.stopSound();
    await session.close();
  }
});
