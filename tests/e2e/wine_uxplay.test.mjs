// UxPlay as the Windows installer ships it: the installed vistrel.exe under
// Wine, with no UxPlay named, finds the bundled one and starts it from the
// page in Chromium. The stand-in dnssd.dll in the prefix's system folder
// takes Bonjour's place and writes down what UxPlay registers; the
// simulated phone mirrors a whole session through it, with its sound, while
// R records it into the Videos folder.
//
// Run by scripts/test-installer.sh with VISTREL_INSTALLED_EXE set, inside a
// network namespace of its own: Wine's server owns the sockets of every
// Windows program, so Wine, UxPlay, the phone and Chromium share one.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, scratchDir, waitFor, logText } from './support.mjs';
import { buildDir, startWindowsHost, windowsPath } from './wine_support.mjs';
import {
  MirrorSender, phoneMedia, receiverPage, picturesInPage, resetPicturesInPage, expectedPictures,
} from './phone.mjs';
import { toastSaying, recordWhileSending, assertRecordingOf } from './recording_support.mjs';

const installed = process.env.VISTREL_INSTALLED_EXE;
const skip = !installed && 'needs the installed Windows build: scripts/test-installer.sh';
const browserPromise = installed ? launchChromium() : null;
const hosts = [];
const standIn = path.join(buildDir, 'dnssd-standin', 'dnssd.dll');
const systemBonjour = () => path.join(process.env.WINEPREFIX, 'drive_c', 'windows', 'system32', 'dnssd.dll');

after(async () => {
  if (browserPromise) await (await browserPromise).close();
  for (const host of hosts) await host.stop();
  if (installed) rmSync(systemBonjour(), { force: true });
});

