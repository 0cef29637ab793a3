// The sound messages the host relays from a receiver: raw PCM, 16-bit
// signed big-endian, interleaved stereo (L R L R …) at 44100 Hz, any whole
// number of sample frames. Turned into the planar floats Web Audio plays.

export const PCM_RATE = 44100;

const BYTES_PER_FRAME = 4;

/** One channel's samples, in memory of their own (so they can be handed to the audio thread). */
export type Samples = Float32Array<ArrayBuffer>;

/** One message's samples, left and right, in -1..1. A torn last frame is left out. */
export function parsePcm(message: ArrayBuffer): { left: Samples; right: Samples } {
  const frames = Math.floor(message.byteLength / BYTES_PER_FRAME);
  const view = new DataView(message);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = view.getInt16(i * BYTES_PER_FRAME, false) / 32768;
    right[i] = view.getInt16(i * BYTES_PER_FRAME + 2, false) / 32768;
  }
  return { left, right };
}
