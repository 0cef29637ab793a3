import { describe, expect, it } from 'vitest';
import { Counters, figures, median } from './counters';

const counters = (received: number, receivedBytes: number, shown: number, replaced = 0, skipped = 0) => ({
  received,
  receivedBytes,
  shown,
  replaced,
  skipped,
});

describe('Counters', () => {
  it('notes delays only while asked, and each take empties them', () => {
    const noted = new Counters();
    noted.painted(12);
    expect(noted.takeDelays()).toEqual([]);
    noted.noteDelays(true);
    noted.painted(30);
    noted.painted(10);
    expect(noted.takeDelays()).toEqual([30, 10]);
    expect(noted.takeDelays()).toEqual([]);
    noted.noteDelays(false);
    noted.painted(5);
    expect(noted.takeDelays()).toEqual([]);
    expect(noted.totals.shown).toBe(4);
  });
});

describe('statistics figures', () => {
  it('turns two readings into rates per second over the time between them', () => {
    const before = { at: 1000, counters: counters(100, 400_000, 90, 5, 1) };
    const after = { at: 3000, counters: counters(220, 2_400_000, 200, 9, 7) };
    expect(figures(before, after, [30, 10, 20])).toEqual({
      receivedPerSecond: 60,
      shownPerSecond: 55,
      replacedPerSecond: 2,
      skippedPerSecond: 3,
      megabitsPerSecond: 8,
      medianDelay: 20,
    });
  });

  it('survives two readings at the same instant and a second without pictures', () => {
    const same = { at: 5000, counters: counters(1, 10, 1) };
    const f = figures(same, same, []);
    expect(f.receivedPerSecond).toBe(0);
    expect(f.medianDelay).toBeNull();
  });

  it.each([
    [[], null],
    [[7], 7],
    [[3, 1, 2], 2],
    [[4, 1, 3, 2], 2.5],
  ])('median of %j is %s', (values, expected) => {
    expect(median(values)).toBe(expected);
  });
});
