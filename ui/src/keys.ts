// The page's keyboard shortcuts, as a pure rule so it can be checked without a DOM.

export type KeyAction =
  | 'toggleFullscreen'
  | 'leaveFullscreen'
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

export function keyAction(event: KeyPress, fullscreen: boolean): KeyAction {
  // Modified keys belong to the browser and the system (Ctrl+F, Alt+S, …).
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  // Some synthetic key events (autofill) carry no key at all.
  const key = typeof event.key === 'string' ? event.key : '';
  const typing = isTyping(event.target);
  if (key === 'F11' || (key.toLowerCase() === 'f' && !typing)) return 'toggleFullscreen';
  if (key === 'Escape' && fullscreen) return 'leaveFullscreen';
  if (key.toLowerCase() === 's' && !typing) return 'togglePanel';
  if (key.toLowerCase() === 'i' && !typing) return 'toggleStats';
  if (key.toLowerCase() === 'p' && !typing) return 'savePicture';
  if (key.toLowerCase() === 'r' && !typing) return 'toggleRecording';
  return null;
}
