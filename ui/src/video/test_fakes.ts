// Stand-ins for the engine in the video tests (jsdom has no WebCodecs, no
// display refresh and no layout), and the host's frame messages.
import { vi } from 'vitest';

export const START = [0, 0, 0, 1];
export const SPS_HIGH_40 = [...START, 0x67, 0x64, 0x00, 0x28, 0xac, 0xd9];
export const SPS_MAIN_31 = [...START, 0x67, 0x4d, 0x00, 0x1f, 0x95, 0xa8];
export const PPS = [...START, 0x68, 0xee, 0x3c, 0x80];
export const IDR = [...START, 0x65, 0x88, 0x84, 0x00];
export const SLICE = [...START, 0x41, 0x9a, 0x02, 0x00];

/** A frame message: flags byte, big-endian RTP timestamp, access unit. */
export function message(flags: number, rtp: number, payload: number[]): ArrayBuffer {
  const bytes = new Uint8Array(5 + payload.length);
  bytes[0] = flags;
  new DataView(bytes.buffer).setUint32(1, rtp, false);
  bytes.set(payload, 5);
  return bytes.buffer;
}

export const keyFrame = (sps = SPS_HIGH_40, rtp = 0) => message(1, rtp, [...sps, ...PPS, ...IDR]);
export const deltaFrame = (rtp = 0) => message(0, rtp, SLICE);

/** An EncodedVideoChunk that keeps what it was given, as an engine without `transfer` (it copies). */
export class FakeChunk {
  type: string;
  timestamp: number;
  data: Uint8Array;
  fields: string[];
  constructor(init: { type: string; timestamp: number; data: Uint8Array | ArrayBuffer }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.data = init.data instanceof Uint8Array ? init.data : new Uint8Array(init.data);
    this.fields = Object.keys(init).sort();
  }
}

/** As an engine that takes the buffers in `transfer` over: it detaches them. */
export class TransferringChunk extends FakeChunk {
  constructor(init: { type: string; timestamp: number; data: Uint8Array | ArrayBuffer; transfer?: ArrayBuffer[] }) {
    super(init);
    const view = init.data instanceof Uint8Array ? init.data : new Uint8Array(init.data);
    const owned = view.slice();
    for (const buffer of init.transfer ?? []) structuredClone(buffer, { transfer: [buffer] });
    this.data = owned;
  }
}

interface DecoderInit {
  output: (frame: unknown) => void;
  error: (error: unknown) => void;
}

export class FakeDecoder {
  static created: FakeDecoder[] = [];
  static failNextDecode: unknown = undefined;
  state = 'unconfigured';
  decodeQueueSize = 0;
  configs: unknown[] = [];
  chunks: FakeChunk[] = [];
  constructor(readonly init: DecoderInit) {
    FakeDecoder.created.push(this);
  }
  configure(config: unknown) {
    this.configs.push(config);
    this.state = 'configured';
  }
  decode(chunk: FakeChunk) {
    if (FakeDecoder.failNextDecode !== undefined) {
      const reason = FakeDecoder.failNextDecode;
      FakeDecoder.failNextDecode = undefined;
      throw reason;
    }
    this.chunks.push(chunk);
  }
  close() {
    this.state = 'closed';
  }
  static reset() {
    FakeDecoder.created = [];
    FakeDecoder.failNextDecode = undefined;
  }
  static latest(): FakeDecoder {
    return FakeDecoder.created[FakeDecoder.created.length - 1];
  }
  static allChunks(): FakeChunk[] {
    return FakeDecoder.created.flatMap((d) => d.chunks);
  }
}

export const codecs = {
  VideoDecoder: FakeDecoder as unknown as typeof VideoDecoder,
  EncodedVideoChunk: FakeChunk as unknown as typeof EncodedVideoChunk,
};

/** Stands in for the display: refresh() runs what asked for the next one. */
export class FakeDisplay {
  callbacks: FrameRequestCallback[] = [];
  requestAnimationFrame = (callback: FrameRequestCallback) => this.callbacks.push(callback);
  refresh() {
    const due = this.callbacks;
    this.callbacks = [];
    due.forEach((callback) => callback(0));
  }
}

/** A document whose visibility the test sets. */
export class FakeDocument extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';
  show(visible: boolean) {
    this.visibilityState = visible ? 'visible' : 'hidden';
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

export class FakeResizeObserver {
  static last: FakeResizeObserver | null = null;
  observed: unknown[] = [];
  disconnected = false;
  constructor(readonly callback: (entries: { contentRect: { width: number; height: number } }[]) => void) {
    FakeResizeObserver.last = this;
  }
  observe(target: unknown) {
    this.observed.push(target);
  }
  disconnect() {
    this.disconnected = true;
  }
  resize(width: number, height: number) {
    this.callback([{ contentRect: { width, height } }]);
  }
}

/** A decoded picture of the given size, as drawImage takes it. */
export const picture = (width = 1920, height = 1080) => ({
  displayWidth: width,
  displayHeight: height,
  close: vi.fn(),
  clone: vi.fn(),
});

/** A canvas that counts size writes: each one clears a real canvas. */
export function fakeCanvas(ctx: object) {
  let size = [300, 150];
  const canvas = {
    resizes: 0,
    dataset: {} as Record<string, string>,
    clientWidth: 0,
    clientHeight: 0,
    getContext: vi.fn(() => ctx),
    get width() {
      return size[0];
    },
    set width(value: number) {
      size = [value, size[1]];
      canvas.resizes++;
    },
    get height() {
      return size[1];
    },
    set height(value: number) {
      size = [size[0], value];
      canvas.resizes++;
    },
  };
  return canvas;
}
