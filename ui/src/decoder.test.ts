import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameDecoder, MAX_DECODE_QUEUE, MAX_LAG_MS, codecStringFromSps, type Platform } from './decoder';
import { PaintChoice, TRIAL_PAINTS } from './paint_choice';

const START = [0, 0, 0, 1];
const SPS_HIGH_40 = [...START, 0x67, 0x64, 0x00, 0x28, 0xac, 0xd9];
const SPS_MAIN_31 = [...START, 0x67, 0x4d, 0x00, 0x1f, 0x95, 0xa8];
const PPS = [...START, 0x68, 0xee, 0x3c, 0x80];
const IDR = [...START, 0x65, 0x88, 0x84, 0x00];
const SLICE = [...START, 0x41, 0x9a, 0x02, 0x00];

/** A frame message: flags byte, big-endian RTP timestamp, access unit. */
function message(flags: number, rtp: number, payload: number[]): ArrayBuffer {
  const bytes = new Uint8Array(5 + payload.length);
  bytes[0] = flags;
  new DataView(bytes.buffer).setUint32(1, rtp, false);
  bytes.set(payload, 5);
  return bytes.buffer;
}

const keyFrame = (sps = SPS_HIGH_40, rtp = 0) => message(1, rtp, [...sps, ...PPS, ...IDR]);
const deltaFrame = (rtp = 0) => message(0, rtp, SLICE);

class FakeChunk {
  type: string;
  timestamp: number;
  data: Uint8Array;
  fields: string[];
  constructor(init: { type: string; timestamp: number; data: Uint8Array }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.data = init.data;
    this.fields = Object.keys(init).sort();
  }
}

interface DecoderInit {
  output: (frame: unknown) => void;
  error: (error: unknown) => void;
}

class FakeDecoder {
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
}

const codecs = { VideoDecoder: FakeDecoder, EncodedVideoChunk: FakeChunk } as unknown as Platform;

/** Stands in for the display: refresh() runs what asked for the next one. */
class FakeDisplay {
  callbacks: FrameRequestCallback[] = [];
  requestAnimationFrame = (callback: FrameRequestCallback) => this.callbacks.push(callback);
  refresh() {
    const due = this.callbacks;
    this.callbacks = [];
    due.forEach((callback) => callback(0));
  }
}

class FakeResizeObserver {
  static last: FakeResizeObserver | null = null;
  observed: unknown[] = [];
  constructor(readonly callback: (entries: { contentRect: { width: number; height: number } }[]) => void) {
    FakeResizeObserver.last = this;
  }
  observe(target: unknown) {
    this.observed.push(target);
  }
  resize(width: number, height: number) {
    this.callback([{ contentRect: { width, height } }]);
  }
}

