import { describe, expect, it } from 'vitest';
import { parsePcm } from './pcm';

/** A sound message as the host sends it: 16-bit big-endian, left then right per frame. */
function message(frames: [number, number][], extraBytes: number[] = []): ArrayBuffer {
  const bytes = new Uint8Array(frames.length * 4 + extraBytes.length);
  const view = new DataView(bytes.buffer);
  frames.forEach(([left, right], i) => {
    view.setInt16(i * 4, left, false);
    view.setInt16(i * 4 + 2, right, false);
  });
  bytes.set(extraBytes, frames.length * 4);
  return bytes.buffer;
}

describe('parsePcm', () => {
  it('reads big-endian samples into left and right, full scale at ±1', () => {
    const { left, right } = parsePcm(message([[0, 16384], [32767, -32768], [-1, 256]]));
    expect(Array.from(left)).toEqual([0, 32767 / 32768, -1 / 32768]);
    expect(Array.from(right)).toEqual([0.5, -1, 256 / 32768]);
  });

  it('reads the byte order as sent: 0x0100 is 256, not 1', () => {
    const { left } = parsePcm(new Uint8Array([0x01, 0x00, 0, 0]).buffer);
    expect(left[0]).toBe(256 / 32768);
  });

  it.each([
    ['an empty message', message([]), 0],
    ['a torn last frame', message([[1, 2]], [0x7f, 0xff, 0x00]), 1],
    ['a lone byte', new Uint8Array([0x7f]).buffer, 0],
  ])('leaves out what is not a whole frame: %s', (_case, bytes, frames) => {
    const { left, right } = parsePcm(bytes);
    expect([left.length, right.length]).toEqual([frames, frames]);
  });

  it('gives each channel memory of its own, so both can be handed over', () => {
    const { left, right } = parsePcm(message([[1, 2], [3, 4]]));
    expect(left.buffer).not.toBe(right.buffer);
    expect([left.byteOffset, right.byteOffset]).toEqual([0, 0]);
  });
});
