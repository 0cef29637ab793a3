// The statistics overlay's figures, from two readings of the decoder's
// counters a second or so apart and the delays noted in between.
import type { DecoderCounters } from './decoder';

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

/** "Vistrel YYYY-MM-DD HH.MM.SS.png" in local time, as the host names saved pictures. */
export function pictureFileName(date: Date): string {
  const two = (value: number) => String(value).padStart(2, '0');
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}.${two(date.getMinutes())}.${two(date.getSeconds())}`;
  return `Vistrel ${day} ${time}.png`;
}