function setUp(platform: Platform = codecs, devicePixelRatio = 1) {
  const display = new FakeDisplay();
  const clock = { time: 0, now: () => clock.time };
  const ctx = { drawImage: vi.fn() };
  // Counts size writes: each one clears a real canvas.
  let size = [300, 150];
  const canvas = {
    resizes: 0,
    dataset: {} as Record<string, string>,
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
  const onFrame = vi.fn();
  const onError = vi.fn();
  const decoder = new FrameDecoder(canvas as unknown as HTMLCanvasElement, onFrame, onError, {
    requestAnimationFrame: display.requestAnimationFrame,
    ResizeObserver: FakeResizeObserver as unknown as typeof ResizeObserver,
    devicePixelRatio,
    performance: clock,
    ...platform,
  });
  return { decoder, canvas, ctx, onFrame, onError, display, clock };
}

const allChunks = () => FakeDecoder.created.flatMap((d) => d.chunks);
const latest = () => FakeDecoder.created[FakeDecoder.created.length - 1];

beforeEach(() => {
  FakeResizeObserver.last = null;
  FakeDecoder.created = [];
  FakeDecoder.failNextDecode = undefined;
});

describe('codecStringFromSps', () => {
  it.each([
    ['SPS after a four-byte start code', [...SPS_HIGH_40, ...PPS], 'avc1.640028'],
    ['SPS after a three-byte start code', [0, 0, 1, 0x67, 0x4d, 0x40, 0x1f, 0x00], 'avc1.4d401f'],
    ['nal_ref_idc bits are ignored', [...START, 0x27, 0x42, 0xc0, 0x1e, 0x00], 'avc1.42c01e'],
    ['SPS after other NAL units', [...PPS, ...IDR, ...SPS_MAIN_31], 'avc1.4d001f'],
    ['first SPS wins', [...SPS_MAIN_31, ...SPS_HIGH_40], 'avc1.4d001f'],
    ['SPS at the very end with nothing after level_idc', [...IDR, 0, 0, 1, 0x67, 0x64, 0x00, 0x28], undefined],
    ['no SPS at all', [...PPS, ...IDR], undefined],
    ['empty payload', [], undefined],
  ])('%s', (_case, bytes, expected) => {
    expect(codecStringFromSps(new Uint8Array(bytes))).toBe(expected);
  });
});

describe('FrameDecoder.push', () => {
  it('ignores messages of five bytes or fewer and processes six bytes', () => {
    const { decoder } = setUp();
    decoder.push(keyFrame());
    decoder.push(new Uint8Array([0, 0, 0, 0, 0]).buffer);
    expect(allChunks()).toHaveLength(1);
    decoder.push(new Uint8Array([0, 0, 0, 0, 7, 0x41]).buffer);
    expect(allChunks()).toHaveLength(2);
    expect([...allChunks()[1].data]).toEqual([0x41]);
  });

  it.each([
    [1, 'key'],
    [3, 'key'],
    [0, 'delta'],
    [2, 'delta'],
  ])('reads flags byte %i as a %s chunk', (flags, type) => {
    const { decoder } = setUp();
    decoder.push(keyFrame());
    decoder.push(message(flags, 0, [...SPS_HIGH_40, ...IDR]));
    expect(allChunks()[1].type).toBe(type);
  });

  it.each([
    [90000, 1000000],
    [1, 11],
    [0, 0],
    [16909060, 187878444],
    [4294967295, 47721858833],
  ])('converts RTP timestamp %i to %i µs', (rtp, micros) => {
    const { decoder } = setUp();
    decoder.push(keyFrame(SPS_HIGH_40, rtp));
    expect(allChunks()[0].timestamp).toBe(micros);
    expect(allChunks()[0].fields).toEqual(['data', 'timestamp', 'type']);
  });

  it('decodes every message of a stream whose RTP timestamp never changes', () => {
    // UxPlay 1.73 stamps a whole stream with one timestamp; the host parts frames by the marker bit.
    const { decoder } = setUp();
    const rtp = 801821819;
    decoder.push(keyFrame(SPS_HIGH_40, rtp));
    for (let i = 0; i < 3; i++) decoder.push(deltaFrame(rtp));
    decoder.push(keyFrame(SPS_HIGH_40, rtp));
    expect(FakeDecoder.created).toHaveLength(1);
    expect(allChunks().map((c) => c.type)).toEqual(['key', 'delta', 'delta', 'delta', 'key']);
  });

  it('configures from the first key frame with an SPS and decodes that same message', () => {
    const { decoder } = setUp();
    decoder.push(keyFrame());
    expect(FakeDecoder.created).toHaveLength(1);
    expect(latest().configs).toEqual([{ codec: 'avc1.640028', optimizeForLatency: true }]);
    expect(decoder.codec).toBe('avc1.640028');
    expect(latest().chunks.map((c) => c.type)).toEqual(['key']);
  });

  it('passes the payload as a view on the received message, without a copy', () => {
    const { decoder } = setUp();
    const received = keyFrame();
    decoder.push(received);
    const { data } = allChunks()[0];
    expect(data.buffer).toBe(received);
    expect(data.byteOffset).toBe(5);
    expect(data.byteLength).toBe(received.byteLength - 5);
  });

  it('drops deltas and SPS-less key frames until a key frame with an SPS', () => {
    const { decoder } = setUp();
    decoder.push(deltaFrame());
    decoder.push(message(1, 0, IDR));
    expect(FakeDecoder.created).toHaveLength(0);
    decoder.push(keyFrame());
    decoder.push(deltaFrame());
    expect(allChunks().map((c) => c.type)).toEqual(['key', 'delta']);
  });

  it('keeps the decoder for a later key frame with the same codec string', () => {
    const { decoder } = setUp();
    decoder.push(keyFrame());
    decoder.push(keyFrame());
    expect(FakeDecoder.created).toHaveLength(1);
    expect(latest().configs).toHaveLength(1);
    expect(latest().chunks).toHaveLength(2);
  });

  it('replaces the decoder before decoding a key frame with another profile', () => {
    const { decoder } = setUp();
    decoder.push(keyFrame(SPS_HIGH_40));
    decoder.push(keyFrame(SPS_MAIN_31));
    const [first, second] = FakeDecoder.created;
    expect(first.state).toBe('closed');
    expect(first.chunks).toHaveLength(1);
    expect(second.configs).toEqual([{ codec: 'avc1.4d001f', optimizeForLatency: true }]);
    expect(second.chunks.map((c) => c.type)).toEqual(['key']);
    expect(decoder.codec).toBe('avc1.4d001f');
  });

  it('configures anew after a reset, even with the same codec string', () => {
    const { decoder } = setUp();
    decoder.push(keyFrame());
    decoder.reset();
    expect(FakeDecoder.created[0].state).toBe('closed');
    expect(decoder.decoder).toBeNull();
    expect(decoder.codec).toBe('');
    decoder.push(deltaFrame());
    decoder.push(keyFrame());
    expect(FakeDecoder.created).toHaveLength(2);
    expect(latest().chunks.map((c) => c.type)).toEqual(['key']);
  });

  it.each([
    ['an Error', new Error('bad slice'), 'Video decoding failed: bad slice'],
    ['a plain value', 'broken', 'Video decoding failed: broken'],
  ])('reports a decode throwing %s and recovers at the next key frame with an SPS', (_case, thrown, text) => {
    const { decoder, onError } = setUp();
    decoder.push(keyFrame());
    FakeDecoder.failNextDecode = thrown;
    decoder.push(deltaFrame());
    expect(onError).toHaveBeenCalledWith(text);
    expect(FakeDecoder.created[0].state).toBe('closed');
    decoder.push(deltaFrame());
    decoder.push(message(1, 0, IDR));
    expect(FakeDecoder.created).toHaveLength(1);
    decoder.push(keyFrame());
    expect(FakeDecoder.created).toHaveLength(2);
    expect(latest().chunks.map((c) => c.type)).toEqual(['key']);
  });

  it("reports the decoder's own error callback through the same path", () => {
    const { decoder, onError } = setUp();
    decoder.push(keyFrame());
    latest().init.error(new DOMException('Unsupported configuration', 'NotSupportedError'));
    expect(onError).toHaveBeenCalledWith('Video decoding failed: Unsupported configuration');
    expect(decoder.decoder).toBeNull();
  });

  it('reports a platform without WebCodecs on every key frame with an SPS', () => {
    const { decoder, onError } = setUp({});
    decoder.push(keyFrame());
    decoder.push(deltaFrame());
    decoder.push(keyFrame());
    expect(onError.mock.calls).toEqual([
      ['This system cannot decode video in the window (WebCodecs is missing).'],
      ['This system cannot decode video in the window (WebCodecs is missing).'],
    ]);
  });

  it('never throws, even when configuring fails', () => {
    class Refusing extends FakeDecoder {
      configure() {
        throw new TypeError('Invalid codec');
      }
    }
    const { decoder, onError } = setUp({ ...codecs, VideoDecoder: Refusing as unknown as typeof VideoDecoder });
    expect(() => decoder.push(keyFrame())).not.toThrow();
    expect(onError).toHaveBeenCalledWith('Video decoding failed: Invalid codec');
    expect(decoder.decoder).toBeNull();
  });
});

describe('FrameDecoder presentation', () => {
  const picture = (width = 1920, height = 1080) => ({ displayWidth: width, displayHeight: height, close: vi.fn() });
  const started = (devicePixelRatio = 1) => {
    const parts = setUp(codecs, devicePixelRatio);
    parts.decoder.push(keyFrame());
    return parts;
  };

  it('paints the first picture of each decoder at once, switching the view to live', () => {
    const { decoder, ctx, onFrame } = started();
    const first = picture();
    latest().init.output(first);
    expect(ctx.drawImage).toHaveBeenCalledWith(first, 0, 0, 1920, 1080);
    expect(onFrame).toHaveBeenCalledTimes(1);

    decoder.reset();
    expect(first.close).toHaveBeenCalled();
    decoder.push(keyFrame());
    const again = picture();
    latest().init.output(again);
    expect(ctx.drawImage).toHaveBeenLastCalledWith(again, 0, 0, 1920, 1080);
    expect(onFrame).toHaveBeenCalledTimes(2);
  });

  it('paints only the newest picture once per refresh and closes the ones it replaced', () => {
    const { decoder, ctx, onFrame, display } = started();
    const [first, skipped, newest, later] = [picture(), picture(), picture(), picture()];
    latest().init.output(first);
    latest().init.output(skipped);
    latest().init.output(newest);
    expect(display.callbacks).toHaveLength(1);
    expect(skipped.close).toHaveBeenCalled();
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);

    display.refresh();
    expect(ctx.drawImage.mock.calls.map(([frame]) => frame)).toEqual([first, newest]);
    expect(onFrame).toHaveBeenCalledTimes(2);
    // The picture on the canvas is kept (for saving) until the next one.
    expect(first.close).toHaveBeenCalled();
    expect(newest.close).not.toHaveBeenCalled();

    // A refresh with nothing new asks for no more; the next picture goes at once.
    display.refresh();
    expect(display.callbacks).toHaveLength(0);
    expect(ctx.drawImage).toHaveBeenCalledTimes(2);
    latest().init.output(later);
    expect(ctx.drawImage).toHaveBeenLastCalledWith(later, 0, 0, 1920, 1080);
    expect(display.callbacks).toHaveLength(1);
    expect(newest.close).toHaveBeenCalled();
    expect(decoder.counters).toMatchObject({ shown: 3, replaced: 1 });
  });

  it('closes pictures of a decoder that has been reset, painted or not', () => {
    const { decoder, ctx, onFrame, display } = started();
    const old = latest();
    const [shown, waiting, late] = [picture(), picture(), picture()];
    old.init.output(shown);
    old.init.output(waiting);
    decoder.reset();
    old.init.output(late);
    display.refresh();
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);
    expect(onFrame).toHaveBeenCalledTimes(1);
    for (const frame of [shown, waiting, late]) expect(frame.close).toHaveBeenCalled();
  });

  it.each([
    // box (CSS px), devicePixelRatio, picture, backing store
    ['a hidden canvas gets the picture size', [0, 0], 1, [1920, 1080], [1920, 1080]],
    ['a smaller box scales down', [640, 480], 1, [1920, 1080], [640, 360]],
    ['device pixels count', [640, 480], 2, [1920, 1080], [1280, 720]],
    ['never larger than the picture', [1100, 720], 2, [320, 240], [320, 240]],
    ['a portrait picture fits the height', [800, 600], 1, [1170, 2532], [277, 600]],
  ])('sizes the canvas to its shown size: %s', (_case, [boxWidth, boxHeight], ratio, [width, height], backing) => {
    const { canvas, ctx } = started(ratio);
    FakeResizeObserver.last!.resize(boxWidth, boxHeight);
    const first = picture(width, height);
    latest().init.output(first);
    expect([canvas.width, canvas.height]).toEqual(backing);
    expect(ctx.drawImage).toHaveBeenCalledWith(first, 0, 0, ...backing);
    expect(canvas.dataset).toEqual({ pictureWidth: String(width), pictureHeight: String(height) });
  });

  it('paints the picture on screen anew at a new size at once, and resizes only on a change', () => {
    const { canvas, ctx, display } = started();
    expect(FakeResizeObserver.last!.observed).toEqual([canvas]);
    const shown = picture();
    latest().init.output(shown);
    const resized = canvas.resizes;
    const next = picture();
    latest().init.output(next);
    display.refresh();
    expect(canvas.resizes).toBe(resized);

    // A phone whose screen stands still sends nothing new: the kept picture is painted again.
    FakeResizeObserver.last!.resize(960, 1080);
    expect([canvas.width, canvas.height]).toEqual([960, 540]);
    expect(ctx.drawImage).toHaveBeenLastCalledWith(next, 0, 0, 960, 540);
    expect(next.close).not.toHaveBeenCalled();
    const later = picture();
    latest().init.output(later);
    display.refresh();
    expect(ctx.drawImage).toHaveBeenLastCalledWith(later, 0, 0, 960, 540);
    expect(next.close).toHaveBeenCalled();
  });
});

