// A phone that plays music to the receiver, and how the tests read what the
// page and the desktop show of it: a session bus of the test's own for the
// desktop's player (read with playerctl), JPEG covers made by FFmpeg and
// the pixels of the cover the page shows.
import { after } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { scratchDir } from './support.mjs';
import { MirrorSender, findReceiver } from './phone.mjs';

export const PHONE = "Anna's iPhone";
const SAMPLE_RATE = 44100;

/** A session bus of the test's own: its address; it ends with the test run. */
export async function privateSessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
  after(() => daemon.kill());
  let printed = '';
  for await (const chunk of daemon.stdout) {
    printed += chunk;
    if (printed.includes('\n')) break;
  }
  return printed.split('\n')[0];
}

/** What `playerctl` prints for the Vistrel player on the bus at `address`. */
export function playerctl(address, ...args) {
  try {
    return execFileSync('playerctl', ['--player=vistrel', ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
    }).trim();
  } catch (error) {
    return `${error.stdout ?? ''}${error.stderr ?? ''}`.trim();
  }
}

/** A JPEG cover made by FFmpeg from `source` (a lavfi pattern) and its pixels as FFmpeg decodes it. */
export function makeCover(source) {
  const file = path.join(scratchDir('vistrel-cover-'), 'cover.jpg');
  // Full chroma, so that no two decoders' upsampling differ.
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `${source}=size=96x96:rate=1`, '-frames:v', '1',
    '-pix_fmt', 'yuvj444p', '-q:v', '2', file]);
  const rgba = execFileSync('ffmpeg', ['-loglevel', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
  return { bytes: readFileSync(file), rgba, width: 96, height: 96 };
}

/** The cover the page shows, as it draws it: its size and RGBA pixels, or null. */
export function shownCoverInPage() {
  const image = document.querySelector('.now-playing-cover');
  if (!image || !image.complete || !image.naturalWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  return { src: image.src, width: canvas.width, height: canvas.height, data: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
}

/**
 * How far a shown cover (from shownCoverInPage) is from `cover`: its mean
 * and largest difference per channel (decoders may differ by a step or
 * two), or null while it is not that cover's size.
 */
export function coverDifference(shown, cover) {
  if (!shown || shown.width !== cover.width || shown.height !== cover.height) return null;
  let total = 0;
  let most = 0;
  for (let i = 0; i < shown.data.length; i++) {
    const difference = Math.abs(shown.data[i] - cover.rgba[i]);
    total += difference;
    most = Math.max(most, difference);
  }
  return { ...shown, mean: total / shown.data.length, most };
}

/** A phone that found the receiver `name` and plays music to it (its sound running until `phone.stopSound()`). */
export async function musicPhone(name) {
  const record = await findReceiver(name);
  const phone = await MirrorSender.connect({ host: record.host, port: record.port, name: PHONE });
  await phone.startMusic({ volume: -15 });
  let stopped = false;
  // UxPlay takes a track's facts in on its sound's thread: the sound must flow.
  const sound = (async () => {
    while (!stopped) await phone.sendAudio(1);
  })();
  phone.stopSound = async () => {
    stopped = true;
    await sound;
  };
  return phone;
}

/** A new track from `phone`: its facts, cover and length, starting where its sound is now. */
export async function sendTrack(phone, facts, cover, seconds) {
  const start = phone.audioRtpNow;
  await phone.sendTrack(facts);
  if (cover) await phone.sendCover(cover.bytes);
  await phone.sendProgress({ start, current: start, end: (start + seconds * SAMPLE_RATE) >>> 0 });
}

