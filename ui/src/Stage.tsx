// The stage's pictures. One receiver: its canvas fills the stage, as it
// always has. Several: a tile per phone whose picture is shown, in a grid
// (one fills the stage, two side by side, three or four in two rows), each
// labelled with the phone's name and with its statistics in it; a click on
// a tile puts it in the spotlight (it fills the stage, the others are hidden
// but keep decoding, at their tile's size). Each canvas owns its receiver's
// video player for as long as it lives. A receiver whose phone plays music
// without a picture shows what it plays: in place of the waiting view with
// one receiver, in a tile of its own with several.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Music } from './music';
import { NowPlaying } from './NowPlaying';
import { nowPlayingReceivers, severalReceivers, shownReceivers, tileGrid, tileLabel, tileReceivers } from './phones';
import { StatsOverlay } from './StatsOverlay';
import type { Receiver } from './useReceiver';
import { VideoPlayer } from './video/player';

type PlayerSource = Pick<Receiver, 'players' | 'onPicture'>;

/** Receiver k's player on the canvas, registered with the run's players while the canvas lives. */
function useReceiverPlayer(
  receiver: number,
  { players, onPicture }: PlayerSource,
  onError: (text: string) => void,
): { canvasRef: RefObject<HTMLCanvasElement>; playerRef: RefObject<VideoPlayer | null> } {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playerRef = useRef<VideoPlayer | null>(null);
  // Before the page paints, so a run's first picture always finds its player.
  useLayoutEffect(() => {
    const player = new VideoPlayer(canvasRef.current!, () => onPicture(receiver), onError);
    players.set(receiver, player);
    playerRef.current = player;
    return () => {
      player.close();
      if (players.get(receiver) === player) players.delete(receiver);
      playerRef.current = null;
    };
  }, [receiver, players, onPicture, onError]);
  return { canvasRef, playerRef };
}

interface ScreenProps {
  receiver: number;
  label: string;
  shown: boolean;
  /** Its music, while it shows instead of a picture. */
  music: Music | null;
  phoneName: string | null;
  spotlit: boolean;
  /** Another tile is in the spotlight: this one is out of sight. */
  covered: boolean;
  statsShown: boolean;
  source: PlayerSource;
  onError: (text: string) => void;
  onSelect: (receiver: number) => void;
}

function ReceiverScreen(props: ScreenProps) {
  const { receiver, label, shown, music, phoneName, spotlit, covered, statsShown, source, onError, onSelect } = props;
  const { canvasRef, playerRef } = useReceiverPlayer(receiver, source, onError);
  return (
    // A tile only once its phone's picture (or music) shows; until then the
    // screen waits, out of sight, for a picture. The canvas stays under the
    // music, so that the next picture finds its player.
    <div
      class={['screen', (shown || music) && 'tile', music && 'music', spotlit && 'spotlight'].filter(Boolean).join(' ')}
      data-receiver={receiver}
      hidden={!shown && !music}
      aria-hidden={covered ? 'true' : undefined}
      onClick={(event) => {
        // The second click of a double click (full screen) leaves the spotlight as the first set it.
        if (event.detail <= 1) onSelect(receiver);
      }}
    >
      <canvas ref={canvasRef} />
      {music && <NowPlaying receiver={receiver} music={music} phone={phoneName} />}
      <div class="tile-caption">
        <kbd>{receiver}</kbd>
        {/* The phone's name is network text: rendered as text, never as markup. */}
        <span class="tile-label">{label}</span>
      </div>
      {shown && statsShown && !covered && <StatsOverlay playerRef={playerRef} />}
    </div>
  );
}

/** One receiver's stage: the canvas straight in the stage, as scripted checks find it. */
function SingleScreen({ live, music, phoneName, statsShown, source, onError }: {
  live: boolean;
  music: Music | null;
  phoneName: string | null;
  statsShown: boolean;
  source: PlayerSource;
  onError: (text: string) => void;
}) {
  const { canvasRef, playerRef } = useReceiverPlayer(1, source, onError);
  return (
    <>
      <canvas ref={canvasRef} hidden={!live} />
      {live && statsShown && <StatsOverlay playerRef={playerRef} />}
      {music && <NowPlaying receiver={1} music={music} phone={phoneName} />}
    </>
  );
}

interface Props {
  receiver: Receiver;
  deviceName: string;
  statsShown: boolean;
  onError: (text: string) => void;
}

export function Stage({ receiver, deviceName, statsShown, onError }: Props) {
  const { state, toggleSpotlight } = receiver;
  const live = state.phase === 'live';
  const playing = nowPlayingReceivers(state);
  const musicOf = (k: number) => (playing.includes(k) ? state.music[k]! : null);
  const phoneName = (k: number) => state.phones[k]?.name?.trim() || null;
  if (!severalReceivers(state)) {
    return (
      <SingleScreen
        live={live}
        music={musicOf(1)}
        phoneName={phoneName(1)}
        statsShown={statsShown}
        source={receiver}
        onError={onError}
      />
    );
  }

  const shown = shownReceivers(state);
  const tiles = tileReceivers(state);
  const { columns, rows } = tileGrid(tiles.length);
  const { spotlight } = state;
  const receivers = Array.from({ length: state.receivers }, (_, index) => index + 1);
  return (
    <div
      class={spotlight !== null ? 'tiles spotlit' : 'tiles'}
      hidden={tiles.length === 0}
      style={{ '--columns': String(columns), '--rows': String(rows) }}
    >
      {receivers.map((k) => (
        <ReceiverScreen
          key={k}
          receiver={k}
          label={tileLabel(state, k, deviceName)}
          shown={shown.includes(k)}
          music={musicOf(k)}
          phoneName={phoneName(k)}
          spotlit={spotlight === k}
          covered={spotlight !== null && spotlight !== k}
          statsShown={statsShown}
          source={receiver}
          onError={onError}
          onSelect={toggleSpotlight}
        />
      ))}
    </div>
  );
}
