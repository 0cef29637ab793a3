// Small pieces of page state shared by the components: whether the page is
// seen, a clock for what changes on its own seconds, the resting mouse, and
// full screen.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { inWindowShell, setWindowFullscreen } from './bridge';

export const IDLE_DELAY = 2500;

const pageVisible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

/**
 * Whether the page can be seen: false while its window is minimised or its
 * tab in the background. Whatever only updates what is shown (clocks,
 * figures) waits meanwhile.
 */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    const onChange = () => setVisible(pageVisible());
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);
  return visible;
}

/**
 * The time as `read` tells it, read again `untilNext(time)` ms after each
 * reading (null: it no longer changes), at once when the page is seen again
 * and never while it is hidden. Callers keep `untilNext` the same function
 * until what it counts changes (useCallback): a new one starts afresh.
 */
export function useTickingClock(read: () => number, untilNext: (time: number) => number | null): number {
  const visible = usePageVisible();
  const [now, setNow] = useState(read);
  useEffect(() => {
    if (!visible) return;
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      const time = read();
      setNow(time);
      const wait = untilNext(time);
      if (wait !== null) timer = setTimeout(tick, wait);
    };
    // At once: the page may have been hidden for a while.
    timer = setTimeout(tick, 0);
    return () => clearTimeout(timer);
  }, [visible, read, untilNext]);
  return now;
}

/** True once the mouse has rested for IDLE_DELAY; `wake` is for each move. */
export function useIdle(): [boolean, () => void] {
  const [idle, setIdle] = useState(false);
  const timerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const wake = useCallback(() => {
    setIdle(false);
    clearTimeout(timerRef.current);
    timerRef.current = setTimeout(() => setIdle(true), IDLE_DELAY);
  }, []);
  useEffect(() => {
    timerRef.current = setTimeout(() => setIdle(true), IDLE_DELAY);
    return () => clearTimeout(timerRef.current);
  }, []);
  return [idle, wake];
}

/**
 * Full screen: the application window's in the window, the Fullscreen API's
 * in a browser tab (which the browser can also leave by itself).
 */
export function useFullscreen(): [boolean, (on: boolean) => Promise<void>] {
  const [fullscreen, setFullscreenState] = useState(false);
  const setFullscreen = useCallback(async (on: boolean) => {
    try {
      if (inWindowShell()) {
        await setWindowFullscreen(on);
      } else if (on) {
        await document.documentElement.requestFullscreen();
      } else if (document.fullscreenElement) {
        await document.exitFullscreen();
      }
      setFullscreenState(on);
    } catch {
      // Refused: the window is as it was, and so is `fullscreen`.
    }
  }, []);
  useEffect(() => {
    if (inWindowShell()) return;
    const onChange = () => setFullscreenState(document.fullscreenElement != null);
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);
  return [fullscreen, setFullscreen];
}
