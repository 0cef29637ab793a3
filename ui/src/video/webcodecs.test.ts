import { beforeEach, describe, expect, it, vi } from 'vitest';
import { readFrame } from './feed';
import { FakeChunk, FakeDecoder, TransferringChunk, codecs, deltaFrame, keyFrame, picture } from './test_fakes';
import { MAX_DECODE_QUEUE, MAX_LAG_MS, NO_WEBCODECS, WebCodecsDecoder, takesTransfer, type CodecPlatform } from './webcodecs';

function setUp(platform: CodecPlatform = codecs) {
  const clock = { time: 0, now: () => clock.time };
  const onPicture = vi.fn();
  const onError = vi.fn();
  const onFailure = vi.fn();
  const decoder = new WebCodecsDecoder(onPicture, onError, onFailure, { performance: clock, ...platform });
  const decode = (message: ArrayBuffer) => decoder.decode(readFrame(message)!);
  return { decoder, decode, clock, onPicture, onError, onFailure };
}

const latest = () => FakeDecoder.latest();

beforeEach(() => FakeDecoder.reset());

describe('WebCodecsDecoder', () => {
  it('configures a decoder for low latency and hands it each frame as a chunk', () => {
    const { decoder, decode } = setUp();
    expect(decoder.ready()).toBe(false);
    decoder.start('avc1.640028');
    expect(decoder.ready()).toBe(true);
    expect(decoder.codec).toBe('avc1.640028');
    expect(latest().configs).toEqual([{ codec: 'avc1.640028', optimizeForLatency: true }]);
    decode(keyFrame(undefined, 90000));
    decode(deltaFrame(180000));
    expect(latest().chunks.map((c) => [c.type, c.timestamp])).toEqual([
      ['key', 1000000],
      ['delta', 2000000],
    ]);
  });

  it.each([
    // engine, fields of the chunk's init, whether the message is still readable
    ['copies the data: the chunk gets a view on the message', FakeChunk, ['data', 'timestamp', 'type'], true],
    ['takes buffers over: it gets the message itself', TransferringChunk, ['data', 'timestamp', 'transfer', 'type'], false],
  ])('an engine that %s', (_case, Chunk, fields, readable) => {
    const { decoder, decode } = setUp({ ...codecs, EncodedVideoChunk: Chunk as unknown as typeof EncodedVideoChunk });
    decoder.start('avc1.640028');
    const received = keyFrame();
    const bytes = [...new Uint8Array(received, 5)];
    decode(received);
    const [chunk] = latest().chunks;
    expect(chunk.fields).toEqual(fields);
    expect([...chunk.data]).toEqual(bytes);
    expect(chunk.data.buffer === received).toBe(readable);
    expect(received.byteLength > 0).toBe(readable);
  });

  it('asks the engine once whether it takes buffers over', () => {
    const made = vi.fn();
    class Counted extends TransferringChunk {
      constructor(init: ConstructorParameters<typeof TransferringChunk>[0]) {
        super(init);
        made();
      }
    }
    const Chunk = Counted as unknown as typeof EncodedVideoChunk;
    expect(takesTransfer(Chunk)).toBe(true);
    expect(takesTransfer(Chunk)).toBe(true);
    expect(made).toHaveBeenCalledTimes(1);
    expect(takesTransfer(FakeChunk as unknown as typeof EncodedVideoChunk)).toBe(false);
  });

  it('copies a message whose buffer the engine will not take over', () => {
    // Takes the probe over, but refuses this message's buffer.
    class Refusing extends TransferringChunk {
      constructor(init: ConstructorParameters<typeof TransferringChunk>[0]) {
        if (init.timestamp !== 0 && init.transfer) throw new DOMException('cannot transfer', 'DataCloneError');
        super(init);
      }
    }
    const { decoder, decode, onFailure } = setUp({ ...codecs, EncodedVideoChunk: Refusing as unknown as typeof EncodedVideoChunk });
    decoder.start('avc1.640028');
    const received = keyFrame(undefined, 90);
    decode(received);
    expect(onFailure).not.toHaveBeenCalled();
    expect(latest().chunks.map((c) => c.fields)).toEqual([['data', 'timestamp', 'type']]);
    expect(received.byteLength).toBeGreaterThan(0);
  });

  it('closes the decoder it replaces and the one it lets go', () => {
    const { decoder } = setUp();
    decoder.start('avc1.640028');
    decoder.start('avc1.4d001f');
    const [first, second] = FakeDecoder.created;
    expect(first.state).toBe('closed');
    expect(second.configs).toEqual([{ codec: 'avc1.4d001f', optimizeForLatency: true }]);
    decoder.reset();
    expect(second.state).toBe('closed');
    expect(decoder.decoder).toBeNull();
    expect(decoder.codec).toBe('');
    expect(decoder.ready()).toBe(false);
  });

  it('hands on the current decoder\'s pictures and closes those of one it let go', () => {
    const { decoder, decode, onPicture } = setUp();
    decoder.start('avc1.640028');
    decode(keyFrame());
    const old = latest();
    const shown = picture();
    old.init.output(shown);
    expect(onPicture).toHaveBeenCalledWith(shown, 0);
    decoder.start('avc1.640028');
    const late = picture();
    old.init.output(late);
    expect(late.close).toHaveBeenCalled();
    expect(onPicture).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an Error', new Error('bad slice'), 'Video decoding failed: bad slice'],
    ['a plain value', 'broken', 'Video decoding failed: broken'],
  ])('reports a decode throwing %s as a failure and lets the decoder go', (_case, thrown, text) => {
    const { decoder, decode, onFailure } = setUp();
    decoder.start('avc1.640028');
    FakeDecoder.failNextDecode = thrown;
    decode(deltaFrame());
    expect(onFailure).toHaveBeenCalledWith(text);
    expect(latest().state).toBe('closed');
    expect(decoder.ready()).toBe(false);
  });

  it("reports the decoder's own error callback the same way, but not one from a decoder already replaced", () => {
    const { decoder, onFailure } = setUp();
    decoder.start('avc1.640028');
    const old = latest();
    decoder.start('avc1.640028');
    old.init.error(new DOMException('late', 'EncodingError'));
    expect(onFailure).not.toHaveBeenCalled();
    latest().init.error(new DOMException('Unsupported configuration', 'NotSupportedError'));
    expect(onFailure).toHaveBeenCalledWith('Video decoding failed: Unsupported configuration');
    expect(decoder.decoder).toBeNull();
  });

  it('reports an engine without WebCodecs on every start', () => {
    const { decoder, onError, onFailure } = setUp({});
    decoder.start('avc1.640028');
    decoder.start('avc1.640028');
    expect(onError.mock.calls).toEqual([[NO_WEBCODECS], [NO_WEBCODECS]]);
    expect(NO_WEBCODECS).toBe('This system cannot decode video in the window (WebCodecs is missing).');
    expect(onFailure).not.toHaveBeenCalled();
    expect(decoder.ready()).toBe(false);
  });

  it('never throws, even when configuring fails', () => {
    class Refusing extends FakeDecoder {
      configure() {
        throw new TypeError('Invalid codec');
      }
    }
    const { decoder, onFailure } = setUp({ ...codecs, VideoDecoder: Refusing as unknown as typeof VideoDecoder });
    expect(() => decoder.start('avc1.ffffff')).not.toThrow();
    expect(onFailure).toHaveBeenCalledWith('Video decoding failed: Invalid codec');
    expect(decoder.decoder).toBeNull();
  });
});

