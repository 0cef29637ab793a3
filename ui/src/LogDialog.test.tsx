import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createRef, render } from 'preact';
import { act } from 'preact/test-utils';
import { LOG_CAP, LogDialog, appendLog, openModal } from './LogDialog';
import { click, fakeDialogs, mount } from './test-utils';

const numbered = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

describe('appendLog', () => {
  it.each([
    ['an empty log', [], 'first', ['first']],
    ['a short log', ['a', 'b'], 'c', ['a', 'b', 'c']],
    ['a log one short of the cap', numbered(1, 499), 'line 500', numbered(1, 500)],
    ['a full log', numbered(1, 500), 'line 501', numbered(2, 501)],
  ])('appends to %s, keeping the newest 500', (_case, lines, line, expected) => {
    expect(appendLog(lines, line)).toEqual(expected);
  });

  it('keeps lines 2 to 501 after 501 appends', () => {
    let lines: string[] = [];
    for (const line of numbered(1, 501)) lines = appendLog(lines, line);
    expect(lines).toHaveLength(LOG_CAP);
    expect([lines[0], lines[LOG_CAP - 1]]).toEqual(['line 2', 'line 501']);
  });

  it('leaves the old list unchanged', () => {
    const lines = ['a'];
    appendLog(lines, 'b');
    expect(lines).toEqual(['a']);
  });
});

describe('LogDialog', () => {
  beforeAll(fakeDialogs);
  afterEach(() => {
    document.body.innerHTML = '';
    vi.unstubAllGlobals();
  });

  function show(lines: string[]) {
    const ref = createRef<HTMLDialogElement>();
    const view = mount(<LogDialog lines={lines} dialogRef={ref} />);
    openModal(ref.current);
    const dialog = ref.current!;
    const button = (text: string) => [...dialog.querySelectorAll('button')].find((b) => b.textContent === text)!;
    return { ...view, dialog, pre: dialog.querySelector('pre')!, button };
  }

  it('is labelled by its heading "Log"', () => {
    const { dialog } = show([]);
    const heading = document.getElementById(dialog.getAttribute('aria-labelledby')!);
    expect(heading?.tagName).toBe('H2');
    expect(heading?.textContent).toBe('Log');
  });

  it.each([
    ['no lines', [], 'No output yet.', true],
    ['two lines', ['a', 'b'], 'a\nb', false],
    ['markup characters', ['<b>bold</b> & <i>'], '<b>bold</b> & <i>', false],
  ])('shows %s as plain text', (_case, lines, text, copyDisabled) => {
    const { pre, button } = show(lines);
    expect(pre.textContent).toBe(text);
    expect(pre.children).toHaveLength(0);
    expect(button('Copy').disabled).toBe(copyDisabled);
    expect(button('Copy').className).toBe('secondary');
    expect(button('Close').className).toBe('secondary');
  });

  it('copies the lines joined by line feeds, with none at the end', () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const { button } = show(['a', 'b']);
    click(button('Copy'));
    expect(writeText).toHaveBeenCalledWith('a\nb');
  });

  it.each([
    ['refuses the write', { clipboard: { writeText: () => Promise.reject(new Error('denied')) } }],
    ['is missing', {}],
  ])('says nothing when the clipboard %s', (_case, nav) => {
    vi.stubGlobal('navigator', nav);
    const { button } = show(['a']);
    expect(() => click(button('Copy'))).not.toThrow();
  });

  it('closes on "Close" and keeps its lines', () => {
    const { dialog, pre, button } = show(['kept']);
    click(button('Close'));
    expect(dialog.open).toBe(false);
    openModal(dialog);
    expect(pre.textContent).toBe('kept');
  });

  it.each([
    ['the dimmed backdrop', (d: HTMLDialogElement) => click(d), false],
    ['the text area', (d: HTMLDialogElement) => click(d.querySelector('pre')), true],
    ['the header', (d: HTMLDialogElement) => click(d.querySelector('header')), true],
    [
      'the backdrop after selecting text from the log',
      (d: HTMLDialogElement) =>
        act(() => {
          d.querySelector('pre')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
          d.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        }),
      true,
    ],
  ])('a click on %s keeps it open: %s', (_case, clickOn, stillOpen) => {
    const { dialog } = show(['x']);
    clickOn(dialog);
    expect(dialog.open).toBe(stillOpen);
  });

  it('scrolls the text area to its end as lines arrive', () => {
    const ref = createRef<HTMLDialogElement>();
    const root = document.createElement('div');
    document.body.append(root);
    act(() => render(<LogDialog lines={['a']} dialogRef={ref} />, root));
    const pre = root.querySelector('pre')!;
    let top = 0;
    Object.defineProperty(pre, 'scrollHeight', { configurable: true, get: () => 1234 });
    Object.defineProperty(pre, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) });
    act(() => render(<LogDialog lines={['a', 'b']} dialogRef={ref} />, root));
    expect(top).toBe(1234);
  });
});
