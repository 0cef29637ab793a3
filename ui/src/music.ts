// What a phone plays on a receiver without mirroring its screen, as the
// host's `now-playing` events tell it: the track's text and cover, where
// the track is, and the phone's volume. Between events the page moves the
// progress on by its own clock. Pure rules, checked without a DOM.
import { elapsedText } from './recording';

export interface Music {
  /** Network text, shown only as text; "" when not known. */
  title: string;
  artist: string;
  album: string;
  /** The cover's path on the bridge (its query changes with each cover); null: none. */
  cover: string | null;
  /** Seconds into the track when the event came; null: not known. */
  elapsed: number | null;
  /** The track's length in seconds; null: not known. */
  total: number | null;
  /** The phone's volume slider, 0 (muted) to 1; null: not known. */
  volume: number | null;
  /** When the event came (performance.now()): the progress moves on from there. */
  at: number;
}

/** A `now-playing` event as read: receiver k's music, or null when its music ended. */
export interface NowPlaying {
  receiver: number;
  music: Music | null;
  /** The phone's name, when the event gave one. */
  phone: string | null;
}

/**
 * The host sends the progress about once a second while it moves; past this
 * long without word the track is taken to stand still (a pause the phone did
 * not end its sound for), so the clock does not run on to the track's end.
 */
export const MOST_SECONDS_AHEAD = 3;

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

// Blank text counts as unknown, so it is left out rather than shown as an empty line.
const text = (value: unknown): string => (typeof value === 'string' && value.trim() !== '' ? value : '');

const seconds = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : null;

/**
 * Reads a `now-playing` payload that came at `at`. Null for anything that
 * names no receiver or says neither playing nor not: it changes nothing.
 */
export function readNowPlaying(payload: unknown, at: number): NowPlaying | null {
  const event = record(payload);
  if (!event || typeof event.receiver !== 'number' || !Number.isInteger(event.receiver)) return null;
  const { receiver } = event;
  if (event.playing === false) return { receiver, music: null, phone: null };
  if (event.playing !== true) return null;
  const total = seconds(event.total);
  const volume = seconds(event.volume);
  return {
    receiver,
    phone: text(event.phone) || null,
    music: {
      title: text(event.title),
      artist: text(event.artist),
      album: text(event.album),
      cover: typeof event.cover === 'string' && event.cover !== '' ? event.cover : null,
      elapsed: seconds(event.elapsed),
      // A track of no length has no progress to show.
      total: total === 0 ? null : total,
      volume: volume === null ? null : Math.min(1, volume),
      at,
    },
  };
}

/** Seconds the clock has moved the track on since its event, at `now`. */
const secondsAhead = (music: Music, now: number) => Math.min(Math.max(0, now - music.at) / 1000, MOST_SECONDS_AHEAD);

/** Where the track is at `now`: the event's elapsed moved on with the clock, never past its end. */
export function elapsedAt(music: Music, now: number): number | null {
  if (music.elapsed === null) return null;
  const elapsed = music.elapsed + secondsAhead(music, now);
  return music.total === null ? elapsed : Math.min(elapsed, music.total);
}

/** How far through the track it is at `now`, 0 to 1; null without both times. */
export function progressAt(music: Music, now: number): number | null {
  const elapsed = elapsedAt(music, now);
  return elapsed === null || music.total === null ? null : elapsed / music.total;
}

/**
 * The milliseconds from `now` until the shown time changes (its next whole
 * second), or null once it no longer moves: no elapsed time, the track's
 * end reached, or too long without word from the host.
 */
export function msUntilNextSecond(music: Music, now: number): number | null {
  const elapsed = elapsedAt(music, now);
  if (elapsed === null || secondsAhead(music, now) >= MOST_SECONDS_AHEAD) return null;
  if (music.total !== null && elapsed >= music.total) return null;
  const next = Math.floor(elapsed) + 1;
  // A little past the second, so the time shown then is the next one.
  return Math.ceil((next - elapsed) * 1000) + 5;
}

/** "1:05", "3:20", "1:02:03": whole seconds, as a player shows them. */
export function trackTime(value: number): string {
  return elapsedText(Number.isFinite(value) ? value * 1000 : 0);
}

/** The volume as a whole percentage: 0 only when muted, so a faint slider never reads as muted. */
export function volumePercent(volume: number): number {
  if (!(volume > 0)) return 0;
  return Math.min(100, Math.max(1, Math.round(volume * 100)));
}
