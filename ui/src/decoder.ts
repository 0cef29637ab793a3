// Turns the host's frame messages into pictures on the live view's canvas:
// flags byte (bit 0 = key frame), RTP timestamp (u32 big-endian, 90 kHz),
// then one H.264 access unit in Annex B form.

const HEADER_SIZE = 5;

const NO_WEBCODECS = 'This system cannot decode video in the window (WebCodecs is missing).';

/** The WebCodecs classes the decoder needs; tests hand in fakes. */
export interface WebCodecs {
  VideoDecoder?: typeof VideoDecoder;
  EncodedVideoChunk?: typeof EncodedVideoChunk;
}

/**
 * The codec string ("avc1.PPCCLL") of the first SPS in an Annex B byte
 * stream, or undefined when there is none. An SPS needs at least one byte
 * after level_idc to count.
 */
export function codecStringFromSps(bytes: Uint8Array): string | undefined {
  for (let t = 0; t + 7 < bytes.length; t++) {
    if (bytes[t] === 0 && bytes[t + 1] === 0 && bytes[t + 2] === 1 && (bytes[t + 3] & 0x1f) === 7) {
      const hex = (b: number) => b.toString(16).padStart(2, '0');
      return `avc1.${hex(bytes[t + 4])}${hex(bytes[t + 5])}${hex(bytes[t + 6])}`;
    }
  }
  return undefined;
}

// DOMException is an Error in browsers, but not in every script environment.
function isError(error: unknown): error is Error | DOMException {
  return error instanceof Error || (typeof DOMException === 'function' && error instanceof DOMException);
}

export class FrameDecoder {
  decoder: VideoDecoder | null = null;
  codec = '';
  readonly ctx: CanvasRenderingContext2D | null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    readonly onFrame: () => void,
    readonly onError: (text: string) => void,
    // Looked up on each use, so a platform without WebCodecs is noticed per configure.
    private readonly platform: WebCodecs = globalThis,
  ) {
    this.ctx = canvas.getContext('2d');
  }

  push(message: ArrayBuffer): void {
    const bytes = new Uint8Array(message);
    if (bytes.length <= HEADER_SIZE) return;
    const key = (bytes[0] & 1) === 1;
    const rtp = new DataView(message).getUint32(1, false);
    // A view on the received message: the payload is never copied.
    const data = new Uint8Array(message, HEADER_SIZE);

    if (key) {
      const codec = codecStringFromSps(data);
      if (codec !== undefined && (codec !== this.codec || !this.configured())) this.configure(codec);
    }
    if (!this.configured()) return;

    try {
      const Chunk = this.platform.EncodedVideoChunk;
      if (!Chunk) throw new Error('EncodedVideoChunk is missing');
      this.decoder!.decode(
        new Chunk({
          type: key ? 'key' : 'delta',
          // 90 kHz ticks to microseconds; x/9 never lands on a tie.
          timestamp: Math.round((rtp * 1000) / 90),
          data,
        }),
      );
    } catch (error) {
      this.fail(error);
    }
  }

  reset(): void {
    const decoder = this.decoder;
    this.decoder = null;
    this.codec = '';
    if (decoder && decoder.state !== 'closed') {
      try {
        decoder.close();
      } catch {
        // Already unusable; forgetting it is all that matters.
      }
    }
  }

  private configured(): boolean {
    return this.decoder !== null && this.decoder.state === 'configured';
  }

  private configure(codec: string) {
    const Decoder = this.platform.VideoDecoder;
    if (!Decoder) {
      this.onError(NO_WEBCODECS);
      return;
    }
    this.reset();
    try {
      const decoder: VideoDecoder = new Decoder({
        output: (frame) => this.paint(decoder, frame),
        error: (error) => {
          // A decoder that has already been replaced must not tear down its successor.
          if (decoder === this.decoder) this.fail(error);
        },
      });
      this.decoder = decoder;
      decoder.configure({ codec, optimizeForLatency: true });
      this.codec = codec;
    } catch (error) {
      this.fail(error);
    }
  }

  private paint(source: VideoDecoder, frame: VideoFrame) {
    if (source !== this.decoder) {
      frame.close();
      return;
    }
    const { canvas } = this;
    // Resizing clears the canvas, so only do it when the picture size changes.
    if (canvas.width !== frame.displayWidth || canvas.height !== frame.displayHeight) {
      canvas.width = frame.displayWidth;
      canvas.height = frame.displayHeight;
    }
    this.ctx?.drawImage(frame, 0, 0, frame.displayWidth, frame.displayHeight);
    frame.close();
    this.onFrame();
  }

  private fail(error: unknown) {
    this.reset();
    this.onError(`Video decoding failed: ${isError(error) ? error.message : String(error)}`);
  }
}
