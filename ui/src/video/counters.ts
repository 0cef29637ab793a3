// What the statistics overlay shows: running totals since the page loaded
// (a few additions per frame), the arrival -> painted delays while the
// overlay asks for them, and the figures from two readings of the totals a
// second or so apart.

export interface DecoderCounters {
  received: number; // frame messages taken in
  receivedBytes: number;
  shown: number; // pictures painted
  replaced: number; // pictures a newer one replaced before they were painted
  skipped: number; // frames left out to catch up with the stream
}

export class Counters {
  readonly totals: DecoderCounters = { received: 0, receivedBytes: 0, shown: 0, replaced: 0, skipped: 0 };
  // Arrival -> painted delays since the last take; null while nobody asks.
  private delays: number[] | null = null;

  /** A picture was painted `delay` ms after its frame was handed in. */
  painted(delay: number): void {
    this.totals.shown += 1;
    this.delays?.push(delay);
  }

  /** Starts (or stops, with false) noting arrival -> painted delays. */
  noteDelays(on: boolean): void {
    this.delays = on ? [] : null;
  }

  /** The delays noted since the last call, in milliseconds. */
  takeDelays(): number[] {
    const taken = this.delays ?? [];
    if (this.delays) this.delays = [];
    return taken;
  }
}

export interface Reading {
  at: number; // ms, performance.now()
  counters: DecoderCounters;
}

export interface Figures {
  receivedPerSecond: number;
  shownPerSecond: number;
  replacedPerSecond: number;
  skippedPerSecond: number;
  megabitsPerSecond: number;
  medianDelay: number | null; // ms; null without a painted picture
}

export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export function figures(before: Reading, after: Reading, delays: readonly number[]): Figures {
  const seconds = Math.max(after.at - before.at, 1) / 1000;
  const rate = (key: keyof DecoderCounters) => (after.counters[key] - before.counters[key]) / seconds;
  return {
    receivedPerSecond: rate('received'),
    shownPerSecond: rate('shown'),
    replacedPerSecond: rate('replaced'),
    skippedPerSecond: rate('skipped'),
    megabitsPerSecond: (rate('receivedBytes') * 8) / 1e6,
    medianDelay: median(delays),
  };
}
