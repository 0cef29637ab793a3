// Recording the mirrored screen into the Videos folder, through the host
// (which holds the video as it came): whether the host can, since when a
// recording runs, and the switch. With several receivers a recording covers
// the spotlight or every tile, each phone in a file of its own; it runs
// until the last of them has ended.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';
import { errorText } from './errors';
import { afterSummary, recordingEndedText, type RecordingSummary, type RunningRecording } from './recording';
import type { ShowToast } from './Toast';

export interface Recording {
  canRecord: boolean;
  /** When the running recording started (Date.now()); null without one. */
  since: number | null;
  /** Starts a recording of the live screen; pressed again, stops it. */
  toggle: () => Promise<void>;
}

/**
 * `receivers`: whose screens a new recording covers, or null for a single
 * receiver's run (the host's call as it always was, naming none).
 */
export function useRecording(live: boolean, receivers: number[] | null, showToast: ShowToast): Recording {
  const [canRecord, setCanRecord] = useState(false);
  const [running, setRunning] = useState<RunningRecording | null>(null);
  // A start or stop is on its way: a second press waits for it.
  const busyRef = useRef(false);

  useEffect(() => {
    let gone = false;
    void invoke<{ available: boolean }>('recorder_info').then(
      (info) => {
        if (!gone) setCanRecord(info.available === true);
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, []);

  // The host says where each file went, whoever ended the recording.
  useEffect(() => {
    const stop = listen<RecordingSummary>('recording-ended', (summary) => {
      setRunning((current) => afterSummary(current, summary));
      showToast(recordingEndedText(summary), summary.error !== undefined, summary.files.length > 0);
    });
    return () => void stop.then((unlisten) => unlisten(), () => undefined);
  }, [showToast]);

  const toggle = useCallback(async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    try {
      if (running !== null) {
        await invoke('record_stop');
      } else if (live && canRecord && (receivers === null || receivers.length > 0)) {
        await (receivers === null ? invoke('record_start') : invoke('record_start', { receivers }));
        setRunning({ since: Date.now(), receivers });
      }
    } catch (failure) {
      showToast(errorText(failure), true);
    } finally {
      busyRef.current = false;
    }
  }, [running, live, canRecord, receivers, showToast]);

  return { canRecord, since: running?.since ?? null, toggle };
}
