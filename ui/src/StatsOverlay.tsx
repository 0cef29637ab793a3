// The statistics overlay over the live picture: picture size, frames
// received and shown, frames dropped, bit rate, delay and decoder, updated
// every second. While it is hidden nothing of it runs: the video only
// keeps its counters. While the page is hidden it waits, and starts with a
// fresh reading when the page shows again.
import type { RefObject } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { usePageVisible } from './hooks';
import { figures, type Figures, type Reading } from './video/counters';
import type { ShownPicture, VideoPlayer } from './video/player';

export const STATS_INTERVAL = 1000;

const reading = (player: VideoPlayer): Reading => ({ at: performance.now(), counters: { ...player.counters.totals } });

const whole = (value: number) => String(Math.round(value));

export function StatsOverlay({ playerRef }: { playerRef: RefObject<VideoPlayer | null> }) {
  const visible = usePageVisible();
  const [shown, setShown] = useState<{ figures: Figures | null; picture: ShownPicture | null }>(() => ({
    figures: null,
    picture: playerRef.current?.picture ?? null,
  }));

  useEffect(() => {
    const player = playerRef.current;
    if (!player || !visible) return;
    player.counters.noteDelays(true);
    let last = reading(player);
    const timer = setInterval(() => {
      const now = reading(player);
      setShown({ figures: figures(last, now, player.counters.takeDelays()), picture: player.picture });
      last = now;
    }, STATS_INTERVAL);
    return () => {
      clearInterval(timer);
      player.counters.noteDelays(false);
    };
  }, [playerRef, visible]);

  const { figures: f, picture } = shown;
  const pending = '…';
  return (
    <dl class="stats" aria-label="Statistics">
      <dt>Picture</dt>
      <dd>{picture ? `${picture.width} × ${picture.height}` : pending}</dd>
      <dt>Frames</dt>
      <dd>{f ? `${whole(f.receivedPerSecond)} received, ${whole(f.shownPerSecond)} shown per second` : pending}</dd>
      <dt>Dropped</dt>
      <dd>{f ? `${whole(f.replacedPerSecond)} replaced, ${whole(f.skippedPerSecond)} skipped per second` : pending}</dd>
      <dt>Bit rate</dt>
      <dd>{f ? `${f.megabitsPerSecond.toFixed(1)} Mbit/s` : pending}</dd>
      <dt>Delay</dt>
      <dd>{f ? (f.medianDelay === null ? '–' : `${whole(f.medianDelay)} ms`) : pending}</dd>
      <dt>Decoder</dt>
      <dd>{picture?.codec ? `WebCodecs ${picture.codec}` : 'WebCodecs'}</dd>
    </dl>
  );
}