describe('FrameDecoder falling behind', () => {
  const types = () => latest().chunks.map((c) => c.type);
  const picture = () => ({ displayWidth: 640, displayHeight: 480, close: vi.fn() });
  // Started: the key frame's picture is out, one delta waits in the decoder.
  const running = () => {
    const parts = setUp();
    parts.decoder.push(keyFrame());
    parts.decoder.push(deltaFrame());
    latest().init.output(picture());
    return parts;
  };

  it.each([
    ['a long queue whose oldest chunk is recent', MAX_DECODE_QUEUE + 1, MAX_LAG_MS, ['key', 'delta', 'delta']],
    ['an old chunk in a short queue', MAX_DECODE_QUEUE, MAX_LAG_MS + 1, ['key', 'delta', 'delta']],
    ['an old chunk in a long queue', MAX_DECODE_QUEUE + 1, MAX_LAG_MS + 1, ['key', 'delta']],
  ])('%s: chunks decoded %j', (_case, queued, waited, expected) => {
    const { decoder, clock } = running();
    latest().decodeQueueSize = queued;
    clock.time += waited;
    decoder.push(deltaFrame());
    expect(types()).toEqual(expected);
  });

  it('drops deltas once behind until the next key frame, then decodes from it', () => {
    const { decoder, clock } = running();
    clock.time += MAX_LAG_MS + 1;
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    decoder.push(deltaFrame());
    // Caught up or not, a delta after a dropped one cannot be decoded.
    latest().decodeQueueSize = 0;
    decoder.push(deltaFrame());
    expect(types()).toEqual(['key', 'delta']);
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 5;
    decoder.push(keyFrame());
    latest().decodeQueueSize = 0;
    decoder.push(deltaFrame());
    expect(types()).toEqual(['key', 'delta', 'key', 'delta']);
    expect(FakeDecoder.created).toHaveLength(1);
  });

  it('does not count the wait for a starting decoder', () => {
    const { decoder, clock } = setUp();
    decoder.push(keyFrame());
    decoder.push(deltaFrame());
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    clock.time += MAX_LAG_MS + 1;
    decoder.push(deltaFrame());
    latest().init.output(picture());
    clock.time += MAX_LAG_MS;
    decoder.push(deltaFrame());
    expect(types()).toEqual(['key', 'delta', 'delta', 'delta']);
    clock.time += 1;
    decoder.push(deltaFrame());
    expect(types()).toHaveLength(4);
  });

  it('measures the lag from the oldest chunk still without a picture', () => {
    const { decoder, clock } = setUp();
    decoder.push(keyFrame());
    clock.time += MAX_LAG_MS;
    decoder.push(deltaFrame());
    latest().init.output(picture());
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    // The key frame has its picture; the delta handed in after it is not old yet.
    clock.time += 1;
    decoder.push(deltaFrame());
    expect(types()).toEqual(['key', 'delta', 'delta']);
  });
});

