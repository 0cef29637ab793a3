// The engine's H.264 decoder (WebCodecs): one VideoDecoder per stream
// configuration, fed the feed's frames as chunks, with the time each chunk
// was handed in so that the feed can tell when decoding falls behind.

import type { FeedTarget, FrameMessage } from './feed';

export const NO_WEBCODECS = 'This system cannot decode video in the window (WebCodecs is missing).';

// The decoder counts as behind when more chunks than this wait in it and
// the oldest chunk without a picture is older than MAX_LAG_MS. Either alone
// happens in normal work: some decoders hold a few chunks all the time, and
// a busy machine delays a picture now and then. The lag bound is well above
// such hiccups, since catching up costs a still picture until a key frame.
export const MAX_DECODE_QUEUE = 3;
export const MAX_LAG_MS = 500;

/** The engine features the decoder uses; tests hand in fakes. */
export interface CodecPlatform {
  VideoDecoder?: typeof VideoDecoder;
  EncodedVideoChunk?: typeof EncodedVideoChunk;
  performance?: { now(): number };
}

// WebCodecs' chunk init with its transfer list, which TypeScript's DOM types lack.
type ChunkInit = EncodedVideoChunkInit & { transfer?: ArrayBuffer[] };

const takesTransferOf = new WeakMap<object, boolean>();

/**
 * Whether this engine's EncodedVideoChunk takes the buffers named in
 * `transfer` over instead of copying the data: it detaches them. An engine
 * that does not know the member ignores it and copies, so a probe chunk
 * tells (once per engine).
 */
export function takesTransfer(Chunk: typeof EncodedVideoChunk): boolean {
  let known = takesTransferOf.get(Chunk);
  if (known === undefined) {
    const probe = new ArrayBuffer(1);
    try {
      new Chunk({ type: 'key', timestamp: 0, data: probe, transfer: [probe] } as ChunkInit);
      known = probe.byteLength === 0;
    } catch {
      known = false;
    }
    takesTransferOf.set(Chunk, known);
  }
  return known;
}

// DOMException is an Error in browsers, but not in every script environment.
function isError(error: unknown): error is Error | DOMException {
  return error instanceof Error || (typeof DOMException === 'function' && error instanceof DOMException);
}

export class WebCodecsDecoder implements Omit<FeedTarget, 'restart'> {
  codec = '';
  private current: VideoDecoder | null = null;
  // No picture from this decoder yet (its start is not falling behind).
  private first = false;
  // When each chunk without a picture yet was handed in, oldest first
  // (a phone's H.264 has no B-frames: pictures come out in decode order).
  private handedIn: number[] = [];

  constructor(
    /** Each picture of the current decoder, with when its chunk was handed in. */
    private readonly onPicture: (frame: VideoFrame, handedIn: number) => void,
    /** Decoding cannot start here (no WebCodecs). */
    private readonly onError: (text: string) => void,
    /** The decoder failed; it has been let go, and the next key frame with an SPS starts another. */
    private readonly onFailure: (text: string) => void,
    // Looked up on each use, so an engine without WebCodecs is noticed per start.
    private readonly platform: CodecPlatform = globalThis,
  ) {}

  /** The running VideoDecoder, if any. */
  get decoder(): VideoDecoder | null {
    return this.current;
  }

  ready(): boolean {
    return this.current !== null && this.current.state === 'configured';
  }

  start(codec: string): void {
    const Decoder = this.platform.VideoDecoder;
    if (!Decoder) {
      this.onError(NO_WEBCODECS);
      return;
    }
    this.reset();
    try {
      const decoder: VideoDecoder = new Decoder({
        output: (frame) => this.receive(decoder, frame),
        error: (error) => {
          // A decoder that has already been replaced must not tear down its successor.
          if (decoder === this.current) this.fail(error);
        },
      });
      this.current = decoder;
      decoder.configure({ codec, optimizeForLatency: true });
      this.codec = codec;
      this.first = true;
    } catch (error) {
      this.fail(error);
    }
  }

  decode(frame: FrameMessage): void {
    try {
      const Chunk = this.platform.EncodedVideoChunk;
      if (!Chunk) throw new Error('EncodedVideoChunk is missing');
      this.handedIn.push(this.now());
      this.current!.decode(this.chunk(Chunk, frame));
    } catch (error) {
      this.fail(error);
    }
  }

  behind(): boolean {
    // A decoder takes a while to start, and a burst piles up meanwhile:
    // waiting for the first picture is not falling behind.
    if (this.first || !this.current) return false;
    const oldest = this.handedIn[0];
    return this.current.decodeQueueSize > MAX_DECODE_QUEUE && oldest !== undefined && this.now() - oldest > MAX_LAG_MS;
  }

  reset(): void {
    const decoder = this.current;
    this.current = null;
    this.codec = '';
    this.handedIn = [];
    if (decoder && decoder.state !== 'closed') {
      try {
        decoder.close();
      } catch {
        // Already unusable; forgetting it is all that matters.
      }
    }
  }

  /**
   * The frame as a chunk. Where the engine takes buffers over, it gets the
   * message's: the message is used for nothing else, and that spares a copy
   * of every access unit. A buffer it will not take over is copied as before.
   */
  private chunk(Chunk: typeof EncodedVideoChunk, { key, timestamp, data }: FrameMessage): EncodedVideoChunk {
    const init: ChunkInit = { type: key ? 'key' : 'delta', timestamp, data };
    if (!takesTransfer(Chunk)) return new Chunk(init);
    const taken: ChunkInit = { ...init, transfer: [data.buffer as ArrayBuffer] };
    try {
      return new Chunk(taken);
    } catch {
      return new Chunk(init);
    }
  }

  private receive(source: VideoDecoder, frame: VideoFrame) {
    if (source !== this.current) {
      frame.close();
      return;
    }
    const handedIn = this.handedIn.shift() ?? this.now();
    if (this.first) {
      this.first = false;
      // Chunks that waited for the decoder's start count from now.
      this.handedIn.fill(this.now());
    }
    this.onPicture(frame, handedIn);
  }

  private now(): number {
    return this.platform.performance?.now() ?? Date.now();
  }

  private fail(error: unknown) {
    this.reset();
    this.onFailure(`Video decoding failed: ${isError(error) ? error.message : String(error)}`);
  }
}
