// The main screen: the stage (the phones' pictures or what they play, or the
// welcome while there is neither, under the bar), the settings panel and the
// log; keyboard shortcuts, full screen and the idle cursor. The receiver's
// flows are useReceiver's, the pictures the stage's, recording is
// useRecording's.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { ControlBar } from './ControlBar';
import { errorText } from './errors';
import { useFullscreen, useIdle } from './hooks';
import { LogDialog, appendLog, openModal } from './LogDialog';
import { actedOnReceivers, freeReceiverNames, nowPlayingReceivers, tileLabel, tilesClass } from './phones';
import { isRunning } from './receiver';
import {
  chooseTheme,
  deviceName,
  loadOptions,
  loadPanelOpen,
  loadStatsShown,
  loadTheme,
  saveOptions,
  savePanelOpen,
  saveStatsShown,
  type Options,
  type Theme,
} from './settings';
import { SidePanel } from './SidePanel';
import { Stage } from './Stage';
import { Toast, useToast } from './Toast';
import { useReceiver } from './useReceiver';
import { useRecording } from './useRecording';
import { useSavePicture, type PictureTarget } from './useSavePicture';
import { useShortcuts } from './useShortcuts';
import { Welcome } from './Welcome';

export function App() {
  const [options, setOptions] = useState<Options>(loadOptions);
  const [theme, setTheme] = useState<Theme>(loadTheme);
  const [logLines, setLogLines] = useState<string[]>([]);
  const [panelOpen, setPanelOpen] = useState(loadPanelOpen);
  const [statsShown, setStatsShown] = useState(loadStatsShown);
  const logRef = useRef<HTMLDialogElement>(null);

  const addLog = useCallback((line: string) => setLogLines((lines) => appendLog(lines, line)), []);
  const receiver = useReceiver(options, addLog);
  const { state } = receiver;
  const { phase, status } = state;
  const live = phase === 'live';
  // Music shown without a picture takes the waiting view's place.
  const playing = nowPlayingReceivers(state).length > 0;
  const name = deviceName(options.name);
  // The spotlight, or every tile; a single receiver's run names none.
  const actedOn = useMemo(() => actedOnReceivers(state), [state]);
  const pictures = useMemo<PictureTarget[]>(
    () => actedOn?.map((k) => ({ receiver: k, phoneName: tileLabel(state, k, name) })) ?? [{ receiver: 1 }],
    [actedOn, state, name],
  );
  const [toast, showToast] = useToast();
  const recording = useRecording(live, actedOn, showToast);
  const toggleRecording = recording.toggle;
  const savePicture = useSavePicture(receiver.players, pictures, live, showToast);
  const [fullscreen, setFullscreen] = useFullscreen();
  const [idle, wake] = useIdle();
  const panelShown = panelOpen && !fullscreen;

  const togglePanel = useCallback(() => setPanelOpen((open) => !open), []);
  const toggleStats = useCallback(() => setStatsShown((shown) => !shown), []);
  const pickTheme = useCallback((value: Theme) => {
    chooseTheme(value);
    setTheme(value);
  }, []);
  const showRecordingsFolder = useCallback(async () => {
    try {
      await invoke('show_recordings_folder');
    } catch (failure) {
      showToast(errorText(failure), true);
    }
  }, [showToast]);

  // The first write also replaces whatever was stored with the complete, cleaned record.
  useEffect(() => saveOptions(options), [options]);
  // Stored in the same task as the change is drawn, so a page closed right
  // after a toggle keeps it.
  useLayoutEffect(() => savePanelOpen(panelOpen), [panelOpen]);
  useLayoutEffect(() => saveStatsShown(statsShown), [statsShown]);

  useShortcuts(fullscreen, state.spotlight, {
    setFullscreen,
    togglePanel,
    toggleStats,
    savePicture,
    toggleRecording,
    toggleSpotlight: receiver.toggleSpotlight,
    leaveSpotlight: receiver.leaveSpotlight,
  });

  const stageClass = ['stage', live && 'live', (live || playing) && idle && 'idle', tilesClass(state)].filter(Boolean).join(' ');

  return (
    <main class={panelShown ? undefined : 'collapsed'}>
      <section
        class={stageClass}
        onMouseMove={wake}
        onDblClick={(event) => {
          if ((event.target as Element | null)?.closest?.('button')) return;
          void setFullscreen(!fullscreen);
        }}
      >
        <Stage receiver={receiver} deviceName={name} statsShown={statsShown} onError={addLog} />
        {toast && <Toast toast={toast} onOpenFolder={() => void showRecordingsFolder()} />}
        {!live && !playing && (
          <Welcome
            receiver={state}
            receiverNames={freeReceiverNames(state, name)}
            installing={receiver.installing}
            onStart={() => void receiver.start(options, status)}
            onInstallBonjour={() => void receiver.installBonjour()}
          />
        )}
        <ControlBar
          phase={phase}
          statsShown={statsShown}
          recording={recording}
          fullscreen={fullscreen}
          panelOpen={panelOpen}
          onToggleStats={toggleStats}
          onSavePicture={() => void savePicture()}
          onStop={() => void receiver.stop()}
          onFullscreen={(on) => void setFullscreen(on)}
          onTogglePanel={togglePanel}
        />
      </section>
      <SidePanel
        options={options}
        theme={theme}
        running={isRunning(phase)}
        shown={panelShown}
        codeUnavailable={status?.codeUnavailable}
        codeLimited={status?.codeLimited}
        everyPhoneHeard={status?.everyPhoneHeard}
        onOptions={setOptions}
        onTheme={pickTheme}
        onShowLog={() => openModal(logRef.current)}
        onForgetPaired={() => void receiver.forgetPaired()}
      />
      <LogDialog lines={logLines} dialogRef={logRef} />
    </main>
  );
}