describe('FrameDecoder statistics', () => {
  const picture = () => ({ displayWidth: 1170, displayHeight: 2532, close: vi.fn(), clone: vi.fn() });

  it('counts what came in, what was shown, replaced or skipped, and notes delays only while asked', () => {
    const { decoder, clock, display } = setUp();
    const key = keyFrame();
    decoder.push(key);
    decoder.push(deltaFrame());
    decoder.push(deltaFrame());
    clock.time = 10;
    latest().init.output(picture()); // the first one: painted at once, 10 ms after it came
    expect(decoder.takeDelays()).toEqual([]);

    decoder.noteDelays(true);
    clock.time = 30;
    latest().init.output(picture()); // waits for the refresh…
    latest().init.output(picture()); // …and replaces the one before
    clock.time = 36;
    display.refresh();
    // The second delta came in during the decoder's start, which counts
    // as ending with the first picture (at 10); it was painted at 36.
    expect(decoder.takeDelays()).toEqual([26]);
    expect(decoder.takeDelays()).toEqual([]);

    // Behind: deltas up to the next key frame are left out and counted.
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    decoder.push(deltaFrame());
    clock.time += MAX_LAG_MS + 1;
    decoder.push(deltaFrame());
    decoder.push(deltaFrame());
    expect(decoder.counters).toEqual({
      received: 6,
      receivedBytes: key.byteLength - 5 + 5 * (deltaFrame().byteLength - 5),
      shown: 2,
      replaced: 1,
      skipped: 2,
    });
    expect(decoder.picture).toEqual({ width: 1170, height: 2532, codec: 'avc1.640028' });

    decoder.noteDelays(false);
    latest().init.output(picture());
    display.refresh();
    expect(decoder.takeDelays()).toEqual([]);
    decoder.reset();
    expect(decoder.picture).toBeNull();
  });
});

