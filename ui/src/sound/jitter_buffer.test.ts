import { describe, expect, it } from 'vitest';
import { JitterBuffer } from './jitter_buffer';

const frames = (from: number, count: number) => Float32Array.from({ length: count }, (_, i) => from + i);

function push(buffer: JitterBuffer, from: number, count: number) {
  buffer.push(frames(from, count), frames(-from - count + 1, count).reverse());
}

/** One output quantum of `size` frames; the right channel should mirror the left. */
function pull(buffer: JitterBuffer, size: number): number[] {
  const left = new Float32Array(size).fill(NaN);
  const right = new Float32Array(size).fill(NaN);
  buffer.pull(left, right);
  expect(Array.from(right)).toEqual(Array.from(left, (value) => (value === 0 ? 0 : -value)));
  return Array.from(left);
}

describe('JitterBuffer', () => {
  it('plays silence until the start amount is buffered, then the frames in order', () => {
    const buffer = new JitterBuffer(4, 8);
    push(buffer, 1, 3);
    expect(pull(buffer, 2)).toEqual([0, 0]);
    push(buffer, 4, 1);
    expect(pull(buffer, 2)).toEqual([1, 2]);
    expect(pull(buffer, 2)).toEqual([3, 4]);
    expect(buffer.buffered).toBe(0);
  });

  it('plays silence after running dry, and waits to be filled again before going on', () => {
    const buffer = new JitterBuffer(3, 8);
    push(buffer, 1, 4);
    expect(pull(buffer, 3)).toEqual([1, 2, 3]);
    expect(pull(buffer, 3)).toEqual([4, 0, 0]);
    expect(buffer.underruns).toBe(1);
    push(buffer, 5, 2);
    expect(pull(buffer, 2)).toEqual([0, 0]);
    push(buffer, 7, 1);
    expect(pull(buffer, 3)).toEqual([5, 6, 7]);
  });

  it('keeps the order across the ring\'s end', () => {
    const buffer = new JitterBuffer(2, 5);
    const played: number[] = [];
    for (let from = 1; from <= 30; from += 3) {
      push(buffer, from, 3);
      played.push(...pull(buffer, 3));
    }
    expect(played).toEqual(Array.from(frames(1, 30)));
    expect(buffer.dropped).toBe(0);
  });

  it.each([
    // [start, limit, buffered before, pushed, what is left]
    ['a message past the limit drops the oldest, down to the start amount', 4, 8, 6, 3, [6, 7, 8, 9]],
    ['a message as large as the limit keeps its newest frames', 4, 8, 2, 8, [7, 8, 9, 10]],
    ['a message larger than the buffer keeps its newest frames', 3, 5, 0, 12, [10, 11, 12]],
    ['reaching the limit exactly drops nothing', 4, 8, 5, 3, [1, 2, 3, 4, 5, 6, 7, 8]],
  ])('%s', (_case, start, limit, before, pushed, left) => {
    const buffer = new JitterBuffer(start, limit);
    push(buffer, 1, before);
    push(buffer, before + 1, pushed);
    expect(buffer.buffered).toBe(left.length);
    expect(buffer.dropped).toBe(before + pushed - left.length);
    expect(pull(buffer, left.length)).toEqual(left);
  });

  it('drops everything on clear and waits for the start amount again', () => {
    const buffer = new JitterBuffer(2, 8);
    push(buffer, 1, 4);
    expect(pull(buffer, 1)).toEqual([1]);
    buffer.clear();
    expect(buffer.buffered).toBe(0);
    push(buffer, 100, 1);
    expect(pull(buffer, 1)).toEqual([0]);
    push(buffer, 101, 1);
    expect(pull(buffer, 2)).toEqual([100, 101]);
  });
});
