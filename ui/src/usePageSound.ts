// The run's sound when the page plays it (several receivers, the host
// handing their sound over): the output opens with the start, inside the
// Start click's gesture, and follows the heard phone the receiver's state
// names; the receiver's flows close it when the start says the host plays
// the sound itself, or when the run ends. An automatic start has no
// gesture: its output waits for the first click or key on the page.
import { useCallback, useEffect, useMemo, useRef } from 'preact/hooks';
import { heardReceiver } from './phones';
import type { ReceiverState } from './receiver';
import { PageSound } from './sound/page_sound';

export interface RunSound {
  /** Opens the output for a new run; call it within the click that starts it. */
  open: () => void;
  /** A sound message of receiver k; only the heard one's is played. */
  push: (receiver: number, message: ArrayBuffer) => void;
  close: () => void;
}

export function usePageSound(state: ReceiverState, onError: (text: string) => void): RunSound {
  const soundRef = useRef<PageSound | null>(null);

  const close = useCallback(() => {
    soundRef.current?.close();
    soundRef.current = null;
  }, []);
  const open = useCallback(() => {
    soundRef.current?.close();
    soundRef.current = new PageSound(onError);
  }, [onError]);
  const push = useCallback((receiver: number, message: ArrayBuffer) => soundRef.current?.push(receiver, message), []);

  // Switching the spotlight switches the sound at once; no session notices.
  const heard = heardReceiver(state);
  useEffect(() => {
    soundRef.current?.hear(heard);
  }, [heard]);

  useEffect(() => {
    const wake = () => soundRef.current?.resume();
    window.addEventListener('pointerdown', wake, true);
    window.addEventListener('keydown', wake, true);
    return () => {
      window.removeEventListener('pointerdown', wake, true);
      window.removeEventListener('keydown', wake, true);
      close();
    };
  }, [close]);

  return useMemo(() => ({ open, push, close }), [open, push, close]);
}
