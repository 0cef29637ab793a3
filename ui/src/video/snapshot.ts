// Saving the picture on screen: at its full size (the canvas holds it
// scaled to the view), as a PNG, named as the host names saved pictures
// (with the phone's name when several phones are shown).
import { andList, quoted } from '../lists';

/**
 * The picture as a PNG at its full size; null without a picture. It works
 * on a copy of the picture, so the view may replace and close the original
 * meanwhile. Encoding runs off the main thread where the engine allows.
 */
export async function pngOf(
  picture: VideoFrame | null,
  makeCanvas: () => HTMLCanvasElement = () => document.createElement('canvas'),
): Promise<Blob | null> {
  const frame = picture?.clone();
  if (!frame) return null;
  try {
    const canvas = makeCanvas();
    canvas.width = frame.displayWidth;
    canvas.height = frame.displayHeight;
    canvas.getContext('2d')?.drawImage(frame, 0, 0, canvas.width, canvas.height);
    return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  } finally {
    frame.close();
  }
}

// Longest phone name kept in a file name, in characters.
const NAME_LIMIT = 60;

/**
 * A phone's name (network text) as part of a file name: without path
 * separators, characters file systems refuse, control and direction
 * characters (which could make "gpj.exe" read as "exe.jpg"), runs of
 * spaces and leading or trailing dots; at most NAME_LIMIT characters.
 * Empty when nothing is left.
 */
export function fileNamePart(name: string): string {
  const cleaned = name
    .replace(/[\\/:*?"<>|\p{Cc}\p{Cf}]/gu, ' ')
    .replace(/\s+/g, ' ')
    .replace(/^[\s.]+|[\s.]+$/g, '');
  return [...cleaned].slice(0, NAME_LIMIT).join('').trim();
}

/**
 * "Vistrel YYYY-MM-DD HH.MM.SS.png" in local time, as the host names saved
 * pictures; with a phone's name, "Vistrel YYYY-MM-DD HH.MM.SS - Ann's iPhone.png".
 */
export function pictureFileName(date: Date, phoneName?: string): string {
  const two = (value: number) => String(value).padStart(2, '0');
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}.${two(date.getMinutes())}.${two(date.getSeconds())}`;
  const phone = phoneName === undefined ? '' : fileNamePart(phoneName);
  return `Vistrel ${day} ${time}${phone ? ` - ${phone}` : ''}.png`;
}

/** The sentence saying where saved pictures went: a folder, or the browser's downloads. */
export function picturesSavedText(files: string[], folder: string | null): string {
  const names = andList(quoted(files));
  return folder === null ? `Saved ${names} to your downloads.` : `Saved ${names} in ${folder}.`;
}
