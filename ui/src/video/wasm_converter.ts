// Runs the picture converter's inner loops as WebAssembly, with SIMD where
// the engine takes it (about twice as fast as without, which is about
// twice as fast as the same loops in JavaScript). The picture's planes are copied
// straight into the module's memory, everything the loops read is laid out
// after them, and the pixels come back as a view on that memory, ready for
// putImageData: no copy beyond the one out of the VideoFrame.

import { plain, simd } from '../../wasm-out/yuv_to_rgba_wasm';
import { SHIFT, colourCoefficients, halved, planConversion, type PictureColour, type Plane, type YuvPicture } from './yuv_to_rgba';

interface Kernel {
  halve(src: number, stride: number, step: number, width: number, height: number, dst: number): void;
  convert(
    luma: number, lumaStride: number, lumaWidth: number,
    u: number, v: number, chromaStride: number, chromaStep: number, chromaWidth: number,
    lx: number, cx: number, ly: number, cy: number,
    ky: number, yBase: number, rv: number, gu: number, gv: number, bu: number, shift: number, scratch: number,
    out: number, width: number, height: number,
  ): void;
}

const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));

// Where the planes start: the module keeps nothing of its own in memory,
// but the first bytes stay clear of any address that reads as null.
const PLANES_AT = 1024;
const PAGE = 65536;
const align = (n: number) => (n + 15) & ~15;

export class WasmConverter {
  private readonly memory = new WebAssembly.Memory({ initial: 1 });
  private readonly kernel: Kernel;
  private planesSize = 0;

  private constructor(bytes: Uint8Array<ArrayBuffer>, readonly withSimd: boolean) {
    // Compiled synchronously: each build is a few KB (wasm/build.mjs keeps
    // them under the 4 KB Chromium allows for that on the main thread).
    const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), { env: { memory: this.memory } });
    this.kernel = instance.exports as unknown as Kernel;
  }

  /**
   * A converter, with SIMD where the engine takes it (unless `allowSimd` is
   * false), or null where this engine runs no WebAssembly.
   */
  static create(allowSimd = true): WasmConverter | null {
    try {
      if (typeof WebAssembly !== 'object') return null;
      const wide = allowSimd ? bytesOf(simd) : null;
      return wide && WebAssembly.validate(wide) ? new WasmConverter(wide, true) : new WasmConverter(bytesOf(plain), false);
    } catch {
      return null;
    }
  }

  /** Room for a picture's planes (`copyTo`'s destination) in the module's memory. */
  planes(size: number): Uint8Array {
    this.planesSize = size;
    this.reserve(PLANES_AT + size);
    return new Uint8Array(this.memory.buffer, PLANES_AT, size);
  }

  /**
   * Converts the planes last put into `planes()` (laid out as `layout`) to
   * RGBA at `width` x `height`; the result is valid until the next call.
   */
  convert(picture: Omit<YuvPicture, 'data'>, colour: PictureColour, width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
    // Laid out after the planes: halved planes, the axes, three
    // blended rows, the pixels; the memory grows as they are taken. The
    // module reads everything by address: `data` of the planes is not read.
    let next = align(PLANES_AT + this.planesSize);
    const take = (bytes: number) => {
      const at = next;
      next = align(next + bytes);
      this.reserve(next);
      return at;
    };
    const planes = new Uint8Array(0);
    const plan = planConversion({ ...picture, data: planes, layout: picture.layout.map((plane) => ({ ...plane, offset: plane.offset + PLANES_AT })) }, width, height, (plane: Plane) => {
      const result = halved(plane, planes, 0);
      result.offset = take(result.width * result.height);
      this.kernel.halve(plane.offset, plane.stride, plane.step, plane.width, plane.height, result.offset);
      return result;
    });
    const put = (values: Int32Array) => {
      const at = take(values.byteLength);
      new Int32Array(this.memory.buffer, at, values.length).set(values);
      return at;
    };
    const { luma, u, v } = plan;
    const lx = put(plan.lx);
    const cx = put(plan.cx);
    const ly = put(plan.ly);
    const cy = put(plan.cy);
    const k = colourCoefficients(colour, picture.height);
    const scratch = take(2 * (luma.width + 2 * u.width));
    const out = take(4 * width * height);
    this.kernel.convert(
      luma.offset, luma.stride, luma.width,
      u.offset, v.offset, u.stride, u.step, u.width,
      lx, cx, ly, cy,
      k.y, k.yBase, k.rv, k.gu, k.gv, k.bu, SHIFT, scratch,
      out, width, height,
    );
    return new Uint8ClampedArray(this.memory.buffer as ArrayBuffer, out, 4 * width * height);
  }

  private reserve(bytes: number) {
    const missing = bytes - this.memory.buffer.byteLength;
    if (missing > 0) this.memory.grow(Math.ceil(missing / PAGE));
  }
}