/** The registrations and deallocations the stand-in wrote down. */
function bonjourRecord(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

/** The installed host, its page open in Chromium with the watch on its pictures, the receiver named `name`. */
async function installedHost(name, { env = {}, args = [], requireCode = false } = {}) {
  const host = await startWindowsHost({ program: installed, env: { VISTREL_UXPLAY: '', ...env }, args });
  hosts.push(host);
  return { host, page: await receiverPage(await browserPromise, host, name, { requireCode }) };
}

/** The port UxPlay's _raop._tcp service was registered on, from the stand-in's record. */
async function raopPort(record) {
  const raop = await waitFor(
    () => bonjourRecord(record).find((call) => call.call === 'register' && call.type === '_raop._tcp'),
    'UxPlay to register its services', 30000);
  return raop.port;
}

/** Whether a TCP connection to 127.0.0.1:`port` is established. */
function connectedTo(port) {
  return execFileSync('ss', ['-Htn', 'state', 'established', `( dport = :${port} )`], { encoding: 'utf8' }).trim() !== '';
}

test('the installed build runs its own UxPlay: registered under the name set, a whole session exact and recorded with its sound, stopped', { timeout: 300000, skip }, async (t) => {
  copyFileSync(standIn, systemBonjour());
  const record = path.join(scratchDir('vistrel-dnssd-'), 'record.jsonl');
  const name = 'Wine Phone';
  const { page } = await installedHost(name, { env: { VISTREL_DNSSD_RECORD: windowsPath(record) } });

  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.waiting', { timeout: 60000 });
  const installedUxplay = path.win32.join(path.win32.dirname(windowsInstallPath()), 'uxplay', 'uxplay.exe');
  const log = await logText(page);
  const echo = log.split('\n').find((line) => line.startsWith('$ '));
  t.diagnostic(echo);
  // The sound comes to the host too (for recordings) and still plays; a
  // phone's music goes to a folder of the run's own in the data folder.
  const command = /^\$ (.*\\uxplay\\uxplay\.exe) -n Wine Phone -nh -vrtp config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127\.0\.0\.1 port=(\d+) sync=false -artp pt=96 ! tee name=t ! queue ! rtpstreampay ! tcpclientsink host=127\.0\.0\.1 port=\d+ sync=false t\. ! queue ! rtpL16depay ! audioconvert ! audioresample ! autoaudiosink sync=false -md (.+\\com\.vistrel\.app\\music-[0-9a-f]{16})\\track\.txt -ca \3\\cover\.jpg$/.exec(echo);
  assert.ok(command, `the command line: ${echo}`);
  assert.equal(command[1].toLowerCase(), installedUxplay.toLowerCase());
  const videoPort = Number(command[2]);

  // UxPlay's two services: _raop._tcp as <MAC>@<name>, _airplay._tcp as the name.
  const registered = await waitFor(() => {
    const calls = bonjourRecord(record).filter((call) => call.call === 'register');
    return calls.length >= 2 ? calls : null;
  }, 'UxPlay to register its services', 30000);
  const raop = registered.find((call) => call.type === '_raop._tcp');
  const airplay = registered.find((call) => call.type === '_airplay._tcp');
  assert.match(raop?.name ?? '', /^[0-9A-F]{12}@Wine Phone$/);
  assert.equal(airplay?.name, name);
  assert.equal(airplay.txt.deviceid.replaceAll(':', '').toUpperCase(), raop.name.slice(0, 12));
  await waitFor(() => connectedTo(videoPort), "UxPlay's video sink to connect to the relay", 20000);

  // A whole session from the simulated phone, straight to the port UxPlay
  // registered, with its sound, recorded from the moment it is live.
  const media = phoneMedia();
  await page.evaluate(resetPicturesInPage);
  const phone = await MirrorSender.connect({ host: '127.0.0.1', port: raop.port, hashWithoutPairing: false });
  let saved;
  try {
    await phone.startMirroring({ width: 1280, height: 720 });
    const decodedAtPress = await recordWhileSending(page, phone, media, { liveTimeout: 30000 });
    const seen = await waitFor(async () => {
      const got = await page.evaluate(picturesInPage);
      return got.digests.length >= media.digests.length && got.pending === 0 ? got : null;
    }, 'every picture to be decoded', 60000);
    expectedPictures(seen, media);
    t.diagnostic(`${seen.digests.length} pictures exact through the bundled UxPlay under Wine`);
    await page.keyboard.press('r');
    const toast = await toastSaying(page, /^Saved the recording “Vistrel \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.mp4” in .+\.Open folder$/);
    saved = { text: await toast.textContent(), decodedAtPress };
    await phone.teardown();
  } finally {
    phone.close();
  }

  // The file, in the user's Videos folder as Windows names it: from the key
  // frame at or before R, every picture the phone sent, and its tone.
  const [, file, folder] = /^Saved the recording “([^”]+)” in (.+)\.Open folder$/.exec(saved.text);
  assert.match(folder, /^[A-Z]:\\.*Videos$/i);
  const recorded = path.join(unixPath(folder), file);
  t.diagnostic(`under Wine: ${assertRecordingOf(recorded, media, saved.decodedAtPress, { withSound: true })}`);
  rmSync(recorded);

  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Ready', null, { timeout: 20000 });

  // Stop ends UxPlay, which takes its services back.
  await page.getByText('Stop', { exact: true }).click();
  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped', null, { timeout: 30000 });
  await waitFor(() => !connectedTo(videoPort), 'the video connection to close', 20000);
  assert.ok(!(await logText(page)).includes('stopped unexpectedly'));
});

test('the installed build asks for a code: a phone without it is turned away at SETUP, one given it mirrors', { timeout: 180000, skip }, async () => {
  copyFileSync(standIn, systemBonjour());
  const record = path.join(scratchDir('vistrel-dnssd-'), 'record.jsonl');
  const { page } = await installedHost('Wine Code', { env: { VISTREL_DNSSD_RECORD: windowsPath(record) }, requireCode: true });
  await page.getByText('Start receiver', { exact: true }).click();
  await page.waitForSelector('.pill.waiting', { timeout: 60000 });
  const code = await page.locator('.welcome .code strong').innerText();
  assert.match(code, /^\d{6}$/);
  const port = await raopPort(record);

  const stranger = await MirrorSender.connect({ host: '127.0.0.1', port, hashWithoutPairing: false });
  try {
    await assert.rejects(stranger.startMirroring({ width: 1280, height: 720 }), (error) => /^SETUP \S+: 401 Unauthorized$/.test(error.message));
  } finally {
    stranger.close();
  }
  const phone = await MirrorSender.connect({ host: '127.0.0.1', port, hashWithoutPairing: false, password: code });
  try {
    await phone.startMirroring({ width: 1280, height: 720 });
    await phone.sendAccessUnits(phoneMedia({ frames: 60 }).units, { fps: 30 });
    await page.waitForSelector('.pill.live', { timeout: 30000 });
    await phone.teardown();
  } finally {
    phone.close();
  }
  await page.getByText('Stop', { exact: true }).click();
  await page.waitForFunction(() => document.querySelector('.pill')?.innerText === 'Stopped', null, { timeout: 30000 });
});

test("without Bonjour's library the bundled UxPlay says so, and the log says what to do", { timeout: 180000, skip }, async () => {
  rmSync(systemBonjour(), { force: true });
  // The host's own check is told Bonjour is there, so that UxPlay is the one to find out.
  const probe = path.join(scratchDir('vistrel-probe-'), 'dnssd.dll');
  writeFileSync(probe, '');
  const { page } = await installedHost('Wine No Bonjour', { args: ['--bonjour-probe', windowsPath(probe)] });
  await page.getByText('Start receiver', { exact: true }).click();
  await page.locator('.notice', { hasText: 'The receiver stopped unexpectedly.' }).waitFor({ timeout: 60000 });
  const lines = (await logText(page)).split('\n');
  const said = lines.indexOf('*** ERROR: Could not initialize dnssd library!: error 3');
  assert.ok(said >= 0, `UxPlay's line is in the log:\n${lines.join('\n')}`);
  const sentence = "UxPlay could not load Apple's Bonjour service, so iPhones cannot find this computer: install Bonjour, then start the receiver again.";
  assert.ok(lines.indexOf(sentence) > said, 'the plain sentence follows it');
  assert.ok(lines.includes('UxPlay exited (code 0).'));
});

/** The Unix path of a Windows path, as Wine maps it. */
function unixPath(windows) {
  return execFileSync(process.env.WINE ?? 'wine64', ['winepath', '-u', windows], { encoding: 'utf8' }).trim();
}

/** The Windows path of the installed program, as Wine shows it. */
function windowsInstallPath() {
  return execFileSync(process.env.WINE ?? 'wine64', ['winepath', '-w', installed], { encoding: 'utf8' }).trim();
}
