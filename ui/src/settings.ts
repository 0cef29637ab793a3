// What the page keeps between runs, in the web view's local storage: the
// receiver options, the appearance and whether the side panel is open.

export type Theme = 'system' | 'light' | 'dark';

export interface Options {
  name: string;
  audio: boolean;
  fps: 60 | null;
  autoStart: boolean;
  /** New devices must enter a code that each start draws. */
  requireCode: boolean;
  /** How many receivers a start offers, one phone each. */
  phones: PhoneCount;
}

export type PhoneCount = 1 | 2 | 3 | 4;

export const PHONE_COUNTS: readonly PhoneCount[] = [1, 2, 3, 4];

const isPhoneCount = (value: unknown): value is PhoneCount => PHONE_COUNTS.includes(value as PhoneCount);

export const DEFAULT_NAME = 'Vistrel';

const OPTIONS_KEY = 'vistrel.options';
const SIDEBAR_KEY = 'vistrel.sidebar';
const STATS_KEY = 'vistrel.stats';
const THEME_KEY = 'vistrel.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function defaultOptions(): Options {
  return { name: DEFAULT_NAME, audio: true, fps: null, autoStart: false, requireCode: false, phones: 1 };
}

/** The name the iPhone shows: the typed name trimmed, or the default when blank. */
export function deviceName(name: string): string {
  return name.trim() || DEFAULT_NAME;
}

// Storage can be missing or refuse access (a locked-down profile); the page
// then runs on defaults instead of failing to start.
function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Nothing to do: the setting simply does not survive a restart.
  }
}

export function loadOptions(): Options {
  const options = defaultOptions();
  let stored: unknown;
  try {
    stored = JSON.parse(read(OPTIONS_KEY) ?? '{}');
  } catch {
    return options;
  }
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return options;
  const record = stored as Record<string, unknown>;
  // A field of the wrong type falls back to its default, like a missing one.
  if (typeof record.name === 'string') options.name = record.name;
  if (typeof record.audio === 'boolean') options.audio = record.audio;
  if (record.fps === 60) options.fps = 60;
  if (typeof record.autoStart === 'boolean') options.autoStart = record.autoStart;
  // Records from before the code switch have no such field: off.
  if (record.requireCode === true) options.requireCode = true;
  // Anything but a whole count the receivers offer (2.5, "3", 9) is one phone.
  if (isPhoneCount(record.phones)) options.phones = record.phones;
  return options;
}

export function saveOptions(options: Options) {
  // Written field by field so that the stored record has exactly these, in
  // this order; the code switch only while it is on and the phone count only
  // above one, so records stay as they were.
  const { name, audio, fps, autoStart, requireCode, phones } = options;
  write(
    OPTIONS_KEY,
    JSON.stringify({ name, audio, fps, autoStart, ...(requireCode ? { requireCode } : {}), ...(phones > 1 ? { phones } : {}) }),
  );
}

export function loadPanelOpen(): boolean {
  return read(SIDEBAR_KEY) !== '0';
}

export function savePanelOpen(open: boolean) {
  write(SIDEBAR_KEY, open ? '1' : '0');
}

/** The statistics overlay is off unless the user turned it on. */
export function loadStatsShown(): boolean {
  return read(STATS_KEY) === '1';
}

export function saveStatsShown(shown: boolean) {
  write(STATS_KEY, shown ? '1' : '0');
}

export function loadTheme(): Theme {
  const stored = read(THEME_KEY);
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

function systemIsDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

export function applyTheme(theme: Theme) {
  const dark = theme === 'dark' || (theme === 'system' && systemIsDark());
  document.documentElement.setAttribute('data-mode', dark ? 'dark' : 'light');
}

/** Stores and applies an appearance; the caller updates its own `theme` state. */
export function chooseTheme(theme: Theme) {
  write(THEME_KEY, theme);
  applyTheme(theme);
}

/** Re-applies the stored appearance whenever the system switches light/dark. */
export function followSystemTheme(): () => void {
  if (typeof matchMedia !== 'function') return () => undefined;
  const query = matchMedia(DARK_QUERY);
  const onChange = () => applyTheme(loadTheme());
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
