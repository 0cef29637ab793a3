// Lists in the page's sentences: "A and B", "A, B or C".

/** What goes before the item at `index` of `count`: nothing, ", ", or the last one's " and "/" or ". */
export function listSeparator(index: number, count: number, last: 'and' | 'or'): string {
  if (index === 0) return '';
  return index === count - 1 ? ` ${last} ` : ', ';
}

const joined = (items: string[], last: 'and' | 'or') =>
  items.map((item, index) => listSeparator(index, items.length, last) + item).join('');

/** "A", "A and B", "A, B and C". */
export const andList = (items: string[]) => joined(items, 'and');

/** "A", "A or B", "A, B or C". */
export const orList = (items: string[]) => joined(items, 'or');

/** Each in curly quotes: “a.png”. */
export const quoted = (items: string[]) => items.map((item) => `“${item}”`);
