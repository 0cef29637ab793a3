// Recording in browser mode (Chromium): the simulated iPhone mirrors through
// each real UxPlay release while R records, and the file in the Videos
// folder must hold the pictures the phone sent from the key frame before R,
// each equal to the source's, as one H.264 track timed as they came, and
// from UxPlay 1.73 on the phone's sound beside them as AAC. Then:
// a Videos folder that cannot be written, a host killed mid-recording, a
// host asked to end (SIGTERM) mid-recording, and a host closed while the
// Videos folder's disk has stopped answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { scratchDir, waitFor } from './support.mjs';
import {
  releases, ownUxplay, ownUxplayOnDebian13, phoneMedia, phoneConnects, picturesInPage, phoneTests, uxplayOf,
} from './phone.mjs';
import { probe, recordings, toastSaying, recordWhileSending, assertRecordingOf } from './recording_support.mjs';

const phone = phoneTests();

/**
 * The user's folders for a host: its Videos folder named in
 * user-dirs.dirs (rewritten by `videosAt`), and an xdg-open named to the
 * host by absolute path (VISTREL_XDG_OPEN) that notes what it was asked to
 * open instead of starting a file manager. Another one, first on the PATH,
 * must never run: the host finds no helper program through a PATH search.
 */
function userFolders() {
  const home = scratchDir('vistrel-recording-');
  const config = path.join(home, 'config');
  const bin = path.join(home, 'bin');
  mkdirSync(config);
  mkdirSync(bin);
  const opened = path.join(home, 'opened');
  const opener = path.join(home, 'opener');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf 'PATH search: %s\\n' "$@" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const folders = {
    home,
    videos: path.join(home, 'Videos'),
    env: { XDG_CONFIG_HOME: config, PATH: `${bin}:${process.env.PATH}`, VISTREL_XDG_OPEN: opener },
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8') : ''),
    videosAt(folder) {
      writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_VIDEOS_DIR="${folder}"\n`);
      folders.videos = folder;
    },
  };
  folders.videosAt(folders.videos);
  return folders;
}

async function startedRecorder(release, name) {
  const folders = userFolders();
  const started = await phone.startedReceiver(release, name, { env: folders.env });
  return { ...started, folders };
}

const decodedCount = async (page) => (await page.evaluate(picturesInPage)).digests.length;

/** What the saved-recording sentence adds for a release that cannot hand over the sound. */
const pictureOnly = (release) => (release.version.startsWith('1.73')
  ? ''
  : ` The recording holds the picture only: UxPlay ${release.version.split('.').slice(0, 2).join('.')} cannot hand over the sound (UxPlay 1.73 or newer can).`);

const media = phoneMedia();

for (const release of [...releases, ownUxplayOnDebian13].filter(Boolean)) {
  test(`${release.name}: R records the session's pictures exactly${release.version.startsWith('1.73') ? ' and its sound' : ''}, into the Videos folder`, async () => {
    const name = `Recording Test ${release.version}`;
    const { page, folders } = await startedRecorder(release, name);

    const phone = await phoneConnects(name, { version: release.version });
    try {
      const decodedAtPress = await recordWhileSending(page, phone, media);
      // The last pictures are through UxPlay once the page has shown them.
      // The recorder takes them before the page's channel, which may drop
      // pictures for a page that falls behind, so a page short of pictures
      // after a while says nothing about the file.
      await waitFor(async () => (await decodedCount(page)) >= media.digests.length, 'every picture to be decoded', 5000)
        .catch(async () => console.log(`the page decoded ${await decodedCount(page)} of ${media.digests.length} pictures`));
      await page.keyboard.press('r');

      const toast = await toastSaying(page, /^Saved the recording “Vistrel \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.mp4” in /);
      const [file] = recordings(folders.videos);
      assert.equal(await toast.textContent(), `Saved the recording “${file}” in ${folders.videos}.${pictureOnly(release)}Open folder`);
      assert.equal(await page.locator('.chip.recording').count(), 0);
      await toast.getByRole('button', { name: 'Open folder' }).click();
      await waitFor(() => folders.opened() === `${folders.videos}\n`, 'the Videos folder to be opened');

      // From the key frame at or before the picture on screen when R was pressed, to the last.
      const said = assertRecordingOf(path.join(folders.videos, file), media, decodedAtPress, { withSound: pictureOnly(release) === '' });
      console.log(`${release.name}: ${said}`);
    } finally {
      await phone.teardown().catch(() => phone.close());
    }
  });
}

