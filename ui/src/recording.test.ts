import { describe, expect, it } from 'vitest';
import { afterSummary, elapsedText, recordingEndedText, type RunningRecording } from './recording';

describe('elapsedText', () => {
  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [7_400, '0:07'],
    [750_000, '12:30'],
    [3_723_000, '1:02:03'],
    [-5, '0:00'],
  ])('%i ms reads %s', (ms, text) => expect(elapsedText(ms)).toBe(text));
});

describe('recordingEndedText', () => {
  const folder = '/home/ann/Videos';
  it.each([
    [{ files: ['Vistrel 1.mp4'], folder, reason: 'stopped', seconds: 10 }, 'Saved the recording “Vistrel 1.mp4” in /home/ann/Videos.'],
    [{ files: ['Vistrel 1.mp4'], folder, reason: 'session-ended', seconds: 10 }, 'Mirroring ended. Saved the recording “Vistrel 1.mp4” in /home/ann/Videos.'],
    [
      { files: ['A.mp4', 'B.mp4', 'C.mp4'], folder, reason: 'stopped', seconds: 10 },
      'Saved the recording in 3 files (the picture size changed): “A.mp4”, “B.mp4” and “C.mp4” in /home/ann/Videos.',
    ],
    [{ files: [], folder, reason: 'stopped', seconds: 0 }, 'The recording ended before its first picture; nothing was saved.'],
    [
      { files: ['A.mp4'], folder, reason: 'failed', seconds: 3, error: 'Could not record: No space left on device.' },
      'Could not record: No space left on device. Saved the recording “A.mp4” in /home/ann/Videos.',
    ],
    [{ files: [], folder, reason: 'failed', seconds: 0, error: 'Could not record: out of memory.' }, 'Could not record: out of memory.'],
    [
      { files: ['A.mp4'], folder, reason: 'session-ended', seconds: 4, picture_only: 'The recording holds the picture only: “Play sound” is off.' },
      'Mirroring ended. Saved the recording “A.mp4” in /home/ann/Videos. The recording holds the picture only: “Play sound” is off.',
    ],
  ])('%o', (summary, text) => expect(recordingEndedText(summary)).toBe(text));
});

describe('afterSummary', () => {
  const of = (receivers: number[] | null): RunningRecording => ({ since: 5, receivers });
  it.each<[string, RunningRecording | null, number | undefined, RunningRecording | null]>([
    ['a single receiver\'s recording ends with its summary', of(null), undefined, null],
    ['one of two phones\' recordings leaves the other running', of([1, 3]), 3, of([1])],
    ['the last phone\'s ends it', of([1]), 1, null],
    ['a summary of a receiver not recorded changes nothing', of([1, 2]), 4, of([1, 2])],
    ['a summary naming no receiver ends them all', of([1, 2]), undefined, null],
    ['a summary after the end keeps it ended', null, 2, null],
  ])('%s', (_case, running, receiver, after) => {
    expect(afterSummary(running, { receiver })).toEqual(after);
  });
});
