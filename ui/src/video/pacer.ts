// Presents decoded pictures like a video player: at most one picture is
// painted per display refresh, the newest; the ones a newer picture
// replaced before their turn are closed unpainted, so a burst never queues
// paints. One paint runs at a time: the pixels of a paint under way are
// copied into memory the next one would reuse. While the page is hidden
// nothing is painted; the newest picture waits for the page to show again.

import type { Counters } from './counters';

/** What the pacer needs of the engine; tests hand in fakes. */
export interface PacerPlatform {
  requestAnimationFrame?: (callback: FrameRequestCallback) => number;
  performance?: { now(): number };
  document?: Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;
}

/** Paints a picture; a promise when the paint finishes later. */
export type Present = (frame: VideoFrame) => Promise<void> | undefined;

export class Pacer {
  // Decoded and not painted yet; replaced (and closed) by a newer picture.
  private pending: VideoFrame | null = null;
  // When the pending picture's chunk was handed in.
  private pendingSince = 0;
  // A picture was painted since the display's last refresh; the next waits for it.
  private paintedThisRefresh = false;
  private refreshRequested = false;
  // A paint waits for its picture's pixels; the next one starts after it.
  private painting = false;
  // Counts resets: a paint that finishes after one painted nothing to speak of.
  private generation = 0;
  private readonly onVisibility = () => {
    if (!this.paintedThisRefresh) this.paintPending();
  };

  constructor(
    private readonly present: Present,
    /** A picture has reached the canvas. */
    private readonly onShown: () => void,
    private readonly counters: Counters,
    private readonly platform: PacerPlatform = globalThis,
  ) {
    platform.document?.addEventListener('visibilitychange', this.onVisibility);
  }

  /** A decoded picture whose chunk was handed in at `since`; the pacer closes it when done. */
  offer(frame: VideoFrame, since: number): void {
    if (this.pending) {
      this.pending.close();
      this.counters.totals.replaced += 1;
    }
    this.pending = frame;
    this.pendingSince = since;
    // The first picture since the last refresh is painted at once, so a
    // steady stream slower than the display waits for nothing; one that
    // comes within the same refresh waits for the next one, and only the
    // newest of those is painted.
    if (!this.paintedThisRefresh) this.paintPending();
  }

  /**
   * Paints again what `paint` paints (the picture on screen at a new size)
   * unless a paint is under way: that one takes the new size when its
   * pixels are ready.
   */
  repaint(paint: () => Promise<void> | undefined): void {
    if (this.painting) return;
    const painted = paint();
    if (painted) this.whilePainting(painted, () => {});
  }

  /** Drops the picture waiting; the next picture is painted at once. */
  reset(): void {
    this.pending?.close();
    this.pending = null;
    this.paintedThisRefresh = false;
    this.generation += 1;
  }

  close(): void {
    this.reset();
    this.platform.document?.removeEventListener('visibilitychange', this.onVisibility);
  }

  private hidden(): boolean {
    return this.platform.document?.visibilityState === 'hidden';
  }

  private paintPending() {
    const frame = this.pending;
    if (!frame || this.painting || this.hidden()) return;
    this.pending = null;
    const since = this.pendingSince;
    const generation = this.generation;
    const painted = this.present(frame);
    if (!painted) {
      this.painted(since);
      return;
    }
    this.whilePainting(painted, () => {
      // A reset meanwhile closed the picture: nothing was painted.
      if (this.generation === generation) this.painted(since);
    });
  }

  /**
   * One paint at a time. `done` runs when it has finished; then a newer
   * picture that came meanwhile goes, unless the display has not refreshed
   * since the last picture.
   */
  private whilePainting(painted: Promise<void>, done: () => void) {
    this.painting = true;
    void painted.finally(() => {
      this.painting = false;
      done();
      if (!this.paintedThisRefresh) this.paintPending();
    });
  }

  private painted(since: number) {
    this.counters.painted(this.now() - since);
    this.onShown();
    const request = this.platform.requestAnimationFrame;
    if (!request) return;
    this.paintedThisRefresh = true;
    if (this.refreshRequested) return;
    this.refreshRequested = true;
    request(() => {
      this.refreshRequested = false;
      this.paintedThisRefresh = false;
      this.paintPending();
    });
  }

  private now(): number {
    return this.platform.performance?.now() ?? Date.now();
  }
}