test('a Videos folder that cannot be written is named, and a host killed mid-recording leaves a playable file with its sound', async () => {
  // 1.73.7: the file has both tracks, each of which must survive the kill.
  const release = releases[2];
  const name = 'Recording Crash Test';
  const { host, page, folders } = await startedRecorder(release, name);
  const long = phoneMedia({ frames: 450 });
  const blocked = path.join(folders.home, 'a file');
  writeFileSync(blocked, 'not a folder');
  folders.videosAt(path.join(blocked, 'Videos'));

  const phone = await phoneConnects(name, { version: release.version });
  try {
    await phone.setupAudio();
    const sound = phone.sendAudio(15).catch(() => 0);
    const sending = phone.sendAccessUnits(long.units, { fps: 30 }).catch(() => 0);
    await page.waitForSelector('.pill.live', { timeout: 15000 });
    await page.keyboard.press('r');
    const refused = await toastSaying(page, /^Could not record/);
    assert.equal(await refused.textContent(), `Could not record in ${folders.videos}: Not a directory.`);
    assert.equal(await refused.getAttribute('class'), 'toast error');
    assert.equal(await page.locator('.chip.recording').count(), 0);
    assert.equal(readFileSync(blocked, 'utf8'), 'not a folder');

    // The folder fixed, R again; ten seconds in, the host is killed.
    folders.videosAt(path.join(folders.home, 'Videos'));
    await page.keyboard.press('r');
    await page.waitForSelector('.chip.recording', { timeout: 10000 });
    // The phone sends in real time: ten seconds of recording are ten seconds.
    await new Promise((resolve) => setTimeout(resolve, 10500));
    host.child.kill('SIGKILL');
    await host.stop();
    await Promise.all([sending, sound]);

    const [file] = recordings(folders.videos);
    assert.ok(file, 'no recording was left');
    const probed = probe(path.join(folders.videos, file));
    assert.deepEqual(probed.streams, ['video h264', 'audio aac']);
    assert.ok(probed.seconds >= 9, `the file plays ${probed.seconds} s`);
    assert.ok(probed.frames >= 270, `the file holds ${probed.frames} pictures`);
    assert.ok(probed.soundSeconds >= 9, `the file holds ${probed.soundSeconds} s of sound`);
    console.log(`killed ten seconds into a recording: ${probed.frames} pictures, ${probed.seconds} s kept, ${probed.soundSeconds.toFixed(2)} s of sound`);
  } finally {
    phone.close();
  }
});

test('SIGTERM during a live session with a recording running ends the host within 2 s, and the file is complete to its last second', async () => {
  const release = releases[2];
  const name = 'Recording Term Test';
  const { host, page, folders } = await startedRecorder(release, name);
  const phone = await phoneConnects(name, { version: release.version });
  try {
    await phone.setupAudio();
    const sound = phone.sendAudio(15).catch(() => 0);
    const sending = phone.sendAccessUnits(phoneMedia({ frames: 450 }).units, { fps: 30 }).catch(() => 0);
    await page.waitForSelector('.pill.live', { timeout: 15000 });
    await page.keyboard.press('r');
    await page.waitForSelector('.chip.recording', { timeout: 10000 });
    const recordingFrom = Date.now();
    await new Promise((resolve) => setTimeout(resolve, 5000));

    const exited = once(host.child, 'exit');
    const asked = Date.now();
    host.child.kill('SIGTERM');
    await exited;
    const took = Date.now() - asked;
    const recorded = (asked - recordingFrom) / 1000;
    await Promise.all([sending, sound]);
    assert.ok(took <= 2000, `the host took ${took} ms to end`);

    const [file] = recordings(folders.videos);
    assert.ok(file, 'no recording was left');
    const probed = probe(path.join(folders.videos, file));
    assert.deepEqual(probed.streams, ['video h264', 'audio aac']);
    // From the key frame before R to the end: at least what was recorded,
    // and every picture up to the last second there.
    assert.ok(probed.seconds >= recorded - 0.5, `the file plays ${probed.seconds} s of ${recorded} s recorded`);
    assert.ok(probed.frames >= Math.floor((recorded - 0.5) * 30), `the file holds ${probed.frames} pictures`);
    assert.ok(probed.soundSeconds >= recorded - 1, `the file holds ${probed.soundSeconds} s of sound`);
    console.log(`SIGTERM ${recorded.toFixed(1)} s into a recording: ended in ${took} ms; ${probed.frames} pictures, ${probed.seconds} s, ${probed.soundSeconds.toFixed(2)} s of sound`);
  } finally {
    phone.close();
  }
});

