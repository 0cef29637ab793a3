// Recording the mirrored screen into the Videos folder, through the host
// (which holds the video as it came): whether the host can, since when a
// recording runs, and the switch.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from './bridge';
import { errorText } from './errors';
import { recordingEndedText, type RecordingSummary } from './recording';
import type { ShowToast } from './Toast';

export interface Recording {
  canRecord: boolean;
  /** When the running recording started (Date.now()); null without one. */
  since: number | null;
  /** Starts a recording of the live screen; pressed again, stops it. */
  toggle: () => Promise<void>;
}

export function useRecording(live: boolean, showToast: ShowToast): Recording {
  const [canRecord, setCanRecord] = useState(false);
  const [since, setSince] = useState<number | null>(null);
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

  // The host says where the file went, whoever ended the recording.
  useEffect(() => {
    const stop = listen<RecordingSummary>('recording-ended', (summary) => {
      setSince(null);
      showToast(recordingEndedText(summary), summary.error !== undefined, summary.files.length > 0);
    });
    return () => void stop.then((unlisten) => unlisten(), () => undefined);
  }, [showToast]);

  const toggle = useCallback(async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    try {
      if (since !== null) {
        await invoke('record_stop');
      } else if (live && canRecord) {
        await invoke('record_start');
        setSince(Date.now());
      }
    } catch (failure) {
      showToast(errorText(failure), true);
    } finally {
      busyRef.current = false;
    }
  }, [since, live, canRecord, showToast]);

  return { canRecord, since, toggle };
}
