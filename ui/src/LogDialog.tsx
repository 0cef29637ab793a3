// The log: UxPlay's output and the page's own lines, read in a modal dialog.
import type { Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export const LOG_CAP = 500;

/** The log with one more line, keeping only the newest LOG_CAP lines. */
export function appendLog(lines: readonly string[], line: string): string[] {
  const next = [...lines, line];
  return next.length > LOG_CAP ? next.slice(next.length - LOG_CAP) : next;
}

/** Opens a dialog modally; a no-op when it is already open. */
export function openModal(dialog: HTMLDialogElement | null) {
  if (dialog && !dialog.open) dialog.showModal();
}

interface Props {
  lines: readonly string[];
  dialogRef: Ref<HTMLDialogElement>;
}

export function LogDialog({ lines, dialogRef }: Props) {
  const textRef = useRef<HTMLPreElement>(null);
  // A text selection dragged from the log out of the box ends with a click on
  // the dialog itself; a press that began inside the box must not close it.
  const pressedInsideRef = useRef(false);
  const text = lines.join('\n');

  useEffect(() => {
    const area = textRef.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [lines]);

  const close = (event: Event) => {
    (event.currentTarget as HTMLElement).closest('dialog')?.close();
  };

  const copy = () => {
    // A refused write is of no consequence to the user; nothing is shown either way.
    try {
      navigator.clipboard?.writeText(text).catch(() => undefined);
    } catch {
      // no clipboard access at all
    }
  };

  return (
    <dialog
      ref={dialogRef}
      aria-labelledby="log-title"
      onMouseDown={(event) => {
        pressedInsideRef.current = event.target !== event.currentTarget;
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget && !pressedInsideRef.current) event.currentTarget.close();
        pressedInsideRef.current = false;
      }}
    >
      <header>
        <h2 id="log-title">Log</h2>
        <button type="button" class="secondary" disabled={lines.length === 0} onClick={copy}>
          Copy
        </button>
        <button type="button" class="secondary" onClick={close}>
          Close
        </button>
      </header>
      <pre ref={textRef}>{lines.length === 0 ? 'No output yet.' : text}</pre>
    </dialog>
  );
}
