// What a phone plays without mirroring its screen, in place of the waiting
// view (or in its tile): the cover, the track's text, where the track is
// and the phone's volume. The text is the network's: rendered as text only,
// and clamped so that no length of it breaks the layout. The time moves on
// between the host's events, a redraw each second of the track, and waits
// while the page is hidden.
import { useCallback, useState } from 'preact/hooks';
import { coverUrl } from './bridge';
import { useTickingClock } from './hooks';
import { Icon } from './icons';
import { elapsedAt, msUntilNextSecond, progressAt, trackTime, volumePercent, type Music } from './music';

const pageTime = () => performance.now();

/** The time as the track's clock shows it: `performance.now()`, renewed each second of the track while it moves. */
function useTrackClock(music: Music): number {
  const untilNextSecond = useCallback((time: number) => msUntilNextSecond(music, time), [music]);
  const now = useTickingClock(pageTime, untilNextSecond);
  // A new event is newer than the last tick: the track is where it says.
  return Math.max(now, music.at);
}

function TrackTime({ music }: { music: Music }) {
  const now = useTrackClock(music);
  const elapsed = elapsedAt(music, now);
  const progress = progressAt(music, now);
  if (elapsed === null && music.total === null) return null;
  return (
    <div class="now-playing-time">
      {progress !== null && (
        <div
          class="now-playing-progress"
          role="progressbar"
          aria-label="Progress"
          aria-valuemin={0}
          aria-valuemax={1}
          aria-valuenow={Math.round(progress * 1000) / 1000}
          aria-valuetext={`${trackTime(elapsed!)} of ${trackTime(music.total!)}`}
        >
          <span style={{ width: `${progress * 100}%` }} />
        </div>
      )}
      <div class="now-playing-times">
        {elapsed !== null && <span class="now-playing-elapsed">{trackTime(elapsed)}</span>}
        {music.total !== null && <span class="now-playing-total">{trackTime(music.total)}</span>}
      </div>
    </div>
  );
}

function Volume({ volume }: { volume: number }) {
  const percent = volumePercent(volume);
  const said = percent === 0 ? 'Muted' : `${percent}%`;
  return (
    <div
      class="now-playing-volume"
      role="meter"
      aria-label="Phone's volume"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-valuetext={said}
    >
      <Icon name={percent === 0 ? 'muted' : 'speaker'} />
      {percent > 0 && (
        <span class="now-playing-level">
          <span style={{ width: `${percent}%` }} />
        </span>
      )}
      <span>{said}</span>
    </div>
  );
}

/**
 * The cover once it has loaded; the placeholder meanwhile, without one, and
 * when it cannot load (the host answers 404 when there is none). A new
 * cover is a new image: the last one's never stands in for it.
 */
function Cover({ src }: { src: string | null }) {
  const [outcome, setOutcome] = useState<{ src: string; loaded: boolean } | null>(null);
  const known = src !== null && outcome?.src === src;
  const loaded = known && outcome.loaded;
  return (
    <div class="now-playing-art">
      {!loaded && (
        <div class="now-playing-placeholder" aria-hidden="true">
          <Icon name="music" />
        </div>
      )}
      {src !== null && (!known || loaded) && (
        // Anonymous, so the picture may be read back (drawn to a canvas); the host allows any origin.
        <img
          key={src}
          class={loaded ? 'now-playing-cover' : 'now-playing-cover-loading'}
          crossOrigin="anonymous"
          src={src}
          alt=""
          hidden={!loaded}
          onLoad={() => setOutcome({ src, loaded: true })}
          onError={() => setOutcome({ src, loaded: false })}
        />
      )}
    </div>
  );
}

interface Props {
  receiver: number;
  music: Music;
  /** The phone's name, when it is known. */
  phone: string | null;
}

export function NowPlaying({ receiver, music, phone }: Props) {
  const { title, artist, album, cover, volume } = music;
  return (
    <div class="now-playing" data-receiver={receiver}>
      <div class="now-playing-body">
        <Cover src={cover === null ? null : coverUrl(cover)} />
        <div class="now-playing-info">
          <h2 class="now-playing-heading">Now playing</h2>
          {/* Each line takes its direction from its own text (right-to-left titles, marks). */}
          {title && (
            <p class="now-playing-title" dir="auto" title={title}>
              {title}
            </p>
          )}
          {artist && (
            <p class="now-playing-artist" dir="auto" title={artist}>
              {artist}
            </p>
          )}
          {album && (
            <p class="now-playing-album" dir="auto" title={album}>
              {album}
            </p>
          )}
          {phone && (
            <p class="now-playing-phone">
              From <bdi>{phone}</bdi>
            </p>
          )}
          <TrackTime music={music} />
          {volume !== null && <Volume volume={volume} />}
        </div>
      </div>
    </div>
  );
}