describe('FrameDecoder presentation through its own converter', () => {
  // As the engine's: (width, height), or (pixels, width, height).
  class FakeImageData {
    data: Uint8ClampedArray;
    width: number;
    height: number;
    constructor(first: number | Uint8ClampedArray, second: number, third?: number) {
      [this.width, this.height] = typeof first === 'number' ? [first, second] : [second, third!];
      this.data = typeof first === 'number' ? new Uint8ClampedArray(first * second * 4) : first;
    }
  }

  /** A 4x2 I420 picture, mid grey, whose copy finishes when the test says so. */
  function yuvPicture(refuse = false) {
    const copies: { finish: () => void }[] = [];
    const frame = {
      format: 'I420' as string | null,
      displayWidth: 4,
      displayHeight: 2,
      visibleRect: { width: 4, height: 2 },
      colorSpace: { matrix: 'bt709', fullRange: true },
      allocationSize: () => 12,
      copyTo: vi.fn(
        (dest: Uint8Array) =>
          new Promise((resolve, reject) => {
            copies.push({
              finish: () => {
                if (refuse) return reject(new DOMException('not readable', 'NotSupportedError'));
                dest.fill(128, 0, 12);
                resolve([
                  { offset: 0, stride: 4 },
                  { offset: 8, stride: 2 },
                  { offset: 10, stride: 2 },
                ]);
              },
            });
          }),
      ),
      close: vi.fn(() => {
        frame.format = null;
      }),
    };
    return { frame, finish: async () => {
      copies.shift()!.finish();
      // The paint's own continuation, then the decoder's.
      for (let i = 0; i < 5; i++) await Promise.resolve();
    } };
  }

  const alwaysConvert = { next: () => 'convert' as const, noteTime() {} };

  function withPutImageData(webAssembly = false, paintChoice: Platform['paintChoice'] = alwaysConvert, clock = { now: () => 0 }) {
    const display = new FakeDisplay();
    const put = vi.fn();
    const ctx = { drawImage: vi.fn(), putImageData: put };
    const canvas = { dataset: {} as Record<string, string>, width: 300, height: 150, getContext: () => ctx, clientWidth: 0, clientHeight: 0 };
    const onFrame = vi.fn();
    const decoder = new FrameDecoder(canvas as unknown as HTMLCanvasElement, onFrame, vi.fn(), {
      ...codecs,
      requestAnimationFrame: display.requestAnimationFrame,
      ImageData: FakeImageData as unknown as typeof ImageData,
      ResizeObserver: FakeResizeObserver as unknown as typeof ResizeObserver,
      performance: clock,
      paintChoice,
      ...(webAssembly ? { WebAssembly } : {}),
    });
    decoder.push(keyFrame());
    return { decoder, ctx, put, onFrame, display, canvas };
  }

  it.each([
    ['in JavaScript', false],
    ['in WebAssembly', true],
  ])('copies the picture out, converts it %s and puts it in; it counts as shown once it is there', async (_how, webAssembly) => {
    const { put, ctx, onFrame, decoder } = withPutImageData(webAssembly);
    const { frame, finish } = yuvPicture();
    latest().init.output(frame);
    expect(onFrame).not.toHaveBeenCalled();
    await finish();
    expect(ctx.drawImage).not.toHaveBeenCalled();
    expect(put).toHaveBeenCalledTimes(1);
    const [image] = put.mock.calls[0] as [FakeImageData];
    expect([image.width, image.height]).toEqual([4, 2]);
    expect([...image.data.subarray(0, 4)]).toEqual([128, 128, 128, 255]);
    expect(onFrame).toHaveBeenCalledTimes(1);
    expect(decoder.counters.shown).toBe(1);
  });

  it('paints one picture at a time: the newest that came during a copy goes next', async () => {
    const { put, display, decoder } = withPutImageData();
    const [first, second, third] = [yuvPicture(), yuvPicture(), yuvPicture()];
    latest().init.output(first.frame);
    latest().init.output(second.frame);
    latest().init.output(third.frame);
    expect(second.frame.close).toHaveBeenCalled();
    expect(third.frame.copyTo).not.toHaveBeenCalled();
    await first.finish();
    // Painted within this refresh: the newest waits for the next one.
    expect(third.frame.copyTo).not.toHaveBeenCalled();
    display.refresh();
    await third.finish();
    expect(put).toHaveBeenCalledTimes(2);
    expect(first.frame.close).toHaveBeenCalled();
    expect(decoder.counters).toMatchObject({ shown: 2, replaced: 1 });
  });

  it('paints nothing for a picture whose decoder was reset during its copy', async () => {
    const { put, onFrame, decoder } = withPutImageData();
    const { frame, finish } = yuvPicture();
    latest().init.output(frame);
    decoder.reset();
    expect(frame.close).toHaveBeenCalled();
    await finish();
    expect(put).not.toHaveBeenCalled();
    expect(onFrame).not.toHaveBeenCalled();
  });

  it('falls back to drawImage for good when the engine will not copy a picture out', async () => {
    const { put, ctx, onFrame } = withPutImageData();
    const refused = yuvPicture(true);
    latest().init.output(refused.frame);
    await refused.finish();
    expect(ctx.drawImage).toHaveBeenCalledWith(refused.frame, 0, 0, 4, 2);
    expect(onFrame).toHaveBeenCalledTimes(1);
    const next = yuvPicture();
    latest().init.output(next.frame);
    expect(next.frame.copyTo).not.toHaveBeenCalled();
    expect(put).not.toHaveBeenCalled();
  });

  it('paints other formats with drawImage', () => {
    const { put, ctx } = withPutImageData();
    const { frame } = yuvPicture();
    frame.format = 'RGBA';
    latest().init.output(frame);
    expect(ctx.drawImage).toHaveBeenCalledWith(frame, 0, 0, 4, 2);
    expect(put).not.toHaveBeenCalled();
  });

  it.each([
    ['drawImage is slow: the converter is kept', 12, 'putImageData'],
    ['drawImage is quick: drawImage is kept', 1, 'drawImage'],
  ] as const)('times both ways on the first pictures and keeps the faster: %s', async (_case, drawCost, kept) => {
    const clock = { time: 0, now: () => clock.time };
    const { put, ctx, display } = withPutImageData(false, new PaintChoice(), clock);
    ctx.drawImage.mockImplementation(() => (clock.time += drawCost));
    put.mockImplementation(() => (clock.time += 3));
    for (let i = 0; i < 2 * TRIAL_PAINTS + 3; i++) {
      const { frame, finish } = yuvPicture();
      latest().init.output(frame);
      if (frame.copyTo.mock.calls.length) await finish();
      display.refresh();
    }
    expect(put).toHaveBeenCalledTimes(TRIAL_PAINTS + (kept === 'putImageData' ? 3 : 0));
    expect(ctx.drawImage).toHaveBeenCalledTimes(TRIAL_PAINTS + (kept === 'drawImage' ? 3 : 0));
  });

  it('a resize repaints the picture on screen one paint at a time: a newer picture waits for it', async () => {
    const { put, display } = withPutImageData();
    const shown = yuvPicture();
    latest().init.output(shown.frame);
    await shown.finish();
    display.refresh();
    FakeResizeObserver.last!.resize(2, 1);
    expect(shown.frame.copyTo).toHaveBeenCalledTimes(2);
    const newer = yuvPicture();
    latest().init.output(newer.frame);
    expect(newer.frame.copyTo).not.toHaveBeenCalled();
    await shown.finish();
    const [image] = put.mock.calls[1] as [FakeImageData];
    expect([image.width, image.height]).toEqual([2, 1]);
    expect(newer.frame.copyTo).toHaveBeenCalledTimes(1);
    await newer.finish();
    expect(put).toHaveBeenCalledTimes(3);
  });
});
