// The picture converter's inner loops as WebAssembly (AssemblyScript), for
// the page's own paint: the same integer arithmetic as convertRows() in
// src/yuv_to_rgba.ts, which plans the work (planes, sample positions,
// colour tables) and is the reference these must equal bit for bit.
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

/**
 * RGBA words (width x height) into `out` from the planes. Axes: three i32
 * arrays of their length each (first sample, second sample, weight of 256):
 * `lx`/`cx` across (width), `ly`/`cy` down (height). `tables`: five i32
 * tables of 256 (luma, V to red, U to green, V to green, U to blue), with
 * `shift` fraction bits. `scratch`: room for three u16 rows of the planes.
 */
export function convert(
  luma: usize, lumaStride: i32, lumaWidth: i32,
  u: usize, v: usize, chromaStride: i32, chromaStep: i32, chromaWidth: i32,
  lx: usize, cx: usize, ly: usize, cy: usize,
  tables: usize, shift: i32, scratch: usize,
  out: usize, width: i32, height: i32,
): void {
  const rowY = scratch;
  const rowU = rowY + (<usize>lumaWidth << 1);
  const rowV = rowU + (<usize>chromaWidth << 1);
  const ty = tables;
  const trv = tables + 1024;
  const tgu = tables + 2048;
  const tgv = tables + 3072;
  const tbu = tables + 4096;
  const across = <usize>width << 2;
  const down = <usize>height << 2;
  let o = out;
  for (let row = 0; row < height; row++) {
    const r = <usize>row << 2;
    blendRows(
      luma + <usize>(load<i32>(ly + r) * lumaStride), luma + <usize>(load<i32>(ly + down + r) * lumaStride),
      1, lumaWidth, load<i32>(ly + 2 * down + r), rowY,
    );
    const c0 = <usize>(load<i32>(cy + r) * chromaStride);
    const c1 = <usize>(load<i32>(cy + down + r) * chromaStride);
    const cw = load<i32>(cy + 2 * down + r);
    blendRows(u + c0, u + c1, chromaStep, chromaWidth, cw, rowU);
    blendRows(v + c0, v + c1, chromaStep, chromaWidth, cw, rowV);
    for (let col = 0; col < width; col++) {
      const c = <usize>col << 2;
      const yv = blendAcross(rowY, load<i32>(lx + c), load<i32>(lx + across + c), load<i32>(lx + 2 * across + c));
      const ca = load<i32>(cx + c);
      const cb = load<i32>(cx + across + c);
      const w = load<i32>(cx + 2 * across + c);
      const uv = <usize>blendAcross(rowU, ca, cb, w) << 2;
      const vv = <usize>blendAcross(rowV, ca, cb, w) << 2;
      const base = load<i32>(ty + (<usize>yv << 2));
      const red = clamp((base + load<i32>(trv + vv)) >> shift);
      const green = clamp((base + load<i32>(tgu + uv) + load<i32>(tgv + vv)) >> shift);
      const blue = clamp((base + load<i32>(tbu + uv)) >> shift);
      store<u32>(o, 0xff000000 | (blue << 16) | (green << 8) | red);
      o += 4;
    }
  }
}
