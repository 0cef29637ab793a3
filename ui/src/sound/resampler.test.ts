import { describe, expect, it } from 'vitest';
import { Resampler } from './resampler';

const samples = (values: number[]) => new Float32Array(values);
const ramp = (from: number, count: number) => samples(Array.from({ length: count }, (_, i) => from + i));

/** Runs messages of the given sizes through one resampler; the outputs joined. */
function resampleInPieces(resampler: Resampler, input: Float32Array, sizes: number[]) {
  const left: number[] = [];
  const right: number[] = [];
  let at = 0;
  for (const size of sizes) {
    const piece = input.slice(at, at + size);
    at += size;
    const out = resampler.process(piece, piece.map((value) => -value));
    left.push(...out.left);
    right.push(...out.right);
  }
  return { left, right };
}

describe('Resampler', () => {
  it('hands the samples on untouched when the rates agree', () => {
    const resampler = new Resampler(44100, 44100);
    const left = samples([0.1, 0.2]);
    const right = samples([0.3, 0.4]);
    expect(resampler.passthrough).toBe(true);
    expect(resampler.process(left, right)).toEqual({ left, right });
  });

  it.each([
    ['up to 48000', 48000],
    ['up to 96000', 96000],
    ['down to 22050', 22050],
  ])('keeps the pace over many messages: %s', (_case, rate) => {
    const resampler = new Resampler(44100, rate);
    const { left } = resampleInPieces(resampler, new Float32Array(44100), Array(125).fill(352.8).map(Math.round));
    // One second in, one second out, but for what falls after the last sample (its next one is still to come).
    expect(left.length).toBeLessThanOrEqual(rate);
    expect(left.length).toBeGreaterThanOrEqual(rate - Math.ceil(rate / 44100));
  });

  it('interpolates across message boundaries as within one message', () => {
    // A ramp is a straight line: every output on it is exact, wherever messages end.
    const input = ramp(0, 400);
    const whole = resampleInPieces(new Resampler(44100, 48000), input, [400]);
    const pieces = resampleInPieces(new Resampler(44100, 48000), input, [1, 7, 352, 3, 37]);
    expect(pieces.left).toEqual(whole.left);
    const step = 44100 / 48000;
    pieces.left.forEach((value, i) => expect(value).toBeCloseTo(i * step, 3));
    expect(pieces.right).toEqual(pieces.left.map((value) => -value));
  });

  it('starts on the first sample and, after a reset, leads nothing of the old stream into the new', () => {
    const resampler = new Resampler(44100, 48000);
    expect(resampler.process(samples([5, 5]), samples([5, 5])).left[0]).toBe(5);
    resampler.process(samples([9, 9, 9]), samples([9, 9, 9]));
    resampler.reset();
    const { left } = resampler.process(samples([1, 1, 1]), samples([1, 1, 1]));
    expect(Array.from(left)).toEqual([1, 1, 1]);
  });

  it('gives nothing for an empty message, which changes nothing of the stream', () => {
    const input = ramp(0, 100);
    const resampler = new Resampler(44100, 48000);
    expect(resampler.process(samples([]), samples([])).left.length).toBe(0);
    const withEmpty = resampleInPieces(resampler, input, [50, 0, 50]);
    expect(withEmpty.left).toEqual(resampleInPieces(new Resampler(44100, 48000), input, [100]).left);
  });
});
