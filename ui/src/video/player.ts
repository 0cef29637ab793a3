// The live view's video: the host's frame messages in, pictures on the
// canvas out. The parts, each in a module of its own: the feed reads the
// messages, WebCodecs decodes them, the pacer picks the newest picture per
// display refresh, the painter puts it on the canvas at the view's size,
// and the counters note what happened for the statistics overlay.

import { Counters } from './counters';
import { Feed } from './feed';
import { Pacer, type PacerPlatform } from './pacer';
import { PicturePainter, type PaintPlatform } from './painter';
import { pngOf } from './snapshot';
import { ViewSize, type ViewPlatform } from './view_size';
import { WebCodecsDecoder, type CodecPlatform } from './webcodecs';

/** The engine features the video uses; tests hand in fakes. */
export interface Platform extends CodecPlatform, PacerPlatform, ViewPlatform, PaintPlatform {
  performance?: { now(): number };
}

/** What is shown now: the picture's size and the codec it came in. */
export interface ShownPicture {
  width: number;
  height: number;
  codec: string;
}

export class VideoPlayer {
  readonly counters = new Counters();
  private readonly codecs: WebCodecsDecoder;
  private readonly feed: Feed;
  private readonly pacer: Pacer;
  private readonly painter: PicturePainter;
  private readonly view: ViewSize;
  // The picture on the canvas, kept at its full size for saving it and for
  // painting it anew at another size.
  private shownPicture: VideoFrame | null = null;

  constructor(
    canvas: HTMLCanvasElement,
    /** Each picture painted. */
    onFrame: () => void,
    onError: (text: string) => void,
    platform: Platform = globalThis,
  ) {
    this.painter = new PicturePainter(canvas.getContext('2d'), platform);
    this.pacer = new Pacer((frame) => this.present(frame), onFrame, this.counters, platform);
    this.codecs = new WebCodecsDecoder(
      (frame, since) => this.pacer.offer(frame, since),
      onError,
      (text) => {
        this.reset();
        onError(text);
      },
      platform,
    );
    const codecs = this.codecs;
    this.feed = new Feed(
      {
        get codec() {
          return codecs.codec;
        },
        ready: () => codecs.ready(),
        behind: () => codecs.behind(),
        decode: (frame) => codecs.decode(frame),
        restart: (codec) => {
          this.reset();
          codecs.start(codec);
        },
      },
      this.counters,
    );
    // A new size is painted at once from the picture on screen: a phone
    // whose screen stands still sends no new one, and full screen would
    // otherwise show the small window's picture blown up.
    this.view = new ViewSize(
      canvas,
      () => {
        const shown = this.shownPicture;
        if (shown) this.pacer.repaint(() => this.painter.paint(shown, this.sizeFor));
      },
      platform,
    );
  }

  /** A frame message from the host. */
  push(message: ArrayBuffer): void {
    this.feed.push(message);
  }

  /** Drops the decoder and the pictures; the next key frame with an SPS starts anew. */
  reset(): void {
    this.codecs.reset();
    this.feed.reset();
    this.pacer.reset();
    this.shownPicture?.close();
    this.shownPicture = null;
  }

  /** Lets go of everything, the page's listeners too. */
  close(): void {
    this.reset();
    this.pacer.close();
    this.view.close();
  }

  /** The picture size and codec now shown, if any. */
  get picture(): ShownPicture | null {
    const frame = this.shownPicture;
    return frame ? { width: frame.displayWidth, height: frame.displayHeight, codec: this.codecs.codec } : null;
  }

  /** The picture now shown, at its full size, as a PNG; null when none is shown. */
  savePicture(): Promise<Blob | null> {
    return pngOf(this.shownPicture);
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

  // The size to paint at, set on the canvas; null once the picture is no longer the one to show.
  private readonly sizeFor = (frame: VideoFrame): [number, number] | null =>
    frame === this.shownPicture ? this.view.fit(frame) : null;
}
