import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyTheme,
  chooseTheme,
  deviceName,
  followSystemTheme,
  loadOptions,
  loadPanelOpen,
  loadStatsShown,
  loadTheme,
  saveOptions,
  savePanelOpen,
  saveStatsShown,
  type Options,
  type Theme,
} from './settings';

const DEFAULTS: Options = { name: 'Vistrel', audio: true, fps: null, autoStart: false, requireCode: false, phones: 1 };

/** A stand-in for the dark-mode media query whose answer and change events the test controls. */
function systemDark(initially: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initially,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    switchTo(dark: boolean) {
      query.matches = dark;
      for (const fn of listeners) fn();
    },
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute('data-mode');
});

describe('stored options', () => {
  it.each([
    ['empty storage', null, DEFAULTS],
    ['only audio', '{"audio":false}', { ...DEFAULTS, audio: false }],
    [
      'a full record',
      '{"name":"Den","audio":false,"fps":60,"autoStart":true}',
      { name: 'Den', audio: false, fps: 60, autoStart: true, requireCode: false, phones: 1 },
    ],
    ['the code switch on', '{"name":"Den","requireCode":true}', { ...DEFAULTS, name: 'Den', requireCode: true }],
    ['a code switch that is not a boolean', '{"requireCode":"yes"}', DEFAULTS],
    ['an extra field', '{"name":"Den","theme":"dark"}', { ...DEFAULTS, name: 'Den' }],
    ['null fields', '{"name":null,"audio":null,"fps":null,"autoStart":null}', DEFAULTS],
    ['an empty name', '{"name":""}', { ...DEFAULTS, name: '' }],
    ['text that is not JSON', '{name: Vistrel', DEFAULTS],
    ['JSON null', 'null', DEFAULTS],
    ['a number', '42', DEFAULTS],
    ['a text', '"Den"', DEFAULTS],
    ['an array', '["Den",false]', DEFAULTS],
    ['a name that is not text', '{"name":7,"audio":false}', { ...DEFAULTS, audio: false }],
    ['wrong-typed audio and autoStart', '{"audio":"no","autoStart":1}', DEFAULTS],
    ['a frame rate other than 60', '{"fps":30}', DEFAULTS],
    ['a frame rate given as text', '{"fps":"60"}', DEFAULTS],
    ['two phones', '{"phones":2}', { ...DEFAULTS, phones: 2 }],
    ['four phones', '{"phones":4}', { ...DEFAULTS, phones: 4 }],
    ['no phone', '{"phones":0}', DEFAULTS],
    ['more phones than receivers can be', '{"phones":5}', DEFAULTS],
    ['a part of a phone', '{"phones":2.5}', DEFAULTS],
    ['phones given as text', '{"phones":"3"}', DEFAULTS],
    ['phones given as a switch', '{"phones":true}', DEFAULTS],
  ])('%s loads as the cleaned record', (_case, stored, expected) => {
    if (stored !== null) localStorage.setItem('vistrel.options', stored);
    expect(loadOptions()).toEqual(expected);
  });

  it('saves exactly the four fields, in order, and the code switch only while it is on', () => {
    const loaded = loadOptions();
    saveOptions({ ...loaded, extra: 'dropped' } as typeof loaded);
    expect(localStorage.getItem('vistrel.options')).toBe('{"name":"Vistrel","audio":true,"fps":null,"autoStart":false}');
    saveOptions({ ...loaded, requireCode: true });
    expect(localStorage.getItem('vistrel.options')).toBe(
      '{"name":"Vistrel","audio":true,"fps":null,"autoStart":false,"requireCode":true}',
    );
    expect(loadOptions().requireCode).toBe(true);
  });

  it('saves the phone count only above one', () => {
    saveOptions({ ...DEFAULTS, phones: 1 });
    expect(localStorage.getItem('vistrel.options')).toBe('{"name":"Vistrel","audio":true,"fps":null,"autoStart":false}');
    saveOptions({ ...DEFAULTS, requireCode: true, phones: 3 });
    expect(localStorage.getItem('vistrel.options')).toBe(
      '{"name":"Vistrel","audio":true,"fps":null,"autoStart":false,"requireCode":true,"phones":3}',
    );
    expect(loadOptions().phones).toBe(3);
  });

  it('keeps working when storage refuses access', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    try {
      expect(loadOptions()).toEqual(DEFAULTS);
      expect(loadTheme()).toBe('system');
      expect(loadPanelOpen()).toBe(true);
      expect(() => saveOptions(DEFAULTS)).not.toThrow();
    } finally {
      vi.restoreAllMocks();
    }
  });
});

describe('stored theme and panel', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ])('theme %s loads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('vistrel.theme', stored);
    expect(loadTheme()).toBe(expected);
  });

  it.each([
    ['0', false],
    ['1', true],
    [null, true],
    ['x', true],
  ])('sidebar %s loads as open=%s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('vistrel.sidebar', stored);
    expect(loadPanelOpen()).toBe(expected);
  });

  it('savePanelOpen stores "0" when closed and "1" when open', () => {
    savePanelOpen(false);
    expect(localStorage.getItem('vistrel.sidebar')).toBe('0');
    expect(loadPanelOpen()).toBe(false);
    savePanelOpen(true);
    expect(localStorage.getItem('vistrel.sidebar')).toBe('1');
    expect(loadPanelOpen()).toBe(true);
  });

  it.each([
    ['1', true],
    ['0', false],
    [null, false],
    ['x', false],
  ])('statistics %s load as shown=%s (off unless turned on)', (stored, expected) => {
    if (stored !== null) localStorage.setItem('vistrel.stats', stored);
    expect(loadStatsShown()).toBe(expected);
  });

  it('saveStatsShown stores "1" when shown and "0" when hidden', () => {
    saveStatsShown(true);
    expect(localStorage.getItem('vistrel.stats')).toBe('1');
    expect(loadStatsShown()).toBe(true);
    saveStatsShown(false);
    expect(localStorage.getItem('vistrel.stats')).toBe('0');
    expect(loadStatsShown()).toBe(false);
  });
});

describe('appearance', () => {
  it.each<[Theme, boolean, string]>([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', false, 'light'],
    ['system', true, 'dark'],
  ])('%s with a dark system=%s applies %s', (theme, dark, mode) => {
    systemDark(dark);
    applyTheme(theme);
    expect(document.documentElement.getAttribute('data-mode')).toBe(mode);
  });

  it('chooseTheme stores the choice, "system" included, and applies it', () => {
    systemDark(true);
    chooseTheme('light');
    expect([localStorage.getItem('vistrel.theme'), document.documentElement.dataset.mode]).toEqual(['light', 'light']);
    chooseTheme('system');
    expect([localStorage.getItem('vistrel.theme'), document.documentElement.dataset.mode]).toEqual(['system', 'dark']);
  });

  it('follows a system switch only while the stored choice is "system"', () => {
    const system = systemDark(false);
    const stop = followSystemTheme();
    chooseTheme('system');
    system.switchTo(true);
    expect(document.documentElement.dataset.mode).toBe('dark');
    chooseTheme('light');
    system.switchTo(false);
    system.switchTo(true);
    expect(document.documentElement.dataset.mode).toBe('light');
    stop();
  });
});

describe('deviceName', () => {
  it.each([
    ['Vistrel', 'Vistrel'],
    [' Phone ', 'Phone'],
    ['  ', 'Vistrel'],
    ['', 'Vistrel'],
    ['\tLiving room\n', 'Living room'],
  ])('%j is sent as %j', (typed, sent) => {
    expect(deviceName(typed)).toBe(sent);
  });
});
