import { describe, expect, it, vi } from 'vitest';
import { PaintChoice, TRIAL_PAINTS } from './paint_choice';
import { PicturePainter, type PaintPlatform, type SizeFor } from './painter';

// As the engine's: (width, height), or (pixels, width, height).
class FakeImageData {
  data: Uint8ClampedArray;
  width: number;
  height: number;
  constructor(first: number | Uint8ClampedArray, second: number, third?: number) {
    [this.width, this.height] = typeof first === 'number' ? [first, second] : [second, third!];
    this.data = typeof first === 'number' ? new Uint8ClampedArray(first * second * 4) : first;
  }
}

/** A 4x2 I420 picture, mid grey, whose copies finish when the test says so. */
function yuvPicture(refuse = false) {
  const copies: { finish: () => void }[] = [];
  const frame = {
    format: 'I420' as string | null,
    displayWidth: 4,
    displayHeight: 2,
    visibleRect: { width: 4, height: 2 },
    colorSpace: { matrix: 'bt709', fullRange: true },
    allocationSize: () => 12,
    copyTo: vi.fn(
      (dest: Uint8Array) =>
        new Promise((resolve, reject) => {
          copies.push({
            finish: () => {
              if (refuse || frame.format === null) return reject(new DOMException('not readable', 'NotSupportedError'));
              dest.fill(128, 0, 12);
              resolve([
                { offset: 0, stride: 4 },
                { offset: 8, stride: 2 },
                { offset: 10, stride: 2 },
              ]);
            },
          });
        }),
    ),
    close: vi.fn(() => {
      frame.format = null;
    }),
  };
  return {
    frame: frame as typeof frame & VideoFrame,
    finish: async () => {
      copies.shift()!.finish();
      for (let i = 0; i < 3; i++) await Promise.resolve();
    },
  };
}

const alwaysConvert = { next: () => 'convert' as const, noteTime() {} };

interface Options {
  webAssembly?: boolean;
  paintChoice?: PaintPlatform['paintChoice'];
  clock?: { now(): number };
}

function setUp({ webAssembly = false, paintChoice = alwaysConvert, clock = { now: () => 0 } }: Options = {}) {
  const put = vi.fn();
  const ctx = { drawImage: vi.fn(), putImageData: put };
  const painter = new PicturePainter(ctx as unknown as CanvasRenderingContext2D, {
    ImageData: FakeImageData as unknown as typeof ImageData,
    performance: clock,
    paintChoice,
    ...(webAssembly ? { WebAssembly } : {}),
  });
  return { painter, ctx, put };
}

const atOwnSize: SizeFor = (frame) => [frame.displayWidth, frame.displayHeight];

describe('PicturePainter', () => {
  it.each([
    ['in JavaScript', false],
    ['in WebAssembly', true],
  ])('copies the picture out, converts it %s and puts it in', async (_how, webAssembly) => {
    const { painter, put, ctx } = setUp({ webAssembly });
    const { frame, finish } = yuvPicture();
    const painted = painter.paint(frame, atOwnSize);
    expect(painted).toBeInstanceOf(Promise);
    expect(put).not.toHaveBeenCalled();
    await finish();
    await painted;
    expect(ctx.drawImage).not.toHaveBeenCalled();
    expect(put).toHaveBeenCalledTimes(1);
    const [image] = put.mock.calls[0] as [FakeImageData];
    expect([image.width, image.height]).toEqual([4, 2]);
    expect([...image.data.subarray(0, 4)]).toEqual([128, 128, 128, 255]);
  });

  it('asks for the size again once the pixels are out: a resize during the copy is honoured', async () => {
    const { painter, put } = setUp();
    const { frame, finish } = yuvPicture();
    const sizes: [number, number][] = [[4, 2], [2, 1]];
    painter.paint(frame, () => sizes.shift()!);
    await finish();
    const [image] = put.mock.calls[0] as [FakeImageData];
    expect([image.width, image.height]).toEqual([2, 1]);
  });

  it('paints nothing for a picture that is no longer the one to show when its pixels are out', async () => {
    const { painter, put, ctx } = setUp();
    const { frame, finish } = yuvPicture();
    const sizes: ([number, number] | null)[] = [[4, 2], null];
    painter.paint(frame, () => sizes.shift()!);
    await finish();
    expect(put).not.toHaveBeenCalled();
    expect(ctx.drawImage).not.toHaveBeenCalled();
  });

  it('paints nothing for a picture closed during its copy, and goes on converting', async () => {
    const { painter, put, ctx } = setUp();
    const closed = yuvPicture();
    painter.paint(closed.frame, atOwnSize);
    closed.frame.close();
    await closed.finish();
    expect(put).not.toHaveBeenCalled();
    expect(ctx.drawImage).not.toHaveBeenCalled();
    const next = yuvPicture();
    painter.paint(next.frame, atOwnSize);
    await next.finish();
    expect(put).toHaveBeenCalledTimes(1);
  });

  it('falls back to drawImage for good when the engine will not copy a picture out', async () => {
    const { painter, put, ctx } = setUp();
    const refused = yuvPicture(true);
    painter.paint(refused.frame, atOwnSize);
    await refused.finish();
    expect(ctx.drawImage).toHaveBeenCalledWith(refused.frame, 0, 0, 4, 2);
    const next = yuvPicture();
    expect(painter.paint(next.frame, atOwnSize)).toBeUndefined();
    expect(next.frame.copyTo).not.toHaveBeenCalled();
    expect(ctx.drawImage).toHaveBeenLastCalledWith(next.frame, 0, 0, 4, 2);
    expect(put).not.toHaveBeenCalled();
  });

  it('paints other formats with drawImage, at once', () => {
    const { painter, put, ctx } = setUp();
    const { frame } = yuvPicture();
    frame.format = 'RGBA';
    expect(painter.paint(frame, () => [2, 1])).toBeUndefined();
    expect(ctx.drawImage).toHaveBeenCalledWith(frame, 0, 0, 2, 1);
    expect(put).not.toHaveBeenCalled();
  });

  it('paints with drawImage where the engine has no putImageData', () => {
    const painter = new PicturePainter({ drawImage: vi.fn() } as unknown as CanvasRenderingContext2D, {
      ImageData: FakeImageData as unknown as typeof ImageData,
    });
    const { frame } = yuvPicture();
    expect(painter.paint(frame, atOwnSize)).toBeUndefined();
    expect(frame.copyTo).not.toHaveBeenCalled();
  });

  it.each([
    ['drawImage is slow: the converter is kept', 12, 'putImageData'],
    ['drawImage is quick: drawImage is kept', 1, 'drawImage'],
  ] as const)('times both ways on the first pictures and keeps the faster: %s', async (_case, drawCost, kept) => {
    const clock = { time: 0, now: () => clock.time };
    const { painter, put, ctx } = setUp({ paintChoice: new PaintChoice(), clock });
    ctx.drawImage.mockImplementation(() => (clock.time += drawCost));
    put.mockImplementation(() => (clock.time += 3));
    for (let i = 0; i < 2 * TRIAL_PAINTS + 3; i++) {
      const { frame, finish } = yuvPicture();
      const painted = painter.paint(frame, atOwnSize);
      if (painted) await finish();
    }
    expect(put).toHaveBeenCalledTimes(TRIAL_PAINTS + (kept === 'putImageData' ? 3 : 0));
    expect(ctx.drawImage).toHaveBeenCalledTimes(TRIAL_PAINTS + (kept === 'drawImage' ? 3 : 0));
  });
});
