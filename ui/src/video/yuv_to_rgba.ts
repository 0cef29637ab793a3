// Turns a decoded picture's YUV planes into RGBA pixels at the size the
// canvas shows them, in one pass: scaling (bilinear, after halving the
// planes while the picture is more than twice the target) and the picture's
// own colour matrix and range. `planConversion` works out what to read and
// how; `yuvToRgba` runs it in JavaScript, and is the reference for the same
// loops in WebAssembly (wasm/yuv_to_rgba.ts, built with and without SIMD,
// run by wasm_converter.ts), which must give the same bytes.

/** 8-bit 4:2:0 planes as `VideoFrame.copyTo` lays them out. */
export interface YuvPicture {
  format: 'I420' | 'NV12';
  width: number;
  height: number;
  data: Uint8Array;
  // Y, then U and V (I420) or interleaved UV (NV12).
  layout: readonly { offset: number; stride: number }[];
}

/** The colour description a VideoFrame carries (`frame.colorSpace`). */
export interface PictureColour {
  matrix?: string | null;
  fullRange?: boolean | null;
}

// Luma weights (Kr, Kb) by the matrix names WebCodecs uses.
const LUMA_WEIGHTS: Record<string, [number, number]> = {
  bt709: [0.2126, 0.0722],
  bt470bg: [0.299, 0.114],
  smpte170m: [0.299, 0.114],
  bt2020ncl: [0.2627, 0.0593],
};

// Fixed-point fraction bits of the colour coefficients.
export const SHIFT = 16;

/**
 * The colour maths as integers with SHIFT fraction bits, for a matrix and
 * range: R = (Y' + rv*V') >> SHIFT, G = (Y' + gu*U' + gv*V') >> SHIFT,
 * B = (Y' + bu*U') >> SHIFT, with Y' = y*(Y - yBase) + half and U', V' the
 * chroma samples minus 128. Linear, so that four pixels at a time take the
 * same arithmetic as one. A picture that names no matrix is taken as BT.709
 * at HD sizes and BT.601 below, as decoders and players do for untagged
 * video; no range means limited.
 */
export interface ColourCoefficients {
  y: number;
  yBase: number;
  rv: number;
  gu: number;
  gv: number;
  bu: number;
}

export function colourCoefficients(colour: PictureColour, height: number): ColourCoefficients {
  const matrix = colour.matrix && LUMA_WEIGHTS[colour.matrix] ? colour.matrix : height >= 720 ? 'bt709' : 'smpte170m';
  const full = colour.fullRange === true;
  const [kr, kb] = LUMA_WEIGHTS[matrix];
  const kg = 1 - kr - kb;
  const cScale = full ? 1 : 255 / 224;
  const fixed = (value: number) => Math.round(value * (1 << SHIFT));
  return {
    y: fixed(full ? 1 : 255 / 219),
    yBase: full ? 0 : 16,
    rv: fixed(2 * (1 - kr) * cScale),
    gu: fixed(((-2 * kb * (1 - kb)) / kg) * cScale),
    gv: fixed(((-2 * kr * (1 - kr)) / kg) * cScale),
    bu: fixed(2 * (1 - kb) * cScale),
  };
}

export interface Plane {
  data: Uint8Array;
  offset: number;
  stride: number;
  width: number;
  height: number;
  // Samples of this plane per pixel step (2 for NV12's interleaved UV).
  step: number;
  // Picture pixels per sample, and where sample 0 sits in picture pixels,
  // across and down.
  factorX: number;
  factorY: number;
  sitingX: number;
  sitingY: number;
}

