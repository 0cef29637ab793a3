// Turns the host's frame messages into pictures on the live view's canvas:
// flags byte (bit 0 = key frame), RTP timestamp (u32 big-endian, 90 kHz),
// then one H.264 access unit in Annex B form.

import { PicturePainter, type PaintPlatform } from './picture_paint';

const HEADER_SIZE = 5;

const NO_WEBCODECS = 'This system cannot decode video in the window (WebCodecs is missing).';

// The decoder counts as behind when more chunks than this wait in it and
// the oldest chunk without a picture is older than MAX_LAG_MS. Either alone
// happens in normal work: some decoders hold a few chunks all the time, and
// a busy machine delays a picture now and then. The lag bound is well above
// such hiccups, since catching up costs a still picture until a key frame.
export const MAX_DECODE_QUEUE = 3;
export const MAX_LAG_MS = 500;

/**
 * Running totals since the page loaded, for the statistics overlay; keeping
 * them costs a few additions per frame.
 */
export interface DecoderCounters {
  received: number; // frame messages taken in
  receivedBytes: number;
  shown: number; // pictures painted
  replaced: number; // pictures a newer one replaced before they were painted
  skipped: number; // frames left out to catch up with the stream
}

/** The browser features the decoder uses (its painter's too); tests hand in fakes. */
export interface Platform extends PaintPlatform {
  VideoDecoder?: typeof VideoDecoder;
  EncodedVideoChunk?: typeof EncodedVideoChunk;
  requestAnimationFrame?: (callback: FrameRequestCallback) => number;
  ResizeObserver?: typeof ResizeObserver;
  devicePixelRatio?: number;
  performance?: { now(): number };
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

/**
 * Decodes frame messages and presents the pictures like a video player: at
 * most one picture is painted per display refresh, the newest, so a burst of
 * pictures never queues paints. The canvas holds the
 * picture at the size it is shown at, not at its full size, so neither the
 * paint nor the compositor moves more pixels than the screen shows.
 */
export class FrameDecoder {
  decoder: VideoDecoder | null = null;
  codec = '';
  readonly ctx: CanvasRenderingContext2D | null;
  // Decoded and not painted yet; replaced (and closed) by a newer picture.
  private pending: VideoFrame | null = null;
  // A picture was painted since the display's last refresh; the next waits for it.
  private paintedThisRefresh = false;
  private refreshRequested = false;
  // A paint waits for its picture's pixels; the next one starts after it.
  private painting = false;
  private readonly painter: PicturePainter;
  // No picture from this decoder yet (its start is not falling behind).
  private first = false;
  // Behind: deltas are dropped until the next key frame.
  private skipping = false;
  // When each chunk without a picture yet was handed in, oldest first
  // (a phone's H.264 has no B-frames: pictures come out in decode order).
  private handedIn: number[] = [];
  // The canvas's CSS box as last reported; undefined without ResizeObserver.
  private box: { width: number; height: number } | undefined;
  // When the pending picture's chunk was handed in.
  private pendingSince = 0;
  // The picture on the canvas, kept at its full size for saving it.
  private shownPicture: VideoFrame | null = null;
  // Arrival -> painted delays since the last take; null while nobody asks.
  private delays: number[] | null = null;
  readonly counters: DecoderCounters = { received: 0, receivedBytes: 0, shown: 0, replaced: 0, skipped: 0 };

  constructor(
    readonly canvas: HTMLCanvasElement,
    readonly onFrame: () => void,
    readonly onError: (text: string) => void,
    // Looked up on each use, so a platform without WebCodecs is noticed per configure.
    private readonly platform: Platform = globalThis,
  ) {
    this.ctx = canvas.getContext('2d');
    this.painter = new PicturePainter(this.ctx, platform);
    const Observer = platform.ResizeObserver;
    if (Observer) {
      // A new size is painted at once from the picture on screen: a phone
      // whose screen stands still sends no new one, and full screen would
      // otherwise show the small window's picture blown up.
      new Observer(([entry]) => {
        this.box = { width: entry.contentRect.width, height: entry.contentRect.height };
        // A paint under way takes the new size when its pixels are ready.
        if (!this.shownPicture || this.painting) return;
        const painted = this.painter.paint(this.shownPicture, this.sizeFor);
        if (painted) this.whilePainting(painted, () => {});
      }).observe(canvas);
    }
  }

