// What the recording tests read from a recording and from the page: the
// file's tracks, pictures and sound (ffprobe, ffmpeg), the recordings in a
// folder, and the page's toast once it says what is expected.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { waitFor } from './support.mjs';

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