/** A plane at half its size, each sample the mean of a 2x2 block. */
export function halve(plane: Plane): Plane {
  const result = halved(plane, new Uint8Array(0), 0);
  const { width, height } = result;
  const out = (result.data = new Uint8Array(width * height));
  const { data, offset, stride, step } = plane;
  const lastX = plane.width - 1;
  const lastY = plane.height - 1;
  for (let y = 0; y < height; y++) {
    const row0 = offset + Math.min(2 * y, lastY) * stride;
    const row1 = offset + Math.min(2 * y + 1, lastY) * stride;
    for (let x = 0; x < width; x++) {
      const a = Math.min(2 * x, lastX) * step;
      const b = Math.min(2 * x + 1, lastX) * step;
      out[y * width + x] = (data[row0 + a] + data[row0 + b] + data[row1 + a] + data[row1 + b] + 2) >> 2;
    }
  }
  return result;
}

/** What halving `plane` gives, its samples packed at `offset` of `data`. */
export function halved(plane: Plane, data: Uint8Array, offset: number): Plane {
  const width = Math.max(1, plane.width >> 1);
  return {
    data,
    offset,
    stride: width,
    width,
    height: Math.max(1, plane.height >> 1),
    step: 1,
    factorX: 2 * plane.factorX,
    factorY: 2 * plane.factorY,
    sitingX: plane.sitingX + plane.factorX / 2,
    sitingY: plane.sitingY + plane.factorY / 2,
  };
}

/**
 * Halves a plane while its samples are more than twice as dense as the
 * output's, so that bilinear sampling never skips over source samples.
 */
function reduce(plane: Plane, scaleX: number, scaleY: number, halveOne: (plane: Plane) => Plane): Plane {
  while (plane.width > 1 && plane.height > 1 && plane.factorX * scaleX < 0.5 && plane.factorY * scaleY < 0.5) {
    plane = halveOne(plane);
  }
  return plane;
}

/**
 * For each output sample along one side: the two plane samples either side
 * of its centre, and the second one's weight out of 256; three arrays of
 * `outSize` one after another in one.
 */
function axis(outSize: number, pictureSize: number, planeSize: number, factor: number, siting: number): Int32Array {
  const all = new Int32Array(3 * outSize);
  const first = all.subarray(0, outSize);
  const second = all.subarray(outSize, 2 * outSize);
  const weight = all.subarray(2 * outSize);
  for (let i = 0; i < outSize; i++) {
    // The output sample's centre in picture pixels, then in plane samples.
    const position = ((i + 0.5) * pictureSize) / outSize - 0.5;
    const at = Math.min(Math.max((position - siting) / factor, 0), planeSize - 1);
    const low = Math.floor(at);
    first[i] = low;
    second[i] = Math.min(low + 1, planeSize - 1);
    weight[i] = Math.round((at - low) * 256);
  }
  return all;
}

/** What a conversion reads: the planes (halved where needed) and where each output sample falls. */
export interface ConversionPlan {
  luma: Plane;
  u: Plane;
  v: Plane;
  // Axes (see `axis`): luma and chroma, across and down.
  lx: Int32Array;
  ly: Int32Array;
  cx: Int32Array;
  cy: Int32Array;
}

/**
 * Plans converting `picture` to `width` x `height`; `halveOne` makes each
 * halved plane (in JavaScript's memory, or the WebAssembly's).
 */
export function planConversion(picture: YuvPicture, width: number, height: number, halveOne: (plane: Plane) => Plane = halve): ConversionPlan {
  const { data, layout, format } = picture;
  const chromaWidth = (picture.width + 1) >> 1;
  const chromaHeight = (picture.height + 1) >> 1;
  const nv12 = format === 'NV12';
  const scaleX = width / picture.width;
  const scaleY = height / picture.height;
  const luma = reduce(
    { data, offset: layout[0].offset, stride: layout[0].stride, width: picture.width, height: picture.height, step: 1, factorX: 1, factorY: 1, sitingX: 0, sitingY: 0 },
    scaleX,
    scaleY,
    halveOne,
  );
  // H.264's default chroma siting: level with the even luma columns,
  // half-way between two luma rows.
  const chromaPlane = (index: number, extra: number): Plane =>
    reduce(
      {
        data,
        offset: layout[index].offset + extra,
        stride: layout[index].stride,
        width: chromaWidth,
        height: chromaHeight,
        step: nv12 ? 2 : 1,
        factorX: 2,
        factorY: 2,
        sitingX: 0,
        sitingY: 0.5,
      },
      scaleX,
      scaleY,
      halveOne,
    );
  const u = chromaPlane(1, 0);
  const v = nv12 ? chromaPlane(1, 1) : chromaPlane(2, 0);
  return {
    luma,
    u,
    v,
    lx: axis(width, picture.width, luma.width, luma.factorX, luma.sitingX),
    ly: axis(height, picture.height, luma.height, luma.factorY, luma.sitingY),
    cx: axis(width, picture.width, u.width, u.factorX, u.sitingX),
    cy: axis(height, picture.height, u.height, u.factorY, u.sitingY),
  };
}