/**
 * An ext4 file system of its own, mounted under `dir`; `freeze()` stalls
 * every write to it, as a network disk that stopped answering does, until
 * `thaw()`.
 */
function stallableDisk(dir) {
  const image = path.join(dir, 'disk.img');
  const mount = path.join(dir, 'disk');
  mkdirSync(mount);
  execFileSync('/usr/bin/truncate', ['-s', '64M', image]);
  execFileSync('/usr/sbin/mkfs.ext4', ['-q', image]);
  execFileSync('/usr/bin/mount', ['-o', 'loop', image, mount]);
  const thaw = () => {
    try {
      execFileSync('/usr/sbin/fsfreeze', ['-u', mount], { stdio: 'ignore' });
    } catch {
      // not frozen
    }
  };
  return {
    mount,
    freeze: () => execFileSync('/usr/sbin/fsfreeze', ['-f', mount]),
    thaw,
    remove() {
      thaw();
      execFileSync('/usr/bin/umount', ['-l', mount]);
    },
  };
}

/** The state letter of each thread of `pid` ("R", "S", "D", "Z"), by thread id. */
function threadStates(pid) {
  const states = {};
  for (const tid of existsSync(`/proc/${pid}/task`) ? readdirSync(`/proc/${pid}/task`) : []) {
    try {
      // "tid (comm) S ...": the state follows the parenthesised name.
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      states[tid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
    } catch {
      // ended meanwhile
    }
  }
  return states;
}

test('closed while the Videos folder\'s disk stalls, the host stops UxPlay at once and waits for the recording a few seconds only', {
  skip: process.getuid() !== 0 && 'mounting and freezing a file system needs root',
}, async () => {
  const name = 'Stalled Disk Test';
  const { host, page, folders } = await startedRecorder(ownUxplay, name);
  const disk = stallableDisk(folders.home);
  const phone = await phoneConnects(name, { version: ownUxplay.version });
  try {
    folders.videosAt(path.join(disk.mount, 'Videos'));
    const sending = phone.sendAccessUnits(phoneMedia({ frames: 450 }).units, { fps: 30 }).catch(() => 0);
    await page.waitForSelector('.pill.live', { timeout: 15000 });
    await page.keyboard.press('r');
    await page.waitForSelector('.chip.recording', { timeout: 10000 });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    disk.freeze();
    // The recording's writer is now held in a write that does not return.
    await new Promise((resolve) => setTimeout(resolve, 1500));

    const uxplay = uxplayOf(host);
    const exited = once(host.child, 'exit');
    host.child.kill('SIGTERM');
    await waitFor(() => !existsSync(`/proc/${uxplay}`), 'UxPlay to be stopped', 10000);
    // The process has ended (its main thread is gone) but for the writer the
    // frozen disk holds until it thaws.
    const ended = () => {
      const states = threadStates(host.child.pid);
      return states[host.child.pid] !== undefined && states[host.child.pid] === 'Z'
        && Object.values(states).filter((state) => state !== 'Z').length <= 1;
    };
    await waitFor(() => host.child.exitCode !== null || ended(), 'the host to end all but the stalled writer', 15000)
      .catch(() => assert.fail(`the host still runs: ${JSON.stringify(threadStates(host.child.pid))}`));
    disk.thaw();
    await exited;
    await sending;
  } finally {
    phone.close();
    disk.remove();
  }
});
