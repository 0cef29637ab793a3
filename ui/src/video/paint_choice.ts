// Chooses how the page paints its pictures: its own converter or the
// engine's drawImage, whichever measures faster here. Which one wins
// depends on the engine, the machine and the sizes (WebKit's drawImage took
// 5 ms a 720p picture on one machine and 15 ms on another; Chromium's three
// times the converter's), so the first pictures of each picture and canvas
// size are painted both ways in turn and timed, and the faster way is kept
// until the sizes change.

export type PaintWay = 'convert' | 'draw';

/** Pictures timed each way before choosing. */
export const TRIAL_PAINTS = 5;
// The converter must be this much faster to be chosen: where the two cost
// about the same, the engine's own paint is kept.
const CONVERT_ADVANTAGE = 0.9;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export class PaintChoice {
  private key = '';
  private times: Record<PaintWay, number[]> = { convert: [], draw: [] };
  private chosen: PaintWay | null = null;

  /** The way to paint the next picture of `key` (its picture and canvas sizes). */
  next(key: string): PaintWay {
    if (key !== this.key) {
      this.key = key;
      this.times = { convert: [], draw: [] };
      this.chosen = null;
    }
    if (this.chosen) return this.chosen;
    return this.times.convert.length <= this.times.draw.length ? 'convert' : 'draw';
  }

  /** Notes that a paint of `key` took `ms` the `way` way. */
  noteTime(key: string, way: PaintWay, ms: number): void {
    if (key !== this.key || this.chosen) return;
    this.times[way].push(ms);
    const { convert, draw } = this.times;
    if (convert.length < TRIAL_PAINTS || draw.length < TRIAL_PAINTS) return;
    this.chosen = median(convert) < median(draw) * CONVERT_ADVANTAGE ? 'convert' : 'draw';
  }

  /** The way chosen for the current sizes, or null while still trying both. */
  get choice(): PaintWay | null {
    return this.chosen;
  }
}
