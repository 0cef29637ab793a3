import { describe, expect, it } from 'vitest';
import { yuvToRgba, type YuvPicture } from './yuv_to_rgba';

/** An I420 picture from functions giving each plane's samples. */
function i420(width: number, height: number, y: (x: number, y: number) => number, u: (x: number, y: number) => number, v: (x: number, y: number) => number): YuvPicture {
  const cw = (width + 1) >> 1;
  const ch = (height + 1) >> 1;
  // Strides wider than the rows, as decoders pad them.
  const ys = width + 16;
  const cs = cw + 8;
  const data = new Uint8Array(ys * height + 2 * cs * ch).fill(0x55);
  const uOffset = ys * height;
  const vOffset = uOffset + cs * ch;
  for (let row = 0; row < height; row++) for (let col = 0; col < width; col++) data[row * ys + col] = y(col, row);
  for (let row = 0; row < ch; row++)
    for (let col = 0; col < cw; col++) {
      data[uOffset + row * cs + col] = u(col, row);
      data[vOffset + row * cs + col] = v(col, row);
    }
  return { format: 'I420', width, height, data, layout: [{ offset: 0, stride: ys }, { offset: uOffset, stride: cs }, { offset: vOffset, stride: cs }] };
}

/** The same picture with its chroma interleaved, as NV12. */
function toNv12(picture: YuvPicture): YuvPicture {
  const cw = (picture.width + 1) >> 1;
  const ch = (picture.height + 1) >> 1;
  const [yl, ul, vl] = picture.layout;
  const ySize = yl.stride * picture.height;
  const data = new Uint8Array(ySize + 2 * cw * ch);
  data.set(picture.data.subarray(0, ySize));
  for (let row = 0; row < ch; row++)
    for (let col = 0; col < cw; col++) {
      data[ySize + row * 2 * cw + 2 * col] = picture.data[ul.offset + row * ul.stride + col];
      data[ySize + row * 2 * cw + 2 * col + 1] = picture.data[vl.offset + row * vl.stride + col];
    }
  return { format: 'NV12', width: picture.width, height: picture.height, data, layout: [yl, { offset: ySize, stride: 2 * cw }] };
}

function convert(picture: YuvPicture, width: number, height: number, colour = {}) {
  const out = new Uint32Array(width * height);
  yuvToRgba(picture, colour, out, width, height);
  const rgb = (x: number, y: number) => {
    const word = out[y * width + x];
    return [word & 255, (word >> 8) & 255, (word >> 16) & 255, word >>> 24];
  };
  return { out, rgb };
}

const flat = (width: number, height: number, y: number, u: number, v: number) =>
  i420(width, height, () => y, () => u, () => v);

