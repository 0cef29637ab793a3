// Settings live in the window's persistent web view profile: they survive a
// full restart of the application process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, until } from 'selenium-webdriver';
import { scratchDir, bonjourProbe, openDrivenWindow } from './support.mjs';

const noDisplay = !process.env.DISPLAY;

test('settings survive a restart of the application', { skip: noDisplay }, async () => {
  const env = { XDG_DATA_HOME: scratchDir() };
  const args = ['--bonjour-probe', bonjourProbe(true)];

  const first = await openDrivenWindow(env, args);
  try {
    const { driver } = first;
    const name = await driver.wait(until.elementLocated(By.css('#device-name')), 15000);
    // Typed over a selection of the whole field, as a user would: WebDriver's
    // clear() empties the field behind the page's back, and the page's state
    // could put the old name back before the typing starts.
    await driver.executeScript('arguments[0].focus(); arguments[0].select();', name);
    await name.sendKeys('Living Room');
    await driver.wait(async () => (await name.getAttribute('value')) === 'Living Room', 5000);
    await driver.findElement(By.xpath("//button[normalize-space()='Dark']")).click();
    await driver.findElement(By.css('.stage')).click();
    await driver.actions().sendKeys('s').perform();
    await driver.wait(until.elementLocated(By.css('main.collapsed')), 5000);
  } finally {
    await first.close();
  }

  const second = await openDrivenWindow(env, args);
  try {
    const { driver } = second;
    const name = await driver.wait(until.elementLocated(By.css('#device-name')), 15000);
    assert.equal(await name.getAttribute('value'), 'Living Room');
    assert.equal(await driver.executeScript('return document.documentElement.dataset.mode'), 'dark');
    assert.equal((await driver.findElements(By.css('main.collapsed'))).length, 1);
  } finally {
    await second.close();
  }
});
