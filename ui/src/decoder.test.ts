import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameDecoder, codecStringFromSps, type WebCodecs } from './decoder';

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

const platform = { VideoDecoder: FakeDecoder, EncodedVideoChunk: FakeChunk } as unknown as WebCodecs;

function setUp(codecs: WebCodecs = platform) {
  const ctx = { drawImage: vi.fn() };
  // Counts size writes: each one clears a real canvas.
  let size = [300, 150];
  const canvas = {
    resizes: 0,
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
  const decoder = new FrameDecoder(canvas as unknown as HTMLCanvasElement, onFrame, onError, codecs);
  return { decoder, canvas, ctx, onFrame, onError };
}

const allChunks = () => FakeDecoder.created.flatMap((d) => d.chunks);
const latest = () => FakeDecoder.created[FakeDecoder.created.length - 1];

beforeEach(() => {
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
    const { decoder, onError } = setUp({ ...platform, VideoDecoder: Refusing as unknown as typeof VideoDecoder });
    expect(() => decoder.push(keyFrame())).not.toThrow();
    expect(onError).toHaveBeenCalledWith('Video decoding failed: Invalid codec');
    expect(decoder.decoder).toBeNull();
  });
});

describe('FrameDecoder painting', () => {
  const picture = (width: number, height: number) => ({ displayWidth: width, displayHeight: height, close: vi.fn() });

  it('paints each picture, resizing the canvas only when the size changes', () => {
    const { decoder, canvas, ctx, onFrame } = setUp();
    decoder.push(keyFrame());
    const first = picture(1170, 2532);
    latest().init.output(first);
    expect([canvas.width, canvas.height]).toEqual([1170, 2532]);
    expect(ctx.drawImage).toHaveBeenCalledWith(first, 0, 0, 1170, 2532);
    expect(first.close).toHaveBeenCalled();
    expect(onFrame).toHaveBeenCalledTimes(1);
    const resized = canvas.resizes;

    latest().init.output(picture(1170, 2532));
    expect(canvas.resizes).toBe(resized);

    latest().init.output(picture(2532, 1170));
    expect([canvas.width, canvas.height]).toEqual([2532, 1170]);
    expect(canvas.resizes).toBeGreaterThan(resized);
    expect(onFrame).toHaveBeenCalledTimes(3);
  });

  it('never paints a picture from a decoder that has been reset', () => {
    const { decoder, ctx, onFrame } = setUp();
    decoder.push(keyFrame());
    const old = latest();
    decoder.reset();
    const late = picture(640, 480);
    old.init.output(late);
    expect(ctx.drawImage).not.toHaveBeenCalled();
    expect(onFrame).not.toHaveBeenCalled();
    expect(late.close).toHaveBeenCalled();
  });
});
