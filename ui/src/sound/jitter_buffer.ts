// The heard phone's sound between its arrival (in bursts, as the network
// and the host deliver it) and the audio output (which takes 128 frames at
// a steady pace): playback starts once a little is buffered, so a late
// message does not break it; whatever piles up beyond a limit is dropped,
// oldest first, so the sound never falls behind the picture; when the
// buffer runs dry it plays silence and starts again once filled.
//
// The audio thread runs this class from its own source text (see
// worklet.ts): it must refer to nothing outside itself.

export class JitterBuffer {
  private readonly left: Float32Array;
  private readonly right: Float32Array;
  // The oldest buffered frame's index in the ring, and how many there are.
  private start = 0;
  private count = 0;
  private playing = false;
  /** Times the buffer ran dry while playing. */
  underruns = 0;
  /** Frames dropped to stay within the limit. */
  dropped = 0;

  constructor(
    /** Frames buffered before playback starts (or starts again). */
    readonly startFrames: number,
    /** Frames never exceeded: beyond them the oldest go, back down to `startFrames`. */
    readonly limitFrames: number,
  ) {
    this.left = new Float32Array(limitFrames);
    this.right = new Float32Array(limitFrames);
  }

  get buffered(): number {
    return this.count;
  }

  /** Appends a message's frames. */
  push(left: Float32Array, right: Float32Array): void {
    let frames = left.length;
    let from = 0;
    if (this.count + frames > this.limitFrames) {
      // Keep the newest `startFrames`: the rest of the old first, then of the message.
      const keep = Math.min(this.startFrames, this.limitFrames);
      const dropOld = Math.min(this.count, this.count + frames - keep);
      this.start = (this.start + dropOld) % this.limitFrames;
      this.count -= dropOld;
      from = Math.max(0, frames - keep);
      this.dropped += dropOld + from;
      frames -= from;
    }
    const capacity = this.limitFrames;
    let end = (this.start + this.count) % capacity;
    for (let i = from; i < from + frames; i++) {
      this.left[end] = left[i];
      this.right[end] = right[i];
      end = end + 1 === capacity ? 0 : end + 1;
    }
    this.count += frames;
  }

  /** Fills one output quantum: buffered frames while playing, silence otherwise. */
  pull(left: Float32Array, right: Float32Array): void {
    const wanted = left.length;
    if (!this.playing && this.count >= this.startFrames && this.count > 0) this.playing = true;
    const taken = this.playing ? Math.min(wanted, this.count) : 0;
    const capacity = this.limitFrames;
    let index = this.start;
    for (let i = 0; i < taken; i++) {
      left[i] = this.left[index];
      right[i] = this.right[index];
      index = index + 1 === capacity ? 0 : index + 1;
    }
    left.fill(0, taken);
    right.fill(0, taken);
    this.start = index;
    this.count -= taken;
    if (this.playing && taken < wanted) {
      this.playing = false;
      this.underruns++;
    }
  }

  /** Drops everything buffered: another phone is heard now. */
  clear(): void {
    this.start = 0;
    this.count = 0;
    this.playing = false;
  }
}
