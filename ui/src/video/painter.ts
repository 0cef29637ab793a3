// Paints decoded pictures into the live view's 2D canvas, with the engine's
// drawImage or with a converter of our own: where the picture is 8-bit 4:2:0
// (what phones send and decoders give), its planes can be copied out and
// turned into RGBA at the canvas's size (WebAssembly, else the same loops in
// JavaScript) and put into the canvas. drawImage converts the whole picture
// and scales it on the main thread; in Chromium that took three times as
// long as the converter, in WebKit as long or longer depending on the
// machine, so PaintChoice times both and keeps the faster. Other formats,
// and an engine that turns the copy down, are painted with drawImage.

import { PaintChoice, type PaintWay } from './paint_choice';
import { WasmConverter } from './wasm_converter';
import { yuvToRgba } from './yuv_to_rgba';

const CONVERTIBLE = new Set(['I420', 'NV12']);

/** What a paint needs of the engine; tests hand in fakes. */
export interface PaintPlatform {
  ImageData?: typeof ImageData;
  // Off: the JavaScript loops only (tests, and an engine without WebAssembly).
  WebAssembly?: unknown;
  performance?: { now(): number };
  // Tests fix the way; by default each way is timed and the faster kept.
  paintChoice?: Pick<PaintChoice, 'next' | 'noteTime'>;
}

/** The size to paint a picture at, set on the canvas; null: not wanted any more. */
export type SizeFor = (frame: VideoFrame) => [number, number] | null;

export class PicturePainter {
  // Reused between pictures: the copied planes and the converted pixels.
  private planes = new Uint8Array(0);
  private image: ImageData | null = null;
  // Cleared for good when the engine cannot copy a picture out.
  private convert: boolean;
  private readonly wasm: WasmConverter | null;
  private readonly choice: Pick<PaintChoice, 'next' | 'noteTime'>;

  constructor(
    private readonly ctx: CanvasRenderingContext2D | null,
    private readonly platform: PaintPlatform,
  ) {
    this.convert = typeof platform.ImageData === 'function' && typeof ctx?.putImageData === 'function';
    this.wasm = this.convert && platform.WebAssembly ? WasmConverter.create() : null;
    this.choice = platform.paintChoice ?? new PaintChoice();
  }

  /**
   * Paints `frame` at the size `sizeFor` gives, asked when the pixels are
   * ready (so a resize while copying is honoured); a null size means the
   * picture is no longer wanted. Returns a promise when the paint finishes
   * later, or undefined when it is done.
   */
  paint(frame: VideoFrame, sizeFor: SizeFor): Promise<void> | undefined {
    const convertible = this.convert && CONVERTIBLE.has(frame.format ?? '') && typeof frame.copyTo === 'function';
    if (!convertible) {
      this.drawImage(frame, sizeFor);
      return undefined;
    }
    const shown = sizeFor(frame);
    if (!shown) return undefined;
    // The choice holds for one picture size shown at one canvas size.
    const key = `${frame.displayWidth}x${frame.displayHeight}>${shown[0]}x${shown[1]}`;
    const started = this.now();
    const timed = (way: PaintWay) => this.choice.noteTime(key, way, this.now() - started);
    if (this.choice.next(key) === 'draw') {
      this.ctx?.drawImage(frame, 0, 0, shown[0], shown[1]);
      timed('draw');
      return undefined;
    }
    const wasm = this.wasm;
    const size = frame.allocationSize();
    let planes: Uint8Array;
    if (wasm) planes = wasm.planes(size);
    else {
      if (this.planes.length < size) this.planes = new Uint8Array(size);
      planes = this.planes;
    }
    return frame.copyTo(planes).then(
      (layout) => {
        // Asked again: the canvas may have been resized during the copy.
        const size = sizeFor(frame);
        if (!size) return;
        const [width, height] = size;
        const picture = { format: frame.format as 'I420' | 'NV12', width: frame.visibleRect!.width, height: frame.visibleRect!.height, layout };
        try {
          const colour = frame.colorSpace ?? {};
          let image: ImageData;
          if (wasm) image = new this.platform.ImageData!(wasm.convert(picture, colour, width, height), width, height);
          else {
            image = this.imageOf(width, height);
            yuvToRgba({ ...picture, data: planes }, colour, new Uint32Array(image.data.buffer), width, height);
          }
          this.ctx!.putImageData(image, 0, 0);
          timed('convert');
        } catch {
          this.giveUp(frame, sizeFor);
        }
      },
      () => {
        // A picture closed meanwhile (its format is gone) is simply not
        // painted; any other refusal means this engine keeps its pictures
        // where they cannot be copied out.
        if (frame.format !== null) this.giveUp(frame, sizeFor);
      },
    );
  }

  private now(): number {
    return this.platform.performance?.now() ?? Date.now();
  }

  /** Paints with the engine from now on, starting with this picture. */
  private giveUp(frame: VideoFrame, sizeFor: SizeFor) {
    this.convert = false;
    this.drawImage(frame, sizeFor);
  }

  private drawImage(frame: VideoFrame, sizeFor: SizeFor) {
    const size = sizeFor(frame);
    if (size) this.ctx?.drawImage(frame, 0, 0, size[0], size[1]);
  }

  private imageOf(width: number, height: number): ImageData {
    if (this.image?.width !== width || this.image.height !== height) this.image = new this.platform.ImageData!(width, height);
    return this.image;
  }
}
