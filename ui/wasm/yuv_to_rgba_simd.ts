// The picture converter's inner loops as WebAssembly with SIMD, for the
// page's own paint where the engine runs it: the vertical blend eight
// samples at a time, the horizontal blend and the colour maths four pixels
// at a time (the samples a pixel reads are gathered one by one). Same
// arguments and same bytes as the plain build (yuv_to_rgba.ts).

import { blendRows, pixel } from './common';

export { halve } from './common';

// blendRows() eight samples at a time where the plane is packed (I420's,
// and the luma of both formats); the products fit 16 bits unsigned.
@inline
function blendRowsWide(row0: usize, row1: usize, step: i32, count: i32, w: i32, dst: usize): void {
  if (step != 1) {
    blendRows(row0, row1, step, count, w, dst);
    return;
  }
  const keep = i16x8.splat(<i16>(256 - w));
  const weight = i16x8.splat(<i16>w);
  let i = 0;
  for (; i + 8 <= count; i += 8) {
    const at = <usize>i;
    const top = i16x8.mul(v128.load8x8_u(row0 + at), keep);
    v128.store(dst + (at << 1), i16x8.add(top, i16x8.mul(v128.load8x8_u(row1 + at), weight)));
  }
  if (i < count) blendRows(row0 + <usize>i, row1 + <usize>i, 1, count - i, w, dst + (<usize>i << 1));
}

@inline
function blendPlaneRowsWide(plane: usize, stride: i32, step: i32, count: i32, ys: usize, down: usize, row: i32, dst: usize): void {
  const r = <usize>row << 2;
  blendRowsWide(
    plane + <usize>(load<i32>(ys + r) * stride), plane + <usize>(load<i32>(ys + down + r) * stride),
    step, count, load<i32>(ys + 2 * down + r), dst,
  );
}

// The u16 samples of a blended row at four positions.
@inline
function gather(row: usize, at: v128): v128 {
  let samples = i32x4.splat(<i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 0) << 1)));
  samples = i32x4.replace_lane(samples, 1, <i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 1) << 1)));
  samples = i32x4.replace_lane(samples, 2, <i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 2) << 1)));
  return i32x4.replace_lane(samples, 3, <i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 3) << 1)));
}

// blendAcross() for four pixels: `first`, `second` and `w` hold their axis entries.
@inline
function blendAcross4(row: usize, first: v128, second: v128, w: v128): v128 {
  const keep = i32x4.sub(i32x4.splat(256), w);
  const sum = i32x4.add(i32x4.mul(gather(row, first), keep), i32x4.mul(gather(row, second), w));
  return i32x4.shr_s(i32x4.add(sum, i32x4.splat(32768)), 16);
}

@inline
function clamp4(value: v128): v128 {
  return i32x4.min_s(i32x4.max_s(value, i32x4.splat(0)), i32x4.splat(255));
}

/** As convert() in yuv_to_rgba.ts. */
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
  const kY = i32x4.splat(ky);
  const kRv = i32x4.splat(rv);
  const kGu = i32x4.splat(gu);
  const kGv = i32x4.splat(gv);
  const kBu = i32x4.splat(bu);
  const lumaBase = i32x4.splat(yBase);
  const chromaBase = i32x4.splat(128);
  const rounding = i32x4.splat(half);
  const opaque = i32x4.splat(0xff000000);
  let o = out;
  for (let row = 0; row < height; row++) {
    blendPlaneRowsWide(luma, lumaStride, 1, lumaWidth, ly, down, row, rowY);
    blendPlaneRowsWide(u, chromaStride, chromaStep, chromaWidth, cy, down, row, rowU);
    blendPlaneRowsWide(v, chromaStride, chromaStep, chromaWidth, cy, down, row, rowV);
    let col = 0;
    for (; col + 4 <= width; col += 4) {
      const c = <usize>col << 2;
      const yv = blendAcross4(rowY, v128.load(lx + c), v128.load(lx + across + c), v128.load(lx + 2 * across + c));
      const ca = v128.load(cx + c);
      const cb = v128.load(cx + across + c);
      const w = v128.load(cx + 2 * across + c);
      const du = i32x4.sub(blendAcross4(rowU, ca, cb, w), chromaBase);
      const dv = i32x4.sub(blendAcross4(rowV, ca, cb, w), chromaBase);
      const base = i32x4.add(i32x4.mul(kY, i32x4.sub(yv, lumaBase)), rounding);
      const red = clamp4(i32x4.shr_s(i32x4.add(base, i32x4.mul(kRv, dv)), shift));
      const green = clamp4(i32x4.shr_s(i32x4.add(base, i32x4.add(i32x4.mul(kGu, du), i32x4.mul(kGv, dv))), shift));
      const blue = clamp4(i32x4.shr_s(i32x4.add(base, i32x4.mul(kBu, du)), shift));
      const words = v128.or(v128.or(red, i32x4.shl(green, 8)), v128.or(i32x4.shl(blue, 16), opaque));
      v128.store(o, words);
      o += 16;
    }
    for (; col < width; col++) {
      store<u32>(o, pixel(rowY, rowU, rowV, lx, cx, across, col, ky, yBase, rv, gu, gv, bu, half, shift));
      o += 4;
    }
  }
}
