// The stage's pictures. One receiver: its canvas fills the stage, as it
// always has. Several: a tile per phone whose picture is shown, in a grid
// (one fills the stage, two side by side, three or four in two rows), each
// labelled with the phone's name and with its statistics in it; a click on
// a tile puts it in the spotlight (it fills the stage, the others are hidden
// but keep decoding, at their tile's size). Each canvas owns its receiver's
// video player for as long as it lives.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { severalReceivers, shownReceivers, tileGrid, tileLabel } from './phones';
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
  spotlit: boolean;
  /** Another tile is in the spotlight: this one is out of sight. */
  covered: boolean;
  statsShown: boolean;
  source: PlayerSource;
  onError: (text: string) => void;
  onSelect: (receiver: number) => void;
}

function ReceiverScreen({ receiver, label, shown, spotlit, covered, statsShown, source, onError, onSelect }: ScreenProps) {
  const { canvasRef, playerRef } = useReceiverPlayer(receiver, source, onError);
  return (
    // A tile only once its phone's picture shows; until then the screen waits, out of sight, for that picture.
    <div
      class={['screen', shown && 'tile', spotlit && 'spotlight'].filter(Boolean).join(' ')}
      data-receiver={receiver}
      hidden={!shown}
      aria-hidden={covered ? 'true' : undefined}
      onClick={(event) => {
        // The second click of a double click (full screen) leaves the spotlight as the first set it.
        if (event.detail <= 1) onSelect(receiver);
      }}
    >
      <canvas ref={canvasRef} />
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
function SingleScreen({ live, statsShown, source, onError }: {
  live: boolean;
  statsShown: boolean;
  source: PlayerSource;
  onError: (text: string) => void;
}) {
  const { canvasRef, playerRef } = useReceiverPlayer(1, source, onError);
  return (
    <>
      <canvas ref={canvasRef} hidden={!live} />
      {live && statsShown && <StatsOverlay playerRef={playerRef} />}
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
  if (!severalReceivers(state)) return <SingleScreen live={live} statsShown={statsShown} source={receiver} onError={onError} />;

  const shown = shownReceivers(state);
  const { columns, rows } = tileGrid(shown.length);
  const { spotlight } = state;
  const receivers = Array.from({ length: state.receivers }, (_, index) => index + 1);
  return (
    <div
      class={spotlight !== null ? 'tiles spotlit' : 'tiles'}
      hidden={!live}
      style={{ '--columns': String(columns), '--rows': String(rows) }}
    >
      {receivers.map((k) => (
        <ReceiverScreen
          key={k}
          receiver={k}
          label={tileLabel(state, k, deviceName)}
          shown={shown.includes(k)}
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
