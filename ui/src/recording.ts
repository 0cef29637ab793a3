// What the page says about recordings: the elapsed time beside the mark,
// and where a finished recording went (the host writes the files); and
// when a recording of several phones has ended (once each has).
import { andList, quoted } from './lists';

export interface RecordingSummary {
  files: string[];
  folder: string;
  reason: 'stopped' | 'session-ended' | 'closed' | 'failed' | string;
  seconds: number;
  error?: string;
  // Why the files hold no sound, when they hold none (the host's sentence).
  picture_only?: string;
  // Whose recording it was, when several receivers run.
  receiver?: number;
}

/** A recording under way. */
export interface RunningRecording {
  since: number;
  /** The receivers still recording; null: a single receiver's recording. */
  receivers: number[] | null;
}

/** The recording once a summary has come: over when it was the last receiver's (or a single one's). */
export function afterSummary(
  running: RunningRecording | null,
  summary: Pick<RecordingSummary, 'receiver'>,
): RunningRecording | null {
  if (!running || running.receivers === null || typeof summary.receiver !== 'number') return null;
  const receivers = running.receivers.filter((receiver) => receiver !== summary.receiver);
  return receivers.length > 0 ? { ...running, receivers } : null;
}

/** "0:07", "12:30", "1:02:03". */
export function elapsedText(milliseconds: number): string {
  const total = Math.max(0, Math.floor(milliseconds / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`;
}

const quotedList = (files: string[]) => andList(quoted(files));

/** The sentence shown when a recording has ended. */
export function recordingEndedText(summary: RecordingSummary): string {
  const saved =
    summary.files.length === 0
      ? ''
      : summary.files.length === 1
        ? `Saved the recording ${quotedList(summary.files)} in ${summary.folder}.`
        : // A new picture size (the phone turned) starts a new file.
          `Saved the recording in ${summary.files.length} files (the picture size changed): ${quotedList(summary.files)} in ${summary.folder}.`;
  if (summary.error) return saved ? `${summary.error} ${saved}` : summary.error;
  if (!saved) return 'The recording ended before its first picture; nothing was saved.';
  const told = summary.picture_only ? `${saved} ${summary.picture_only}` : saved;
  return summary.reason === 'session-ended' ? `Mirroring ended. ${told}` : told;
}
