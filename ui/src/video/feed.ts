// The host's frame messages into decoder input: byte 0 flags (0x01 = key
// frame), bytes 1..4 the RTP timestamp (u32 big-endian, 90 kHz), then one
// H.264 access unit in Annex B form. The feed starts a decoder at the first
// key frame that carries an SPS (and anew when the SPS names another
// codec), and after a frame is left out it skips to the next key frame:
// a delta needs every frame before it.

import type { Counters } from './counters';

export const HEADER_SIZE = 5;
export const KEY_FLAG = 0x01;

export interface FrameMessage {
  key: boolean;
  /** Microseconds, from the 90 kHz RTP timestamp. */
  timestamp: number;
  /** The access unit: a view on the received message, never a copy. */
  data: Uint8Array;
}

/** The frame in a message, or null when it has no payload. */
export function readFrame(message: ArrayBuffer): FrameMessage | null {
  if (message.byteLength <= HEADER_SIZE) return null;
  const view = new DataView(message);
  const rtp = view.getUint32(1, false);
  return {
    key: (view.getUint8(0) & KEY_FLAG) !== 0,
    // 90 kHz ticks to microseconds; x/9 never lands on a tie.
    timestamp: Math.round((rtp * 1000) / 90),
    data: new Uint8Array(message, HEADER_SIZE),
  };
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

/** What the feed hands frames to: the WebCodecs decoder, and the view around it. */
export interface FeedTarget {
  /** The codec the running decoder was configured for; '' without one. */
  readonly codec: string;
  /** A decoder is configured and takes frames. */
  ready(): boolean;
  /** Replaces whatever was decoding with a decoder for `codec`. */
  restart(codec: string): void;
  /** The decoder has fallen behind the stream. */
  behind(): boolean;
  decode(frame: FrameMessage): void;
}

export class Feed {
  // Behind: deltas are dropped until the next key frame.
  private skipping = false;

  constructor(
    private readonly target: FeedTarget,
    private readonly counters: Counters,
  ) {}

  push(message: ArrayBuffer): void {
    const frame = readFrame(message);
    if (!frame) return;
    this.counters.totals.received += 1;
    this.counters.totals.receivedBytes += frame.data.byteLength;

    if (frame.key) {
      const codec = codecStringFromSps(frame.data);
      if (codec !== undefined && (codec !== this.target.codec || !this.target.ready())) this.target.restart(codec);
    }
    if (!this.target.ready()) return;

    // A decoder that falls behind would show an ever older picture. Feeding
    // it less is the only way back: a delta needs every frame before it, so
    // the rest up to the next key frame is dropped, and the picture stands
    // still until then. A phone sends key frames only now and then, so that
    // can take seconds; it is still better than a delay that never shrinks,
    // and the queue only grows when this machine cannot decode the stream
    // in real time. The other lever is the relay: a page that reads slowly
    // holds back the connection, and TCP slows the sender.
    if (this.skipping) {
      if (!frame.key) {
        this.counters.totals.skipped += 1;
        return;
      }
      this.skipping = false;
    } else if (!frame.key && this.target.behind()) {
      this.skipping = true;
      this.counters.totals.skipped += 1;
      return;
    }
    this.target.decode(frame);
  }

  /** Forgets a skip under way: the next decoder starts at a key frame anyway. */
  reset(): void {
    this.skipping = false;
  }
}
