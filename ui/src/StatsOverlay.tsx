// The statistics overlay over the live picture: picture size, frames
// received and shown, frames dropped, bit rate, delay and decoder, updated
// every second. While it is hidden nothing of it runs: the decoder only
// keeps its counters.
import { useEffect, useState } from 'preact/hooks';
import type { FrameDecoder } from './decoder';
import { figures, type Figures, type Reading } from './stats';

export const STATS_INTERVAL = 1000;

const reading = (decoder: FrameDecoder): Reading => ({ at: performance.now(), counters: { ...decoder.counters } });

const whole = (value: number) => String(Math.round(value));

export function StatsOverlay({ decoder }: { decoder: FrameDecoder }) {
  const [shown, setShown] = useState<{ figures: Figures | null; picture: FrameDecoder['picture'] }>({
    figures: null,
    picture: decoder.picture,
  });

  useEffect(() => {
    decoder.noteDelays(true);
    let last = reading(decoder);
    const timer = setInterval(() => {
      const now = reading(decoder);
      setShown({ figures: figures(last, now, decoder.takeDelays()), picture: decoder.picture });
      last = now;
    }, STATS_INTERVAL);
    return () => {
      clearInterval(timer);
      decoder.noteDelays(false);
    };
  }, [decoder]);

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
