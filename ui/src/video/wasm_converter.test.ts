import { describe, expect, it } from 'vitest';
import { WasmConverter } from './wasm_converter';
import { yuvToRgba, type YuvPicture } from './yuv_to_rgba';

/** A picture with every sample different, its planes padded and in any order. */
function picture(format: 'I420' | 'NV12', width: number, height: number, seed: number): YuvPicture {
  const cw = (width + 1) >> 1;
  const ch = (height + 1) >> 1;
  const ys = width + 7;
  const cs = format === 'NV12' ? 2 * cw + 3 : cw + 5;
  const yBytes = ys * height;
  const cBytes = cs * ch;
  const data = new Uint8Array(yBytes + (format === 'NV12' ? cBytes : 2 * cBytes));
  for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761 + seed * 97) >>> 24;
  const layout =
    format === 'NV12'
      ? [{ offset: 0, stride: ys }, { offset: yBytes, stride: cs }]
      : [{ offset: 0, stride: ys }, { offset: yBytes + cBytes, stride: cs }, { offset: yBytes, stride: cs }];
  return { format, width, height, data, layout };
}

describe.each([
  ['with SIMD', true],
  ['without SIMD', false],
] as const)('WasmConverter %s', (_name, allowSimd) => {
  const converter = WasmConverter.create(allowSimd)!;

  it('is the build asked for', () => {
    expect(converter.withSimd).toBe(allowSimd);
  });

  // The WebAssembly runs the JavaScript's loops: the same bytes for every
  // format, size (halving included), colour description and rounding case.
  it.each([
    ['I420', 1280, 720, 800, 450, { matrix: 'bt709', fullRange: false }],
    ['NV12', 1280, 720, 800, 450, { matrix: 'bt709', fullRange: false }],
    ['I420', 1920, 1080, 800, 450, {}],
    ['NV12', 1170, 2532, 277, 600, { matrix: 'smpte170m', fullRange: true }],
    ['I420', 641, 359, 641, 359, { matrix: 'bt2020ncl' }],
    ['I420', 320, 240, 1280, 960, { fullRange: true }],
    ['NV12', 9, 7, 2, 1, {}],
    // Widths that leave one to three pixels after the SIMD build's fours,
    // and rows that leave one to seven samples after its eights.
    ['I420', 100, 60, 63, 37, { matrix: 'bt470bg' }],
    ['I420', 23, 17, 22, 15, {}],
    ['NV12', 47, 31, 45, 29, { fullRange: true }],
  ] as const)('%s %ix%i at %ix%i gives the reference bytes', (format, w, h, ow, oh, colour) => {
    const source = picture(format, w, h, w + ow);
    const expected = new Uint32Array(ow * oh);
    yuvToRgba(source, colour, expected, ow, oh);
    converter.planes(source.data.length).set(source.data);
    const pixels = converter.convert(source, colour, ow, oh);
    expect(pixels.length).toBe(4 * ow * oh);
    const got = new Uint32Array(pixels.buffer, pixels.byteOffset, ow * oh);
    expect(got.findIndex((word, i) => word !== expected[i])).toBe(-1);
  });

  it('keeps working across a larger picture and back (its memory grows)', () => {
    for (const [w, h] of [[64, 48], [3840, 2160], [64, 48]]) {
      const source = picture('I420', w, h, 1);
      const expected = new Uint32Array(32 * 18);
      yuvToRgba(source, {}, expected, 32, 18);
      converter.planes(source.data.length).set(source.data);
      const pixels = converter.convert(source, {}, 32, 18);
      expect(new Uint32Array(pixels.slice().buffer)).toEqual(expected);
    }
  });
});
