// The picture converter's inner loops as WebAssembly (AssemblyScript), for
// the page's own paint, one pixel at a time: for engines without WebAssembly
// SIMD. The same integer arithmetic as yuvToRgba() in src/yuv_to_rgba.ts,
// which plans the work (planes, sample positions, colour coefficients) and
// is the reference this must equal bit for bit. Everything lives in the
// page's memory at addresses the page hands in.

import { blendPlaneRows, pixel } from './common';

export { halve } from './common';

/**
 * RGBA words (width x height) into `out` from the planes. Axes: three i32
 * arrays of their length each (first sample, second sample, weight of 256):
 * `lx`/`cx` across (width), `ly`/`cy` down (height). The colour maths:
 * colourCoefficients() in src/yuv_to_rgba.ts, with `shift` fraction bits.
 * `scratch`: room for three u16 rows of the planes.
 */
export function convert(
  luma: usize, lumaStride: i32, lumaWidth: i32,
  u: usize, v: usize, chromaStride: i32, chromaStep: i32, chromaWidth: i32,
  lx: usize, cx: usize, ly: usize, cy: usize,
  ky: i32, yBase: i32, rv: i32, gu: i32, gv: i32, bu: i32, shift: i32, scratch: usize,
  out: usize, width: i32, height: i32,
): void {
  const rowY = scratch;
  const rowU = rowY + (<usize>lumaWidth << 1);
  const rowV = rowU + (<usize>chromaWidth << 1);
  const half = 1 << (shift - 1);
  const across = <usize>width << 2;
  const down = <usize>height << 2;
  let o = out;
  for (let row = 0; row < height; row++) {
    blendPlaneRows(luma, lumaStride, 1, lumaWidth, ly, down, row, rowY);
    blendPlaneRows(u, chromaStride, chromaStep, chromaWidth, cy, down, row, rowU);
    blendPlaneRows(v, chromaStride, chromaStep, chromaWidth, cy, down, row, rowV);
    for (let col = 0; col < width; col++) {
      store<u32>(o, pixel(rowY, rowU, rowV, lx, cx, across, col, ky, yBase, rv, gu, gv, bu, half, shift));
      o += 4;
    }
  }
}
