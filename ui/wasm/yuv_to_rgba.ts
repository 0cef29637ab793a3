// The picture converter's inner loops as WebAssembly (AssemblyScript), for
// the page's own paint. Built twice by build.mjs: plain, and with SIMD for
// engines that take it, where the parts under ASC_FEATURE_SIMD do the
// vertical blend eight samples at a time and the horizontal blend and the
// colour maths four pixels at a time (the samples a pixel reads are
// gathered one by one), the plain loops taking what is left over. Both give
// the same bytes as yuvToRgba() in src/video/yuv_to_rgba.ts, which plans
// the work (planes, sample positions, colour coefficients) and is the
// reference.
// Everything lives in the page's memory at addresses the page hands in.

/** A plane at half its size into `dst` (width/2 x height/2, packed), each sample the mean of a 2x2 block. */
export function halve(src: usize, stride: i32, step: i32, width: i32, height: i32, dst: usize): void {
  const outWidth = max(1, width >> 1);
  const outHeight = max(1, height >> 1);
  const lastX = width - 1;
  const lastY = height - 1;
  for (let y = 0; y < outHeight; y++) {
    const row0 = src + <usize>(min(2 * y, lastY) * stride);
    const row1 = src + <usize>(min(2 * y + 1, lastY) * stride);
    const out = dst + <usize>(y * outWidth);
    for (let x = 0; x < outWidth; x++) {
      const a = <usize>(min(2 * x, lastX) * step);
      const b = <usize>(min(2 * x + 1, lastX) * step);
      const sum = <i32>load<u8>(row0 + a) + <i32>load<u8>(row0 + b) + <i32>load<u8>(row1 + a) + <i32>load<u8>(row1 + b);
      store<u8>(out + <usize>x, (sum + 2) >> 2);
    }
  }
}

// Blends two rows of a plane with weight `w` (of 256) on the second into
// `dst` (one u16 per sample): the vertical half of a bilinear sample.
@inline
function blendRows(row0: usize, row1: usize, step: i32, count: i32, w: i32, dst: usize): void {
  const keep = 256 - w;
  for (let i = 0; i < count; i++) {
    const at = <usize>(i * step);
    store<u16>(dst + (<usize>i << 1), <i32>load<u8>(row0 + at) * keep + <i32>load<u8>(row1 + at) * w);
  }
}

// The horizontal half: samples `first` and `second` of a blended row, `w` on the second.
@inline
function blendAcross(row: usize, first: i32, second: i32, w: i32): i32 {
  const a = <i32>load<u16>(row + (<usize>first << 1));
  const b = <i32>load<u16>(row + (<usize>second << 1));
  return (a * (256 - w) + b * w + 32768) >> 16;
}

