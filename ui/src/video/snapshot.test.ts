import { describe, expect, it, vi } from 'vitest';
import { fileNamePart, pictureFileName, picturesSavedText, pngOf } from './snapshot';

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

  it.each([
    ['a plain name', 'Ann’s iPhone', 'Vistrel 2026-01-05 09.07.03 - Ann’s iPhone.png'],
    ['a name that is a path', '../../.bashrc', 'Vistrel 2026-01-05 09.07.03 - bashrc.png'],
    ['a name with a separator in it', 'Ann/Bob\\Cy', 'Vistrel 2026-01-05 09.07.03 - Ann Bob Cy.png'],
    ['a blank name', '  ', 'Vistrel 2026-01-05 09.07.03.png'],
  ])('adds the phone\'s name when there is one: %s', (_case, phone, name) => {
    expect(pictureFileName(new Date(2026, 0, 5, 9, 7, 3), phone)).toBe(name);
  });
});

describe('fileNamePart', () => {
  it.each([
    ['characters file systems refuse', 'a<b>c:d"e|f?g*h', 'a b c d e f g h'],
    ['control characters and line breaks', 'Ann\u0000\n\tiPhone\u007f', 'Ann iPhone'],
    ['direction marks that would turn the name round', 'evil\u202egnp.exe', 'evil gnp.exe'],
    ['leading and trailing dots and spaces', ' ..Ann.. ', 'Ann'],
    ['runs of spaces', 'Ann    iPhone', 'Ann iPhone'],
    ['a name of dots only', '...', ''],
    ['letters of any script', 'Анна 📱 iPhone', 'Анна 📱 iPhone'],
  ])('leaves out %s', (_case, name, part) => {
    expect(fileNamePart(name)).toBe(part);
  });

  it('keeps at most 60 characters, never half of one', () => {
    expect(fileNamePart('x'.repeat(200))).toBe('x'.repeat(60));
    const phones = fileNamePart('📱'.repeat(61));
    expect([...phones]).toHaveLength(60);
    expect(phones).toBe('📱'.repeat(60));
  });
});

describe('picturesSavedText', () => {
  it.each<[string[], string | null, string]>([
    [['a.png'], '/home/ann/Pictures', 'Saved “a.png” in /home/ann/Pictures.'],
    [['a.png', 'b.png'], '/p', 'Saved “a.png” and “b.png” in /p.'],
    [['a.png'], null, 'Saved “a.png” to your downloads.'],
    [['a.png', 'b.png', 'c.png'], null, 'Saved “a.png”, “b.png” and “c.png” to your downloads.'],
  ])('%j in %s', (files, folder, text) => {
    expect(picturesSavedText(files, folder)).toBe(text);
  });
});
