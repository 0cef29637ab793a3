import { describe, expect, it } from 'vitest';
import { PaintChoice, TRIAL_PAINTS, type PaintWay } from './paint_choice';

/** Paints `count` pictures of `key`, each way taking what `cost` says; the ways used, in order. */
function paint(choice: PaintChoice, key: string, count: number, cost: Record<PaintWay, number | number[]>) {
  const ways: PaintWay[] = [];
  const used = { convert: 0, draw: 0 };
  for (let i = 0; i < count; i++) {
    const way = choice.next(key);
    const price = cost[way];
    choice.noteTime(key, way, Array.isArray(price) ? price[used[way]++ % price.length] : price);
    ways.push(way);
  }
  return ways;
}

describe('PaintChoice', () => {
  it('tries both ways in turn, then keeps the faster', () => {
    const choice = new PaintChoice();
    const ways = paint(choice, '1280x720>800x450', 2 * TRIAL_PAINTS + 4, { convert: 2, draw: 15 });
    expect(ways.slice(0, 2 * TRIAL_PAINTS)).toEqual(Array.from({ length: 2 * TRIAL_PAINTS }, (_, i) => (i % 2 ? 'draw' : 'convert')));
    expect(ways.slice(2 * TRIAL_PAINTS)).toEqual(['convert', 'convert', 'convert', 'convert']);
    expect(choice.choice).toBe('convert');
  });

  it.each([
    ['drawImage faster', { convert: 8, draw: 5 }, 'draw'],
    ['a tie keeps the engine\'s paint', { convert: 5, draw: 5 }, 'draw'],
    ['the converter only slightly faster', { convert: 4.8, draw: 5 }, 'draw'],
    ['a slow first paint (compiling) does not count against the converter', { convert: [40, 2, 2, 2, 2], draw: 5 }, 'convert'],
    ['one hiccup of the engine does not count for the converter', { convert: 6, draw: [5, 5, 60, 5, 5] }, 'draw'],
  ] as const)('%s', (_case, cost, expected) => {
    const choice = new PaintChoice();
    paint(choice, 'k', 2 * TRIAL_PAINTS, cost as Record<PaintWay, number | number[]>);
    expect(choice.choice).toBe(expected);
  });

  it('tries again when the sizes change (a turned phone, a resized window), and ignores times of the old sizes', () => {
    const choice = new PaintChoice();
    paint(choice, 'small', 2 * TRIAL_PAINTS, { convert: 2, draw: 10 });
    expect(choice.choice).toBe('convert');
    expect(choice.next('full screen')).toBe('convert');
    expect(choice.choice).toBeNull();
    choice.noteTime('small', 'draw', 0.1);
    paint(choice, 'full screen', 2 * TRIAL_PAINTS, { convert: 20, draw: 9 });
    expect(choice.choice).toBe('draw');
  });
});
