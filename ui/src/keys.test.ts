import { describe, expect, it } from 'vitest';
import { isTyping, keyAction, type KeyAction, type KeyPress } from './keys';

// Targets without a DOM: a form field answers `closest` with itself.
const field = { closest: () => ({}) };
const page = { closest: () => null };

describe('keyAction', () => {
  it.each<[string, KeyPress, boolean, KeyAction]>([
    ['F in the name field types', { key: 'f', target: field }, false, null],
    ['F11 in the name field toggles', { key: 'F11', target: field }, false, 'toggleFullscreen'],
    ['f elsewhere toggles', { key: 'f', target: page }, false, 'toggleFullscreen'],
    ['Shift+F elsewhere toggles', { key: 'F', target: page }, false, 'toggleFullscreen'],
    ['F in full screen toggles back', { key: 'f', target: page }, true, 'toggleFullscreen'],
    ['Ctrl+F does nothing', { key: 'f', ctrlKey: true, target: page }, false, null],
    ['Meta+F does nothing', { key: 'f', metaKey: true, target: page }, false, null],
    ['Alt+F11 does nothing', { key: 'F11', altKey: true, target: page }, false, null],
    ['S toggles the panel', { key: 's', target: page }, false, 'togglePanel'],
    ['Shift+S toggles the panel', { key: 'S', target: page }, false, 'togglePanel'],
    ['S also toggles in full screen', { key: 's', target: page }, true, 'togglePanel'],
    ['S in the name field types', { key: 's', target: field }, false, null],
    ['Alt+S does nothing', { key: 's', altKey: true, target: page }, false, null],
    ['I toggles the statistics', { key: 'i', target: page }, false, 'toggleStats'],
    ['Shift+I in full screen toggles the statistics', { key: 'I', target: page }, true, 'toggleStats'],
    ['I in the name field types', { key: 'i', target: field }, false, null],
    ['Ctrl+I does nothing', { key: 'i', ctrlKey: true, target: page }, false, null],
    ['P saves the picture', { key: 'p', target: page }, false, 'savePicture'],
    ['P in the name field types', { key: 'p', target: field }, false, null],
    ['Ctrl+P is the browser\'s', { key: 'p', ctrlKey: true, target: page }, false, null],
    ['R records or stops', { key: 'r', target: page }, false, 'toggleRecording'],
    ['Shift+R in full screen records or stops', { key: 'R', target: page }, true, 'toggleRecording'],
    ['R in the name field types', { key: 'r', target: field }, false, null],
    ['Ctrl+R is the browser\'s reload', { key: 'r', ctrlKey: true, target: page }, false, null],
    ['Escape in full screen leaves it', { key: 'Escape', target: page }, true, 'leaveFullscreen'],
    ['Escape in the name field in full screen leaves it', { key: 'Escape', target: field }, true, 'leaveFullscreen'],
    ['Escape out of full screen does nothing', { key: 'Escape', target: page }, false, null],
    ['other keys do nothing', { key: 'a', target: page }, false, null],
    ['an event without a key does nothing', { target: page }, false, null],
    ['a target that is no element counts as not typing', { key: 'f', target: {} }, false, 'toggleFullscreen'],
  ])('%s', (_case, press, fullscreen, expected) => {
    expect(keyAction(press, fullscreen)).toBe(expected);
  });
});

describe('keyAction with several phones', () => {
  it.each<[string, KeyPress, boolean, number | null, KeyAction]>([
    ['a digit names its receiver', { key: '3', target: page }, false, null, { spotlight: 3 }],
    ['a digit works in full screen and with a spotlight', { key: '1', target: page }, true, 2, { spotlight: 1 }],
    ['digits stop at 4', { key: '5', target: page }, false, null, null],
    ['0 names nobody', { key: '0', target: page }, false, null, null],
    ['a digit in the name field types', { key: '2', target: field }, false, null, null],
    ['Ctrl+2 is the browser\'s tab', { key: '2', ctrlKey: true, target: page }, false, null, null],
    ['Alt+1 is the system\'s', { key: '1', altKey: true, target: page }, false, null, null],
    ['Escape leaves the spotlight first, staying in full screen', { key: 'Escape', target: page }, true, 2, 'leaveSpotlight'],
    ['Escape leaves the spotlight out of full screen', { key: 'Escape', target: page }, false, 2, 'leaveSpotlight'],
    ['Escape without a spotlight leaves full screen', { key: 'Escape', target: page }, true, null, 'leaveFullscreen'],
  ])('%s', (_case, press, fullscreen, spotlight, expected) => {
    expect(keyAction(press, fullscreen, spotlight)).toEqual(expected);
  });
});

describe('isTyping', () => {
  it.each([
    ['input', true],
    ['textarea', true],
    ['select', true],
    ['button', false],
    ['div', false],
  ])('a key on a %s counts as typing: %s', (tag, typing) => {
    expect(isTyping(document.createElement(tag))).toBe(typing);
  });

  it('counts an element inside a form field', () => {
    const select = document.createElement('select');
    const option = document.createElement('option');
    select.append(option);
    expect(isTyping(option)).toBe(true);
  });
});
