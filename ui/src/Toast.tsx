// A sentence over the stage for a few seconds: a saved picture, a finished
// recording (with a button that shows its folder), a failure.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

export const TOAST_TIME = 4000;
export const LONG_TOAST_TIME = 10000;

export interface ToastMessage {
  text: string;
  error: boolean;
  // A recording's sentence: with a button that shows the folder.
  openFolder?: boolean;
}

export type ShowToast = (text: string, error?: boolean, openFolder?: boolean) => void;

export function useToast(): [ToastMessage | null, ShowToast] {
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const timerRef = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showToast = useCallback<ShowToast>((text, error = false, openFolder = false) => {
    setToast({ text, error, openFolder });
    clearTimeout(timerRef.current);
    // A sentence with a button stays long enough to reach it.
    timerRef.current = setTimeout(() => setToast(null), openFolder ? LONG_TOAST_TIME : TOAST_TIME);
  }, []);
  useEffect(() => () => clearTimeout(timerRef.current), []);
  return [toast, showToast];
}

export function Toast({ toast, onOpenFolder }: { toast: ToastMessage; onOpenFolder: () => void }) {
  return (
    <div class={['toast', toast.error && 'error', toast.openFolder && 'with-action'].filter(Boolean).join(' ')} role="status">
      {toast.text}
      {toast.openFolder && (
        <button type="button" class="link" onClick={onOpenFolder}>
          Open folder
        </button>
      )}
    </div>
  );
}
