// Saving the picture on screen: at its full size (the canvas holds it
// scaled to the view), as a PNG, named as the host names saved pictures.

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

/** "Vistrel YYYY-MM-DD HH.MM.SS.png" in local time, as the host names saved pictures. */
export function pictureFileName(date: Date): string {
  const two = (value: number) => String(value).padStart(2, '0');
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}.${two(date.getMinutes())}.${two(date.getSeconds())}`;
  return `Vistrel ${day} ${time}.png`;
}
