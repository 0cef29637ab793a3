// Test media for the simulated phone: H.264 made by GStreamer's x264 from
// videotestsrc, as a phone would send it (8-bit 4:2:0, no B-frames), and the
// digest of every picture FFmpeg decodes from it. Files are kept in a cache
// folder by their recipe, so a second test run makes nothing again.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { accessUnits, splitAnnexB } from './h264.mjs';

const cacheDir = process.env.VISTREL_MEDIA_CACHE ?? path.join(tmpdir(), 'vistrel-media');

/**
 * An H.264 byte-stream file: `frames` pictures of `pattern` at width x
 * height and `fps`, x264 with `slices` slices per picture and a key frame
 * every `keyInterval` pictures.
 */
export function makeH264({ width = 1280, height = 720, fps = 30, frames = 300, pattern = 'ball', slices = 1, keyInterval = 60, bitrate = 4000, source } = {}) {
  const recipe = source ?? `videotestsrc pattern=${pattern} num-buffers=${frames}`;
  // Key frames only every keyInterval: x264's scene-cut detection adds
  // others where the picture changes much, and where it finds one depends
  // on the machine (one at picture 35 of the ball on one, none on another).
  const options = `slices=${slices}:scenecut=0`;
  const pipeline = [
    ...recipe.split(' '), '!',
    `video/x-raw,format=I420,width=${width},height=${height},framerate=${fps}/1`, '!',
    'x264enc', 'tune=zerolatency', 'sliced-threads=false', `key-int-max=${keyInterval}`, `bitrate=${bitrate}`,
    `option-string=${options}`, '!',
    'video/x-h264,stream-format=byte-stream,alignment=au,profile=high', '!',
  ];
  const name = crypto.createHash('sha256').update(pipeline.join(' ')).digest('hex').slice(0, 16);
  mkdirSync(cacheDir, { recursive: true });
  const file = path.join(cacheDir, `${name}.h264`);
  if (!existsSync(file)) {
    const partial = `${file}.${process.pid}.part`;
    execFileSync('gst-launch-1.0', ['-q', ...pipeline, 'filesink', `location=${partial}`], { stdio: ['ignore', 'ignore', 'inherit'] });
    renameSync(partial, file);
  }
  return file;
}

/** The file's access units, ready for MirrorSender.sendAccessUnits. */
export function readAccessUnits(file) {
  return accessUnits(splitAnnexB(readFileSync(file)));
}

/**
 * SHA-256 of every picture FFmpeg decodes from the file, as 8-bit 4:2:0
 * planes packed without padding (Y, then U, then V), in output order.
 */
export function pictureDigests(file) {
  const cached = `${file}.sha256`;
  if (existsSync(cached)) return readFileSync(cached, 'utf8').trim().split('\n');
  const digests = decodedDigests(file);
  writeFileSync(cached, `${digests.join('\n')}\n`);
  return digests;
}

/**
 * The same for any file FFmpeg reads (an MP4 too: its pictures only), not cached. Every
 * picture, whatever its time: FFmpeg's default frame-rate handling would
 * drop all but one of pictures that come close together.
 */
export function decodedDigests(file) {
  const out = execFileSync('ffmpeg', [
    '-v', 'error', '-i', file, '-map', '0:v:0', '-fps_mode', 'passthrough', '-pix_fmt', 'yuv420p', '-f', 'framehash', '-hash', 'sha256', '-',
  ], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return out.split('\n').filter((line) => line && !line.startsWith('#')).map((line) => line.split(',').pop().trim());
}
