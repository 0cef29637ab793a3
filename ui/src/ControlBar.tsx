// The bar over the stage's top edge: the receiver's state, and the buttons
// for statistics, saving the picture, recording, stopping, full screen and
// the settings panel.
import { useCallback } from 'preact/hooks';
import { useTickingClock } from './hooks';
import { Icon, type IconName } from './icons';
import type { Phase } from './receiver';
import { elapsedText } from './recording';
import type { Recording } from './useRecording';

const PILL_LABEL = { live: 'Live', waiting: 'Ready', starting: 'Starting…', stopped: 'Stopped' } as const;

/**
 * The time a recording has run. It changes once a second, on the second;
 * while the page is hidden it waits.
 */
export function RecordingClock({ since }: { since: number }) {
  const untilNextSecond = useCallback((time: number) => 1000 - ((time - since) % 1000), [since]);
  const now = useTickingClock(Date.now, untilNextSecond);
  return <span class="elapsed">{elapsedText(now - since)}</span>;
}

interface Props {
  phase: Phase;
  statsShown: boolean;
  recording: Recording;
  fullscreen: boolean;
  panelOpen: boolean;
  onToggleStats: () => void;
  onSavePicture: () => void;
  onStop: () => void;
  onFullscreen: (on: boolean) => void;
  onTogglePanel: () => void;
}

/** A chip that shows a panel or an overlay, pressed while it is shown. */
function ToggleChip({ on, title, label, icon, onClick }: {
  on: boolean;
  title: string;
  label: string;
  icon: IconName;
  onClick: () => void;
}) {
  return (
    <button type="button" class={on ? 'chip icon active' : 'chip icon'} title={title} aria-label={label} aria-pressed={on} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function ControlBar({
  phase,
  statsShown,
  recording,
  fullscreen,
  panelOpen,
  onToggleStats,
  onSavePicture,
  onStop,
  onFullscreen,
  onTogglePanel,
}: Props) {
  const live = phase === 'live';
  const recordingSince = recording.since;
  return (
    <div class="bar">
      <span class={`pill ${phase}`}>
        <i />
        {PILL_LABEL[phase]}
      </span>
      <span class="spacer" />
      {live && (
        <>
          <ToggleChip
            on={statsShown}
            title={statsShown ? 'Hide statistics (I)' : 'Show statistics (I)'}
            label="Toggle statistics"
            icon="stats"
            onClick={onToggleStats}
          />
          <button type="button" class="chip icon" title="Save picture (P)" aria-label="Save picture" onClick={onSavePicture}>
            <Icon name="camera" />
          </button>
        </>
      )}
      {recording.canRecord && (live || recordingSince !== null) && (
        <button
          type="button"
          class={recordingSince !== null ? 'chip recording' : 'chip icon'}
          title={recordingSince !== null ? 'Stop recording (R)' : 'Record (R)'}
          aria-label={recordingSince !== null ? 'Stop recording' : 'Record'}
          aria-pressed={recordingSince !== null}
          onClick={() => void recording.toggle()}
        >
          <Icon name="record" />
          {recordingSince !== null && <RecordingClock since={recordingSince} />}
        </button>
      )}
      {phase !== 'stopped' && (
        <button type="button" class="chip" title="Stop receiver" onClick={onStop}>
          Stop
        </button>
      )}
      <button
        type="button"
        class="chip icon"
        title={fullscreen ? 'Exit full screen (Esc)' : 'Full screen (F)'}
        aria-label={fullscreen ? 'Exit full screen' : 'Full screen'}
        onClick={() => onFullscreen(!fullscreen)}
      >
        <Icon name={fullscreen ? 'shrink' : 'expand'} />
      </button>
      {!fullscreen && (
        <ToggleChip
          on={panelOpen}
          title={panelOpen ? 'Hide settings (S)' : 'Show settings (S)'}
          label="Toggle settings"
          icon="sidebar"
          onClick={onTogglePanel}
        />
      )}
    </div>
  );
}
