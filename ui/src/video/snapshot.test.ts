import { describe, expect, it, vi } from 'vitest';
import { pictureFileName, pngOf } from './snapshot';

/** A picture whose copies the test can see. */
function shownPicture() {
  const copies: { displayWidth: number; displayHeight: number; close: ReturnType<typeof vi.fn> }[] = [];
  const frame = {
    displayWidth: 1170,
    displayHeight: 2532,
    close: vi.fn(),
    clone: vi.fn(() => {
      const copy = { displayWidth: 1170, displayHeight: 2532, close: vi.fn() };
      copies.push(copy);
      return copy;
    }),
  };
  return { frame: frame as unknown as VideoFrame, original: frame, copies };
}

function canvas(draw: (...args: unknown[]) => void = () => {}) {
  const png = new Blob(['png'], { type: 'image/png' });
  const made = {
    width: 300,
    height: 150,
    drawImage: vi.fn(draw),
    toBlob: vi.fn((done: (blob: Blob | null) => void, type: string) => done(type === 'image/png' ? png : null)),
    getContext: () => ({ drawImage: made.drawImage }),
  };
  return { made, png, make: () => made as unknown as HTMLCanvasElement };
}

describe('pngOf', () => {
  it('is null without a picture', async () => {
    expect(await pngOf(null)).toBeNull();
  });

  it('draws a copy of the picture at its full size into a PNG, and lets the copy go', async () => {
    const { frame, original, copies } = shownPicture();
    const { made, png, make } = canvas();
    expect(await pngOf(frame, make)).toBe(png);
    expect([made.width, made.height]).toEqual([1170, 2532]);
    expect(made.drawImage).toHaveBeenCalledWith(copies[0], 0, 0, 1170, 2532);
    expect(copies[0].close).toHaveBeenCalled();
    expect(original.close).not.toHaveBeenCalled();
  });

  it('lets the copy go when drawing fails', async () => {
    const { frame, copies } = shownPicture();
    const { make } = canvas(() => {
      throw new DOMException('gone', 'InvalidStateError');
    });
    await expect(pngOf(frame, make)).rejects.toThrow('gone');
    expect(copies[0].close).toHaveBeenCalled();
  });
});

describe('pictureFileName', () => {
  it('names the local date and time the way the host does', () => {
    expect(pictureFileName(new Date(2026, 0, 5, 9, 7, 3))).toBe('Vistrel 2026-01-05 09.07.03.png');
    expect(pictureFileName(new Date(2026, 11, 16, 23, 59, 59))).toBe('Vistrel 2026-12-16 23.59.59.png');
  });
});
