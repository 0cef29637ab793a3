// Brings the phones' 44100 Hz sound to the rate the audio output runs at,
// when the engine would not open it at 44100: linear interpolation across
// messages (the last sample of one message leads into the next), so a
// stream cut into messages sounds as the stream would.
import type { Samples } from './pcm';

export class Resampler {
  // Input frames per output frame.
  private readonly step: number;
  // Where the next output falls, in input frames counted from the previous
  // message's last sample (0) into this one's (1 … n).
  private position = 1;
  private lastLeft = 0;
  private lastRight = 0;

  constructor(
    readonly inputRate: number,
    readonly outputRate: number,
  ) {
    this.step = inputRate / outputRate;
  }

  get passthrough(): boolean {
    return this.inputRate === this.outputRate;
  }

  /** The message's samples at the output rate. */
  process(left: Samples, right: Samples): { left: Samples; right: Samples } {
    if (this.passthrough) return { left, right };
    const frames = left.length;
    if (frames === 0) return { left, right };
    const capacity = Math.ceil((frames - this.position) / this.step) + 1;
    const outLeft = new Float32Array(Math.max(0, capacity));
    const outRight = new Float32Array(Math.max(0, capacity));
    let count = 0;
    let position = this.position;
    while (position < frames && count < capacity) {
      const index = Math.floor(position);
      const fraction = position - index;
      const l0 = index === 0 ? this.lastLeft : left[index - 1];
      const r0 = index === 0 ? this.lastRight : right[index - 1];
      outLeft[count] = l0 + (left[index] - l0) * fraction;
      outRight[count] = r0 + (right[index] - r0) * fraction;
      count++;
      position += this.step;
    }
    this.position = position - frames;
    this.lastLeft = left[frames - 1];
    this.lastRight = right[frames - 1];
    return { left: outLeft.subarray(0, count), right: outRight.subarray(0, count) };
  }

  /** Another stream follows: nothing of the last one leads into it. */
  reset(): void {
    this.position = 1;
    this.lastLeft = 0;
    this.lastRight = 0;
  }
}
