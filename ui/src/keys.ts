// The page's keyboard shortcuts, as a pure rule so it can be checked without a DOM.

export type KeyAction =
  | 'toggleFullscreen'
  | 'leaveFullscreen'
  | 'leaveSpotlight'
  // A digit: the spotlight on receiver k (or off again, when k has it).
  | { spotlight: number }
  | 'togglePanel'
  | 'toggleStats'
  | 'savePicture'
  | 'toggleRecording'
  | null;

export interface KeyPress {
  key?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  target?: unknown;
}

interface MaybeElement {
  closest?: (selector: string) => unknown;
}

/** The user is typing when the key goes to a form field (or something inside one). */
export function isTyping(target: unknown): boolean {
  const element = target as MaybeElement | null | undefined;
  return typeof element?.closest === 'function' && element.closest('input, select, textarea') != null;
}

/**
 * What a key does. Escape steps back one level at a time: out of the
 * spotlight first (staying in full screen), then out of full screen. A digit
 * names a receiver by its number (the 2 of "Vistrel 2"), so a phone keeps
 * its key however many others are shown.
 */
export function keyAction(event: KeyPress, fullscreen: boolean, spotlight: number | null = null): KeyAction {
  // Modified keys belong to the browser and the system (Ctrl+F, Alt+S, …).
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  // Some synthetic key events (autofill) carry no key at all.
  const key = typeof event.key === 'string' ? event.key : '';
  const typing = isTyping(event.target);
  if (key === 'F11' || (key.toLowerCase() === 'f' && !typing)) return 'toggleFullscreen';
  if (key === 'Escape' && spotlight !== null) return 'leaveSpotlight';
  if (key === 'Escape' && fullscreen) return 'leaveFullscreen';
  if (/^[1-4]$/.test(key) && !typing) return { spotlight: Number(key) };
  if (key.toLowerCase() === 's' && !typing) return 'togglePanel';
  if (key.toLowerCase() === 'i' && !typing) return 'toggleStats';
  if (key.toLowerCase() === 'p' && !typing) return 'savePicture';
  if (key.toLowerCase() === 'r' && !typing) return 'toggleRecording';
  return null;
}
