// The heard phone's sound, played by the page when the host hands the
// phones' sound over (several receivers at once): one AudioContext, opened
// at the phones' 44100 Hz where the engine allows (else resampled), feeding
// the jitter-buffer worklet. Only the heard receiver's messages are played;
// the others' are dropped as they come.
import { PCM_RATE, parsePcm } from './pcm';
import { Resampler } from './resampler';
import { PROCESSOR_NAME, workletSource, type ProcessorMessage, type ProcessorOptions } from './worklet';

// Buffered before playback starts: covers the gaps between messages as
// the network and the host deliver them, and no more, so the sound stays
// with the picture.
export const START_SECONDS = 0.08;
// Beyond this, the oldest sound is dropped back down to START_SECONDS.
export const LIMIT_SECONDS = 0.16;

/** What playing sound needs of the engine; tests hand in fakes. */
export interface SoundPlatform {
  AudioContext?: typeof AudioContext;
  AudioWorkletNode?: typeof AudioWorkletNode;
  Blob: typeof Blob;
  URL: Pick<typeof URL, 'createObjectURL' | 'revokeObjectURL'>;
}

function openContext(Context: typeof AudioContext): AudioContext {
  try {
    return new Context({ sampleRate: PCM_RATE, latencyHint: 'interactive' });
  } catch {
    // An engine that opens outputs only at their own rate: resampled.
    return new Context({ latencyHint: 'interactive' });
  }
}

const CANNOT_PLAY = "The phones' sound cannot play";

export class PageSound {
  private readonly context: AudioContext | null;
  private node: AudioWorkletNode | null = null;
  private resampler: Resampler | null = null;
  private heard: number | null = null;
  private closed = false;

  /**
   * Opens the output at once, so that on a click it starts within the
   * user's gesture; without one it may stay suspended until `resume`.
   */
  constructor(
    private readonly onError: (text: string) => void,
    private readonly platform: SoundPlatform = globalThis,
  ) {
    this.context = null;
    if (!platform.AudioContext) {
      onError(`${CANNOT_PLAY}: this engine has no Web Audio.`);
      return;
    }
    try {
      this.context = openContext(platform.AudioContext);
    } catch (failure) {
      onError(`${CANNOT_PLAY}: ${String(failure)}`);
      return;
    }
    void this.context.resume().catch(() => undefined);
    void this.load(this.context);
  }

  /** The output waits for a user gesture. */
  get suspended(): boolean {
    return this.context?.state === 'suspended';
  }

  /** Starts a suspended output; call it from a click or a key. */
  resume(): void {
    if (this.suspended) void this.context!.resume().catch(() => undefined);
  }

  /** Plays receiver k's sound from now on (null: none); what was buffered of another goes at once. */
  hear(receiver: number | null): void {
    if (receiver === this.heard) return;
    this.heard = receiver;
    this.resampler?.reset();
    this.post('clear');
  }

  /** A sound message of receiver k. */
  push(receiver: number, message: ArrayBuffer): void {
    if (receiver !== this.heard || !this.node || !this.resampler) return;
    const pcm = parsePcm(message);
    const { left, right } = this.resampler.process(pcm.left, pcm.right);
    if (left.length === 0) return;
    this.post({ left, right }, [left.buffer, right.buffer]);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.node?.disconnect();
    this.node = null;
    void this.context?.close().catch(() => undefined);
  }

  private post(message: ProcessorMessage, transfer: ArrayBuffer[] = []): void {
    this.node?.port.postMessage(message, transfer);
  }

  private async load(context: AudioContext): Promise<void> {
    const Node = this.platform.AudioWorkletNode;
    if (!context.audioWorklet || !Node) {
      this.onError(`${CANNOT_PLAY}: this engine has no AudioWorklet.`);
      return;
    }
    const url = this.platform.URL.createObjectURL(new this.platform.Blob([workletSource()], { type: 'text/javascript' }));
    try {
      await context.audioWorklet.addModule(url);
    } catch (failure) {
      if (!this.closed) this.onError(`${CANNOT_PLAY}: ${String(failure)}`);
      return;
    } finally {
      this.platform.URL.revokeObjectURL(url);
    }
    if (this.closed) return;
    const rate = context.sampleRate;
    const processorOptions: ProcessorOptions = {
      startFrames: Math.round(START_SECONDS * rate),
      limitFrames: Math.round(LIMIT_SECONDS * rate),
    };
    const node = new Node(context, PROCESSOR_NAME, {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions,
    });
    node.connect(context.destination);
    this.resampler = new Resampler(PCM_RATE, rate);
    this.node = node;
  }
}
