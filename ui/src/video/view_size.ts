// The canvas holds the picture at the size it is shown at, not at its full
// size, so neither the paint nor the compositor moves more pixels than the
// screen shows. The canvas's box is watched, so that a new size can be
// painted at once.

/** What sizing needs of the engine; tests hand in fakes. */
export interface ViewPlatform {
  ResizeObserver?: typeof ResizeObserver;
  devicePixelRatio?: number;
}

export class ViewSize {
  // The canvas's CSS box as last reported; undefined without ResizeObserver.
  private box: { width: number; height: number } | undefined;
  private readonly observer: ResizeObserver | undefined;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    /** The box has a new size. */
    onResize: () => void,
    private readonly platform: ViewPlatform = globalThis,
  ) {
    const Observer = platform.ResizeObserver;
    if (!Observer) return;
    this.observer = new Observer(([entry]) => {
      this.box = { width: entry.contentRect.width, height: entry.contentRect.height };
      onResize();
    });
    this.observer.observe(canvas);
  }

  /**
   * Sets the canvas up for the picture scaled to its shown size and gives
   * that size. The picture's own size goes on the canvas as data attributes.
   */
  fit(frame: Pick<VideoFrame, 'displayWidth' | 'displayHeight'>): [number, number] {
    const { canvas } = this;
    const width = frame.displayWidth;
    const height = frame.displayHeight;
    const [w, h] = this.backingSize(width, height);
    // Resizing clears the canvas, so only do it when the size changes.
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    if (canvas.dataset.pictureWidth !== String(width) || canvas.dataset.pictureHeight !== String(height)) {
      canvas.dataset.pictureWidth = String(width);
      canvas.dataset.pictureHeight = String(height);
    }
    return [w, h];
  }

  /**
   * The backing store for a picture: the picture scaled to fit the canvas's
   * CSS box in device pixels, never larger than the picture. Its aspect ratio
   * is the picture's, so object-fit letterboxes it as it would the picture.
   * A hidden canvas has no box yet and gets the picture's size.
   */
  backingSize(width: number, height: number): [number, number] {
    const box = this.box ?? { width: this.canvas.clientWidth ?? 0, height: this.canvas.clientHeight ?? 0 };
    if (!(box.width > 0 && box.height > 0)) return [width, height];
    const scale = Math.min(1, Math.min(box.width / width, box.height / height) * (this.platform.devicePixelRatio ?? 1));
    return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
  }

  close(): void {
    this.observer?.disconnect();
  }
}
