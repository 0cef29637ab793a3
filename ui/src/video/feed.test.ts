import { describe, expect, it } from 'vitest';
import { Counters } from './counters';
import { Feed, codecStringFromSps, readFrame, type FeedTarget, type FrameMessage } from './feed';
import { IDR, PPS, SLICE, SPS_HIGH_40, SPS_MAIN_31, START, deltaFrame, keyFrame, message } from './test_fakes';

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

describe('readFrame', () => {
  it('reads nothing from messages of five bytes or fewer, and one byte from six', () => {
    expect(readFrame(new ArrayBuffer(0))).toBeNull();
    expect(readFrame(new Uint8Array([1, 0, 0, 0, 0]).buffer)).toBeNull();
    expect([...readFrame(new Uint8Array([0, 0, 0, 0, 7, 0x41]).buffer)!.data]).toEqual([0x41]);
  });

  it.each([
    [1, true],
    [3, true],
    [0, false],
    [2, false],
  ])('reads flags byte %i as key=%s', (flags, key) => {
    expect(readFrame(message(flags, 0, IDR))!.key).toBe(key);
  });

  it.each([
    [90000, 1000000],
    [1, 11],
    [0, 0],
    [16909060, 187878444],
    [4294967295, 47721858833],
  ])('converts RTP timestamp %i to %i µs', (rtp, micros) => {
    expect(readFrame(message(1, rtp, IDR))!.timestamp).toBe(micros);
  });

  it('gives the payload as a view on the received message, without a copy', () => {
    const received = keyFrame();
    const { data } = readFrame(received)!;
    expect(data.buffer).toBe(received);
    expect(data.byteOffset).toBe(5);
    expect(data.byteLength).toBe(received.byteLength - 5);
  });
});

/** A decoder that notes what the feed asks of it; `lagging` says it is behind. */
function target() {
  const noted: string[] = [];
  const decoded: FrameMessage[] = [];
  const state = { codec: '', ready: false, lagging: false };
  const t: FeedTarget = {
    get codec() {
      return state.codec;
    },
    ready: () => state.ready,
    restart(codec) {
      noted.push(`restart ${codec}`);
      Object.assign(state, { codec, ready: true });
    },
    behind: () => state.lagging,
    decode(frame) {
      noted.push(frame.key ? 'key' : 'delta');
      decoded.push(frame);
    },
  };
  return { t, noted, decoded, state };
}

function fed() {
  const decoder = target();
  const counters = new Counters();
  const feed = new Feed(decoder.t, counters);
  return { ...decoder, feed, counters };
}

describe('Feed', () => {
  it('starts a decoder at the first key frame with an SPS and decodes that same message', () => {
    const { feed, noted } = fed();
    feed.push(deltaFrame());
    feed.push(message(1, 0, IDR));
    expect(noted).toEqual([]);
    feed.push(keyFrame());
    feed.push(deltaFrame());
    expect(noted).toEqual(['restart avc1.640028', 'key', 'delta']);
  });

  it('keeps the decoder for a later key frame with the same codec string and restarts for another', () => {
    const { feed, noted } = fed();
    feed.push(keyFrame(SPS_HIGH_40));
    feed.push(keyFrame(SPS_HIGH_40));
    feed.push(keyFrame(SPS_MAIN_31));
    expect(noted).toEqual(['restart avc1.640028', 'key', 'key', 'restart avc1.4d001f', 'key']);
  });

  it('starts anew, even with the same codec string, when the decoder is gone (a reset or a failure)', () => {
    const { feed, noted, state } = fed();
    feed.push(keyFrame());
    state.ready = false;
    feed.push(deltaFrame());
    feed.push(message(1, 0, IDR));
    feed.push(keyFrame());
    expect(noted).toEqual(['restart avc1.640028', 'key', 'restart avc1.640028', 'key']);
  });

  it('decodes every message of a stream whose RTP timestamp never changes', () => {
    // UxPlay 1.73 stamps a whole stream with one timestamp; the host parts frames by the marker bit.
    const { feed, noted, decoded } = fed();
    const rtp = 801821819;
    feed.push(keyFrame(SPS_HIGH_40, rtp));
    for (let i = 0; i < 3; i++) feed.push(deltaFrame(rtp));
    feed.push(keyFrame(SPS_HIGH_40, rtp));
    expect(noted).toEqual(['restart avc1.640028', 'key', 'delta', 'delta', 'delta', 'key']);
    expect(new Set(decoded.map((f) => f.timestamp)).size).toBe(1);
  });

  it('once behind, drops deltas until the next key frame, then decodes from it; it counts what it left out', () => {
    const { feed, noted, state, counters } = fed();
    feed.push(keyFrame());
    feed.push(deltaFrame());
    state.lagging = true;
    feed.push(deltaFrame());
    // Caught up or not, a delta after a dropped one cannot be decoded.
    state.lagging = false;
    feed.push(deltaFrame());
    expect(noted).toEqual(['restart avc1.640028', 'key', 'delta']);
    // A key frame goes in however far behind the decoder is.
    state.lagging = true;
    feed.push(keyFrame());
    state.lagging = false;
    feed.push(deltaFrame());
    expect(noted).toEqual(['restart avc1.640028', 'key', 'delta', 'key', 'delta']);
    expect(counters.totals).toEqual({
      received: 6,
      receivedBytes: 2 * (keyFrame().byteLength - 5) + 4 * SLICE.length,
      shown: 0,
      replaced: 0,
      skipped: 2,
    });
  });
});
