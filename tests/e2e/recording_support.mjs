// What the recording tests do and read: a phone's session with its tone
// recorded from the moment it is live, the file's tracks, pictures and sound
// (ffprobe, ffmpeg) held against what the phone sent, the recordings in a
// folder, and the page's toast once it says what is expected.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { waitFor } from './support.mjs';
import { picturesInPage } from './phone.mjs';
import { decodedDigests } from '../support/airplay_sender/media.mjs';

/**
 * What ffprobe reads from `file`: its streams, the pictures it decodes, the
 * duration, and the sound track's length (AAC frames of 1024 samples).
 */
export function probe(file) {
  const json = JSON.parse(execFileSync('ffprobe', [
    '-v', 'error', '-count_frames', '-show_entries', 'stream=codec_type,codec_name,nb_read_frames,sample_rate:format=duration', '-of', 'json', file,
  ], { encoding: 'utf8' }));
  const sound = json.streams.find((stream) => stream.codec_type === 'audio');
  return {
    streams: json.streams.map((stream) => `${stream.codec_type} ${stream.codec_name}`),
    frames: Number(json.streams[0]?.nb_read_frames),
    seconds: Number(json.format.duration),
    soundSeconds: sound ? (Number(sound.nb_read_frames) * 1024) / Number(sound.sample_rate) : undefined,
  };
}

/**
 * The file's sound from `from` to `to` seconds: its loudness (RMS, full
 * scale 1) and its pitch from the zero crossings (the phone sends 440 Hz).
 */
export function soundOf(file, from, to) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '44100', '-f', 's16le', '-'],
    { maxBuffer: 64 << 20 });
  const samples = new Int16Array(raw.buffer, raw.byteOffset, raw.length >> 1).subarray(from * 44100, to * 44100);
  let sum = 0;
  let crossings = 0;
  for (let i = 0; i < samples.length; i++) {
    sum += (samples[i] / 32768) ** 2;
    if (i > 0 && (samples[i - 1] < 0) !== (samples[i] < 0)) crossings += 1;
  }
  return { rms: Math.sqrt(sum / samples.length), hz: crossings / 2 / (samples.length / 44100) };
}

export const recordings = (folder) => (existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith('.mp4')).sort() : []);

/** The toast the page shows, once it says `expected`. */
export async function toastSaying(page, expected) {
  const toast = page.locator('.toast');
  await waitFor(async () => expected.test(await toast.textContent().catch(() => '')), `the page to say ${expected}`, 15000)
    .catch(async (error) => {
      throw new Error(`${error.message}; it says: ${await toast.textContent().catch(() => '(nothing)')}`);
    });
  return toast;
}


/**
 * The phone (mirroring already set up) sends `media` and 10 s of its tone
 * while R starts a recording as soon as the page is live. Answers how many
 * pictures the page had decoded when R was pressed.
 */
export async function recordWhileSending(page, phone, media, { liveTimeout = 15000 } = {}) {
  await phone.setupAudio();
  const sound = phone.sendAudio(10);
  const sending = phone.sendAccessUnits(media.units, { fps: 30 });
  await page.waitForSelector('.pill.live', { timeout: liveTimeout });
  await page.keyboard.press('r');
  await page.waitForSelector('.chip.recording', { timeout: 10000 });
  const decodedAtPress = (await page.evaluate(picturesInPage)).digests.length;
  await Promise.all([sending, sound]);
  return decodedAtPress;
}

/**
 * A recording of `media` started when the page had decoded `decodedAtPress`
 * pictures: from the key frame at or before that picture to the last, each
 * the source's, timed at 30 per second, and with `withSound` the phone's
 * tone beside them as AAC. Answers a line for the log.
 */
export function assertRecordingOf(recorded, media, decodedAtPress, { withSound }) {
  const digests = decodedDigests(recorded);
  const from = media.digests.length - digests.length;
  assert.ok(media.units[from]?.key, `the file starts at picture ${from}, not at a key frame`);
  assert.ok(from <= decodedAtPress, `the file starts at picture ${from}, after R was pressed at picture ${decodedAtPress}`);
  assert.deepEqual(digests, media.digests.slice(from), 'the file holds other pictures than the phone sent');
  const probed = probe(recorded);
  assert.deepEqual(probed.streams, withSound ? ['video h264', 'audio aac'] : ['video h264']);
  assert.equal(probed.frames, digests.length);
  // Timed as the pictures came: 30 per second.
  const expected = digests.length / 30;
  assert.ok(Math.abs(probed.seconds - expected) < expected * 0.05, `${probed.seconds} s for ${digests.length} pictures`);
  let said = `recorded ${digests.length} pictures exactly, ${probed.seconds} s`;
  if (withSound) {
    assert.ok(Math.abs(probed.soundSeconds - expected) < expected * 0.05, `${probed.soundSeconds} s of sound beside ${expected} s of pictures`);
    // The phone's tone, not silence or noise (8000 of full scale: an RMS of 0.17).
    const heard = soundOf(recorded, 1, expected - 1);
    assert.ok(heard.rms > 0.1 && Math.abs(heard.hz - 440) < 10, `the sound is not the phone's tone: ${JSON.stringify(heard)}`);
    said += `, ${probed.soundSeconds.toFixed(2)} s of sound (loudness ${heard.rms.toFixed(3)}, pitch ${heard.hz.toFixed(1)} Hz)`;
  }
  return said;
}
