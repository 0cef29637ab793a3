// The picture converter's loops shared by its two WebAssembly builds: the
// plain one (yuv_to_rgba.ts) and the one with SIMD (yuv_to_rgba_simd.ts),
// which works four pixels at a time and takes these for what is left over.
// The arithmetic is that of yuvToRgba() in src/yuv_to_rgba.ts, which both
// must equal bit for bit.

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
export function blendRows(row0: usize, row1: usize, step: i32, count: i32, w: i32, dst: usize): void {
  const keep = 256 - w;
  for (let i = 0; i < count; i++) {
    const at = <usize>(i * step);
    store<u16>(dst + (<usize>i << 1), <i32>load<u8>(row0 + at) * keep + <i32>load<u8>(row1 + at) * w);
  }
}

// The horizontal half: samples `first` and `second` of a blended row, `w` on the second.
@inline
export function blendAcross(row: usize, first: i32, second: i32, w: i32): i32 {
  const a = <i32>load<u16>(row + (<usize>first << 1));
  const b = <i32>load<u16>(row + (<usize>second << 1));
  return (a * (256 - w) + b * w + 32768) >> 16;
}

@inline
export function clamp(value: i32): u32 {
  return <u32>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Output row `row`'s vertical blend of a plane into `dst`, by the axis `ys`
// (first rows at 0, second at `down`, weights at 2 * `down`).
@inline
export function blendPlaneRows(plane: usize, stride: i32, step: i32, count: i32, ys: usize, down: usize, row: i32, dst: usize): void {
  const r = <usize>row << 2;
  blendRows(
    plane + <usize>(load<i32>(ys + r) * stride), plane + <usize>(load<i32>(ys + down + r) * stride),
    step, count, load<i32>(ys + 2 * down + r), dst,
  );
}

// One output pixel (column `col`) from the blended rows, as an RGBA word.
@inline
export function pixel(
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