/**
 * Converts `picture` to RGBA at `width` x `height` into `out` (width * height
 * pixels, one little-endian RGBA word each, as ImageData's bytes read).
 */
export function yuvToRgba(picture: YuvPicture, colour: PictureColour, out: Uint32Array, width: number, height: number): void {
  const { luma, u, v, lx, ly, cx, cy } = planConversion(picture, width, height);
  const k = colourCoefficients(colour, picture.height);
  const half = 1 << (SHIFT - 1);
  const ld = luma.data;
  const ud = u.data;
  const vd = v.data;
  const us = u.step;
  const lx0 = lx.subarray(0, width);
  const lx1 = lx.subarray(width, 2 * width);
  const lwx = lx.subarray(2 * width);
  const cx0 = cx.subarray(0, width);
  const cx1 = cx.subarray(width, 2 * width);
  const cwx = cx.subarray(2 * width);
  let o = 0;
  for (let row = 0; row < height; row++) {
    const l0 = luma.offset + ly[row] * luma.stride;
    const l1 = luma.offset + ly[height + row] * luma.stride;
    const lwy = ly[2 * height + row];
    const u0 = u.offset + cy[row] * u.stride;
    const u1 = u.offset + cy[height + row] * u.stride;
    const v0 = v.offset + cy[row] * v.stride;
    const v1 = v.offset + cy[height + row] * v.stride;
    const cwy = cy[2 * height + row];
    for (let col = 0; col < width; col++) {
      const a = lx0[col];
      const b = lx1[col];
      const w = lwx[col];
      const top = ld[l0 + a] * (256 - w) + ld[l0 + b] * w;
      const bottom = ld[l1 + a] * (256 - w) + ld[l1 + b] * w;
      const yv = (top * (256 - lwy) + bottom * lwy + 32768) >> 16;
      const ca = cx0[col] * us;
      const cb = cx1[col] * us;
      const cw = cwx[col];
      const ut = ud[u0 + ca] * (256 - cw) + ud[u0 + cb] * cw;
      const ub = ud[u1 + ca] * (256 - cw) + ud[u1 + cb] * cw;
      const uv = (ut * (256 - cwy) + ub * cwy + 32768) >> 16;
      const vt = vd[v0 + ca] * (256 - cw) + vd[v0 + cb] * cw;
      const vb = vd[v1 + ca] * (256 - cw) + vd[v1 + cb] * cw;
      const vv = (vt * (256 - cwy) + vb * cwy + 32768) >> 16;
      const base = k.y * (yv - k.yBase) + half;
      let r = (base + k.rv * (vv - 128)) >> SHIFT;
      let g = (base + k.gu * (uv - 128) + k.gv * (vv - 128)) >> SHIFT;
      let bl = (base + k.bu * (uv - 128)) >> SHIFT;
      r = r < 0 ? 0 : r > 255 ? 255 : r;
      g = g < 0 ? 0 : g > 255 ? 255 : g;
      bl = bl < 0 ? 0 : bl > 255 ? 255 : bl;
      out[o++] = 0xff000000 | (bl << 16) | (g << 8) | r;
    }
  }
}