  push(message: ArrayBuffer): void {
    const bytes = new Uint8Array(message);
    if (bytes.length <= HEADER_SIZE) return;
    this.counters.received += 1;
    this.counters.receivedBytes += bytes.length - HEADER_SIZE;
    const key = (bytes[0] & 1) === 1;
    const rtp = new DataView(message).getUint32(1, false);
    // A view on the received message: the payload is never copied.
    const data = new Uint8Array(message, HEADER_SIZE);

    if (key) {
      const codec = codecStringFromSps(data);
      if (codec !== undefined && (codec !== this.codec || !this.configured())) this.configure(codec);
    }
    if (!this.configured()) return;

    // A decoder that falls behind would show an ever older picture. Feeding
    // it less is the only way back: a delta needs every frame before it, so
    // the rest up to the next key frame is dropped, and the picture stands
    // still until then. A phone sends key frames only now and then, so that
    // can take seconds; it is still better than a delay that never shrinks,
    // and the queue only grows when this machine cannot decode the stream
    // in real time. The other lever is the relay: a page that reads slowly
    // holds back the connection, and TCP slows the sender.
    if (this.skipping) {
      if (!key) {
        this.counters.skipped += 1;
        return;
      }
      this.skipping = false;
    } else if (!key && this.behind()) {
      this.skipping = true;
      this.counters.skipped += 1;
      return;
    }

    try {
      const Chunk = this.platform.EncodedVideoChunk;
      if (!Chunk) throw new Error('EncodedVideoChunk is missing');
      this.handedIn.push(this.now());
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
    this.skipping = false;
    this.handedIn = [];
    this.pending?.close();
    this.pending = null;
    this.shownPicture?.close();
    this.shownPicture = null;
    // The next decoder's first picture switches the view at once.
    this.paintedThisRefresh = false;
    if (decoder && decoder.state !== 'closed') {
      try {
        decoder.close();
      } catch {
        // Already unusable; forgetting it is all that matters.
      }
    }
  }

  private now(): number {
    return this.platform.performance?.now() ?? Date.now();
  }

  private behind(): boolean {
    // A decoder takes a while to start, and a burst piles up meanwhile:
    // waiting for the first picture is not falling behind.
    if (this.first) return false;
    const oldest = this.handedIn[0];
    return this.decoder!.decodeQueueSize > MAX_DECODE_QUEUE && oldest !== undefined && this.now() - oldest > MAX_LAG_MS;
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
        output: (frame) => this.receive(decoder, frame),
        error: (error) => {
          // A decoder that has already been replaced must not tear down its successor.
          if (decoder === this.decoder) this.fail(error);
        },
      });
      this.decoder = decoder;
      decoder.configure({ codec, optimizeForLatency: true });
      this.codec = codec;
      this.first = true;
    } catch (error) {
      this.fail(error);
    }
  }

  private receive(source: VideoDecoder, frame: VideoFrame) {
    if (source !== this.decoder) {
      frame.close();
      return;
    }
    const handedIn = this.handedIn.shift() ?? this.now();
    if (this.first) {
      this.first = false;
      // Chunks that waited for the decoder's start count from now.
      this.handedIn.fill(this.now());
    }
    if (this.pending) {
      this.pending.close();
      this.counters.replaced += 1;
    }
    this.pending = frame;
    this.pendingSince = handedIn;
    // The first picture since the last refresh is painted at once, so a
    // steady stream slower than the display waits for nothing; one that
    // comes within the same refresh waits for the next one, and only the
    // newest of those is painted.
    if (!this.paintedThisRefresh) this.paintPending();
  }

  private paintPending() {
    const frame = this.pending;
    if (!frame || this.painting) return;
    this.pending = null;
    const since = this.pendingSince;
    const painted = this.present(frame);
    if (!painted) {
      this.painted(since);
      return;
    }
    this.whilePainting(painted, () => {
      // A reset meanwhile closed the picture: nothing was painted.
      if (this.shownPicture === frame) this.painted(since);
    });
  }

  /**
   * One paint at a time: the pixels of a paint under way are copied into
   * memory the next would reuse. `done` runs when it has finished; then a
   * newer picture that came meanwhile goes, unless the display has not
   * refreshed since the last picture.
   */
  private whilePainting(painted: Promise<void>, done: () => void) {
    this.painting = true;
    void painted.finally(() => {
      this.painting = false;
      done();
      if (!this.paintedThisRefresh) this.paintPending();
    });
  }

  private painted(since: number) {
    this.counters.shown += 1;
    this.delays?.push(this.now() - since);
    this.onFrame();
    const request = this.platform.requestAnimationFrame;
    if (!request) return;
    this.paintedThisRefresh = true;
    if (this.refreshRequested) return;
    this.refreshRequested = true;
    request(() => {
      this.refreshRequested = false;
      this.paintedThisRefresh = false;
      this.paintPending();
    });
  }

  /**
   * Paints the picture and keeps it until the next one: the canvas holds a
   * scaled copy, and the picture itself is wanted for saving it at its full
   * size and for painting it anew at another size.
   */
  private present(frame: VideoFrame): Promise<void> | undefined {
    this.shownPicture?.close();
    this.shownPicture = frame;
    return this.painter.paint(frame, this.sizeFor);
  }

  /**
   * Sets the canvas up for the picture scaled to its shown size and gives
   * that size; null when the picture is no longer the one to show.
   */
  private readonly sizeFor = (frame: VideoFrame): [number, number] | null => {
    if (frame !== this.shownPicture) return null;
    const { canvas } = this;
    const width = frame.displayWidth;
    const height = frame.displayHeight;
    const [w, h] = this.backingSize(width, height);
    // Resizing clears the canvas, so only do it when the size changes.
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    if (canvas.dataset.pictureWidth !== String(width) || canvas.dataset.pictureHeight !== String(height)) {
      canvas.dataset.pictureWidth = String(width);
      canvas.dataset.pictureHeight = String(height);
    }
    return [w, h];
  };

  /** Starts (or stops, with false) noting arrival -> painted delays. */
  noteDelays(on: boolean): void {
    this.delays = on ? [] : null;
  }

  /** The delays noted since the last call, in milliseconds. */
  takeDelays(): number[] {
    const taken = this.delays ?? [];
    if (this.delays) this.delays = [];
    return taken;
  }

  /** The picture size and codec now shown, if any. */
  get picture(): { width: number; height: number; codec: string } | null {
    const frame = this.shownPicture;
    return frame ? { width: frame.displayWidth, height: frame.displayHeight, codec: this.codec } : null;
  }

  /**
   * The picture now shown, at its full size, as a PNG; null when none is
   * shown. Encoding runs off the main thread where the engine allows.
   */
  async savePicture(): Promise<Blob | null> {
    const frame = this.shownPicture?.clone();
    if (!frame) return null;
    try {
      const canvas = document.createElement('canvas');
      canvas.width = frame.displayWidth;
      canvas.height = frame.displayHeight;
      canvas.getContext('2d')?.drawImage(frame, 0, 0, canvas.width, canvas.height);
      return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    } finally {
      frame.close();
    }
  }

  /**
   * The backing store for a picture: the picture scaled to fit the canvas's
   * CSS box in device pixels, never larger than the picture. Its aspect ratio
   * is the picture's, so object-fit letterboxes it as it would the picture.
   * A hidden canvas has no box yet and gets the picture's size.
   */
  private backingSize(width: number, height: number): [number, number] {
    const box = this.box ?? { width: this.canvas.clientWidth ?? 0, height: this.canvas.clientHeight ?? 0 };
    if (!(box.width > 0 && box.height > 0)) return [width, height];
    const scale = Math.min(1, Math.min(box.width / width, box.height / height) * (this.platform.devicePixelRatio ?? 1));
    return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
  }

  private fail(error: unknown) {
    this.reset();
    this.onError(`Video decoding failed: ${isError(error) ? error.message : String(error)}`);
  }
}