describe('yuvToRgba', () => {
  // Reference colours from the matrices' definitions (ITU-R BT.709 and
  // BT.601 studio range, and JPEG's full range).
  it.each([
    ['BT.709 white', { matrix: 'bt709', fullRange: false }, [235, 128, 128], [255, 255, 255]],
    ['BT.709 black', { matrix: 'bt709', fullRange: false }, [16, 128, 128], [0, 0, 0]],
    ['BT.709 red', { matrix: 'bt709', fullRange: false }, [63, 102, 240], [255, 0, 0]],
    ['BT.709 green', { matrix: 'bt709', fullRange: false }, [173, 42, 26], [0, 255, 0]],
    ['BT.709 blue', { matrix: 'bt709', fullRange: false }, [32, 240, 118], [0, 0, 255]],
    ['BT.601 red', { matrix: 'smpte170m', fullRange: false }, [81, 90, 240], [255, 0, 0]],
    ['BT.601 (bt470bg) blue', { matrix: 'bt470bg', fullRange: false }, [41, 240, 110], [0, 0, 255]],
    ['full-range grey', { matrix: 'bt709', fullRange: true }, [128, 128, 128], [128, 128, 128]],
    ['full-range white', { matrix: 'bt470bg', fullRange: true }, [255, 128, 128], [255, 255, 255]],
    ['below black clamps', { matrix: 'bt709', fullRange: false }, [0, 128, 128], [0, 0, 0]],
    ['above white clamps', { matrix: 'bt709', fullRange: false }, [255, 128, 128], [255, 255, 255]],
  ])('%s', (_name, colour, [y, u, v], expected) => {
    const { rgb } = convert(flat(64, 36, y, u, v), 64, 36, colour);
    const [r, g, b, a] = rgb(10, 10);
    expect(a).toBe(255);
    for (const [got, want] of [[r, expected[0]], [g, expected[1]], [b, expected[2]]]) expect(Math.abs(got - want)).toBeLessThanOrEqual(2);
  });

  it('takes untagged HD pictures as BT.709 and smaller ones as BT.601, limited range', () => {
    // Y=63 U=102 V=240 is pure red in BT.709, a darker red (R 233) in BT.601.
    const hd = convert(flat(1280, 720, 63, 102, 240), 4, 4).rgb(1, 1);
    const sd = convert(flat(640, 480, 63, 102, 240), 4, 4).rgb(1, 1);
    expect(hd[0]).toBeGreaterThan(250);
    expect(Math.abs(sd[0] - 233)).toBeLessThanOrEqual(2);
  });

  // A flat picture stays flat at every size, through the halving steps and
  // odd sizes; the edges never read outside the planes (the padding is 0x55).
  it.each([
    [1280, 720, 800, 450],
    [1920, 1080, 800, 450],
    [1920, 1080, 333, 187],
    [1281, 721, 1281, 721],
    [1280, 720, 1920, 1080],
    [7, 5, 3, 2],
    [1, 1, 5, 5],
  ])('a flat %ix%i picture is flat at %ix%i', (w, h, ow, oh) => {
    const { out } = convert(flat(w, h, 180, 60, 200), ow, oh);
    expect(new Set(out).size).toBe(1);
  });

  it('puts an edge where the scale puts it, and blends only across it', () => {
    // Left half black, right half white, halved across: the edge falls
    // between output columns 319 and 320.
    const picture = i420(1280, 720, (x) => (x < 640 ? 16 : 235), () => 128, () => 128);
    const { rgb } = convert(picture, 640, 360);
    expect(rgb(318, 100)[0]).toBe(0);
    expect(rgb(319, 100)[0]).toBeLessThan(5);
    expect(rgb(320, 100)[0]).toBeGreaterThan(250);
    expect(rgb(639, 359)[0]).toBe(255);
  });

  it('filters when shrinking by more than half: a fine stripe pattern becomes its mean', () => {
    // One-pixel black and white columns, shown at a fifth of their size:
    // sampling without a filter would give stripes or a solid colour.
    const picture = i420(1000, 100, (x) => (x % 2 ? 235 : 16), () => 128, () => 128);
    const { rgb } = convert(picture, 200, 20);
    for (const x of [0, 57, 123, 199]) expect(Math.abs(rgb(x, 10)[0] - 128)).toBeLessThanOrEqual(3);
  });

  it('scales a ramp linearly', () => {
    const picture = i420(256, 16, (x) => x, () => 128, () => 128);
    const { rgb } = convert(picture, 128, 8, { matrix: 'bt709', fullRange: true });
    // Output column i covers source columns 2i and 2i+1: their mean.
    for (const i of [0, 31, 64, 127]) expect(Math.abs(rgb(i, 4)[0] - (2 * i + 0.5))).toBeLessThanOrEqual(1);
  });

  it('places chroma on the even luma columns, half-way down between rows', () => {
    // Reddish chroma (unclamped) in the left half of the chroma plane,
    // neutral in the right.
    const picture = i420(64, 64, () => 128, () => 128, (x) => (x < 16 ? 180 : 128));
    const { rgb } = convert(picture, 64, 64, { matrix: 'bt709', fullRange: false });
    // Luma column 30 sits on chroma sample 15 (red), 32 on 16 (neutral),
    // 31 half-way between them.
    const redness = (x: number) => rgb(x, 20)[0] - rgb(x, 20)[1];
    expect(redness(30)).toBeGreaterThan(100);
    expect(Math.abs(redness(31) - redness(30) / 2)).toBeLessThanOrEqual(3);
    expect(Math.abs(redness(32))).toBeLessThanOrEqual(2);

    // Down: chroma row 15 lies between luma rows 30 and 31, so luma row 31
    // is three quarters chroma row 15 and row 32 one quarter.
    const below = i420(64, 64, () => 128, () => 128, (_x, y) => (y < 16 ? 180 : 128));
    const down = convert(below, 64, 64, { matrix: 'bt709', fullRange: false }).rgb;
    const rednessAt = (y: number) => down(20, y)[0] - down(20, y)[1];
    expect(Math.abs(rednessAt(31) - (3 * rednessAt(30)) / 4)).toBeLessThanOrEqual(3);
    expect(Math.abs(rednessAt(32) - rednessAt(30) / 4)).toBeLessThanOrEqual(3);
    expect(Math.abs(rednessAt(33))).toBeLessThanOrEqual(2);
  });

  it('reads NV12 as it reads the same picture in I420', () => {
    const picture = i420(
      97,
      55,
      (x, y) => (x * 3 + y * 5) & 255,
      (x, y) => (x * 11 + y) & 255,
      (x, y) => (200 - x * 2 - y * 3) & 255,
    );
    expect(convert(toNv12(picture), 61, 33).out).toEqual(convert(picture, 61, 33).out);
    expect(convert(toNv12(picture), 97, 55).out).toEqual(convert(picture, 97, 55).out);
  });
});
