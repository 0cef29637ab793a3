import { describe, expect, it } from 'vitest';
import { andList, orList, quoted } from './lists';

describe('lists in sentences', () => {
  it.each([
    [[], '', ''],
    [['A'], 'A', 'A'],
    [['A', 'B'], 'A and B', 'A or B'],
    [['A', 'B', 'C'], 'A, B and C', 'A, B or C'],
    [['A', 'B', 'C', 'D'], 'A, B, C and D', 'A, B, C or D'],
  ])('%j reads "%s" and "%s"', (items, and, or) => {
    expect([andList(items), orList(items)]).toEqual([and, or]);
  });

  it('quotes each item', () => {
    expect(andList(quoted(['a.png', 'b.png']))).toBe('“a.png” and “b.png”');
  });
});