@inline
function clamp(value: i32): u32 {
  return <u32>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Output row `row`'s vertical blend of a plane into `dst`, by the axis `ys`
// (first rows at 0, second at `down`, weights at 2 * `down`).
@inline
function blendPlaneRows(plane: usize, stride: i32, step: i32, count: i32, ys: usize, down: usize, row: i32, dst: usize): void {
  const r = <usize>row << 2;
  const row0 = plane + <usize>(load<i32>(ys + r) * stride);
  const row1 = plane + <usize>(load<i32>(ys + down + r) * stride);
  const w = load<i32>(ys + 2 * down + r);
  if (ASC_FEATURE_SIMD && step == 1) blendRowsWide(row0, row1, count, w, dst);
  else blendRows(row0, row1, step, count, w, dst);
}

// One output pixel (column `col`) from the blended rows, as an RGBA word.
@inline
function pixel(
  rowY: usize, rowU: usize, rowV: usize, lx: usize, cx: usize, across: usize, col: i32,
  ky: i32, yBase: i32, rv: i32, gu: i32, gv: i32, bu: i32, half: i32, shift: i32,
): u32 {
  const c = <usize>col << 2;
  const yv = blendAcross(rowY, load<i32>(lx + c), load<i32>(lx + across + c), load<i32>(lx + 2 * across + c));
  const ca = load<i32>(cx + c);
  const cb = load<i32>(cx + across + c);
  const w = load<i32>(cx + 2 * across + c);
  const du = blendAcross(rowU, ca, cb, w) - 128;
  const dv = blendAcross(rowV, ca, cb, w) - 128;
  const base = ky * (yv - yBase) + half;
  const red = clamp((base + rv * dv) >> shift);
  const green = clamp((base + gu * du + gv * dv) >> shift);
  const blue = clamp((base + bu * du) >> shift);
  return 0xff000000 | (blue << 16) | (green << 8) | red;
}

// With SIMD: blendRows() eight samples at a time for a packed plane (I420's,
// and the luma of both formats); the products fit 16 bits unsigned.
@inline
function blendRowsWide(row0: usize, row1: usize, count: i32, w: i32, dst: usize): void {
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

// With SIMD: the u16 samples of a blended row at four positions.
@inline
function gather(row: usize, at: v128): v128 {
  let samples = i32x4.splat(<i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 0) << 1)));
  samples = i32x4.replace_lane(samples, 1, <i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 1) << 1)));
  samples = i32x4.replace_lane(samples, 2, <i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 2) << 1)));
  return i32x4.replace_lane(samples, 3, <i32>load<u16>(row + (<usize>i32x4.extract_lane(at, 3) << 1)));
}

// With SIMD: blendAcross() for four pixels: `first`, `second` and `w` hold their axis entries.
@inline
function blendAcross4(row: usize, first: v128, second: v128, w: v128): v128 {
  const keep = i32x4.sub(i32x4.splat(256), w);
  const sum = i32x4.add(i32x4.mul(gather(row, first), keep), i32x4.mul(gather(row, second), w));
  return i32x4.shr_s(i32x4.add(sum, i32x4.splat(32768)), 16);
}

// With SIMD: clamp() for four values.
@inline
function clamp4(value: v128): v128 {
  return i32x4.min_s(i32x4.max_s(value, i32x4.splat(0)), i32x4.splat(255));
}

// With SIMD: pixel() for the columns of a row four at a time from column 0
// into `out`; answers the first column left over.
@inline
function pixelsByFours(
  rowY: usize, rowU: usize, rowV: usize, lx: usize, cx: usize, across: usize, width: i32,
  ky: i32, yBase: i32, rv: i32, gu: i32, gv: i32, bu: i32, half: i32, shift: i32, out: usize,
): i32 {
  const kY = i32x4.splat(ky);
  const kRv = i32x4.splat(rv);
  const kGu = i32x4.splat(gu);
  const kGv = i32x4.splat(gv);
  const kBu = i32x4.splat(bu);
  const lumaBase = i32x4.splat(yBase);
  const chromaBase = i32x4.splat(128);
  const rounding = i32x4.splat(half);
  const opaque = i32x4.splat(0xff000000);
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
    v128.store(out + c, v128.or(v128.or(red, i32x4.shl(green, 8)), v128.or(i32x4.shl(blue, 16), opaque)));
  }
  return col;
}

/**
 * RGBA words (width x height) into `out` from the planes. Axes: three i32
 * arrays of their length each (first sample, second sample, weight of 256):
 * `lx`/`cx` across (width), `ly`/`cy` down (height). The colour maths:
 * colourCoefficients() in src/video/yuv_to_rgba.ts, with `shift` fraction bits.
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
    let col = 0;
    if (ASC_FEATURE_SIMD) col = pixelsByFours(rowY, rowU, rowV, lx, cx, across, width, ky, yBase, rv, gu, gv, bu, half, shift, o);
    for (; col < width; col++) {
      store<u32>(o + (<usize>col << 2), pixel(rowY, rowU, rowV, lx, cx, across, col, ky, yBase, rv, gu, gv, bu, half, shift));
    }
    o += across;
  }
}