describe('WebCodecsDecoder falling behind', () => {
  // Started: the key frame's picture is out, one delta waits in the decoder.
  const running = () => {
    const parts = setUp();
    parts.decoder.start('avc1.640028');
    parts.decode(keyFrame());
    parts.decode(deltaFrame());
    latest().init.output(picture());
    return parts;
  };

  it.each([
    ['a long queue whose oldest chunk is recent', MAX_DECODE_QUEUE + 1, MAX_LAG_MS, false],
    ['an old chunk in a short queue', MAX_DECODE_QUEUE, MAX_LAG_MS + 1, false],
    ['an old chunk in a long queue', MAX_DECODE_QUEUE + 1, MAX_LAG_MS + 1, true],
  ])('%s: behind=%s', (_case, queued, waited, behind) => {
    const { decoder, clock } = running();
    latest().decodeQueueSize = queued;
    clock.time += waited;
    expect(decoder.behind()).toBe(behind);
  });

  it('does not count the wait for a starting decoder', () => {
    const { decoder, decode, clock } = setUp();
    decoder.start('avc1.640028');
    decode(keyFrame());
    decode(deltaFrame());
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    clock.time += MAX_LAG_MS + 1;
    expect(decoder.behind()).toBe(false);
    decode(deltaFrame());
    latest().init.output(picture());
    // The chunks that waited for the start count from its first picture.
    clock.time += MAX_LAG_MS;
    expect(decoder.behind()).toBe(false);
    clock.time += 1;
    expect(decoder.behind()).toBe(true);
  });

  it('measures the lag from the oldest chunk still without a picture', () => {
    const { decoder, decode, clock } = setUp();
    decoder.start('avc1.640028');
    decode(keyFrame());
    clock.time += MAX_LAG_MS;
    decode(deltaFrame());
    latest().init.output(picture());
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    // The key frame has its picture; the delta handed in after it is not old yet.
    clock.time += 1;
    expect(decoder.behind()).toBe(false);
  });
});
