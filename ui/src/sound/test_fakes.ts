// Stand-ins for Web Audio in the sound tests (jsdom has none): an output
// that opens at the rates the test allows and starts only when the test
// says a gesture allows it, and a worklet node that keeps what is posted.
import { vi } from 'vitest';

export class FakeAudioContext {
  static created: FakeAudioContext[] = [];
  /** The rate the device runs at; asking for another throws unless it is in `rates`. */
  static deviceRate = 44100;
  static rates = [44100, 48000];
  /** A user gesture lets `resume` start the output. */
  static gesture = true;
  state: 'suspended' | 'running' | 'closed' = 'suspended';
  readonly sampleRate: number;
  readonly destination = { kind: 'destination' };
  readonly audioWorklet: { addModule: ReturnType<typeof vi.fn> } | undefined = {
    addModule: vi.fn(async () => undefined),
  };
  readonly resume = vi.fn(async () => {
    if (FakeAudioContext.gesture && this.state === 'suspended') this.state = 'running';
  });
  readonly close = vi.fn(async () => {
    this.state = 'closed';
  });

  constructor(readonly options: { sampleRate?: number; latencyHint?: string } = {}) {
    const rate = options.sampleRate ?? FakeAudioContext.deviceRate;
    if (!FakeAudioContext.rates.includes(rate)) throw new DOMException('rate not supported', 'NotSupportedError');
    this.sampleRate = rate;
    FakeAudioContext.created.push(this);
  }

  static reset() {
    FakeAudioContext.created = [];
    FakeAudioContext.deviceRate = 44100;
    FakeAudioContext.rates = [44100, 48000];
    FakeAudioContext.gesture = true;
  }

  static latest(): FakeAudioContext {
    return FakeAudioContext.created[FakeAudioContext.created.length - 1];
  }
}

export class FakeWorkletNode {
  static created: FakeWorkletNode[] = [];
  readonly posted: unknown[] = [];
  readonly port = { postMessage: (message: unknown) => this.posted.push(message) };
  readonly connect = vi.fn();
  readonly disconnect = vi.fn();

  constructor(
    readonly context: FakeAudioContext,
    readonly name: string,
    readonly options: { processorOptions: { startFrames: number; limitFrames: number } },
  ) {
    FakeWorkletNode.created.push(this);
  }

  /** The sound posted so far, left channel, as numbers; 'clear' where the buffer was dropped. */
  played(): (number[] | 'clear')[] {
    return this.posted.map((message) => (message === 'clear' ? 'clear' : Array.from((message as { left: Float32Array }).left)));
  }

  static reset() {
    FakeWorkletNode.created = [];
  }

  static latest(): FakeWorkletNode {
    return FakeWorkletNode.created[FakeWorkletNode.created.length - 1];
  }
}

/** A sound message: 16-bit big-endian stereo frames, the right channel the left's negative. */
export function soundMessage(lefts: number[]): ArrayBuffer {
  const view = new DataView(new ArrayBuffer(lefts.length * 4));
  lefts.forEach((left, i) => {
    view.setInt16(i * 4, left, false);
    view.setInt16(i * 4 + 2, -left, false);
  });
  return view.buffer;
}

/** The platform PageSound takes, with the fakes. */
export const fakeSoundPlatform = () => ({
  AudioContext: FakeAudioContext as unknown as typeof AudioContext,
  AudioWorkletNode: FakeWorkletNode as unknown as typeof AudioWorkletNode,
  Blob,
  URL: { createObjectURL: vi.fn(() => 'blob:worklet'), revokeObjectURL: vi.fn() },
});
