// The main screen: the stage (the video, or the welcome while there is
// none, under the bar), the settings panel and the log; keyboard shortcuts,
// full screen and the idle cursor. The receiver's flows are useReceiver's,
// recording is useRecording's.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { ControlBar } from './ControlBar';
import { errorText } from './errors';
import { useFullscreen, useIdle } from './hooks';
import { keyAction } from './keys';
import { LogDialog, appendLog, openModal } from './LogDialog';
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
import { StatsOverlay } from './StatsOverlay';
import { Toast, useToast } from './Toast';
import { useReceiver } from './useReceiver';
import { useRecording } from './useRecording';
import { useSavePicture } from './useSavePicture';
import { Welcome } from './Welcome';

export function App() {
  const [options, setOptions] = useState<Options>(loadOptions);
  const [theme, setTheme] = useState<Theme>(loadTheme);
  const [logLines, setLogLines] = useState<string[]>([]);
  const [panelOpen, setPanelOpen] = useState(loadPanelOpen);
  const [statsShown, setStatsShown] = useState(loadStatsShown);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const logRef = useRef<HTMLDialogElement>(null);

  const addLog = useCallback((line: string) => setLogLines((lines) => appendLog(lines, line)), []);
  const receiver = useReceiver(canvasRef, options, addLog);
  const { phase, status } = receiver.state;
  const live = phase === 'live';
  const [toast, showToast] = useToast();
  const recording = useRecording(live, showToast);
  const toggleRecording = recording.toggle;
  const savePicture = useSavePicture(receiver.playerRef, live, showToast);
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

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      switch (keyAction(event, fullscreen)) {
        case 'toggleFullscreen':
          event.preventDefault();
          void setFullscreen(!fullscreen);
          break;
        case 'leaveFullscreen':
          // Not suppressed: an open dialog still closes on the same Escape.
          void setFullscreen(false);
          break;
        case 'togglePanel':
          togglePanel();
          break;
        case 'toggleStats':
          toggleStats();
          break;
        case 'savePicture':
          void savePicture();
          break;
        case 'toggleRecording':
          void toggleRecording();
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fullscreen, setFullscreen, togglePanel, toggleStats, savePicture, toggleRecording]);

  const stageClass = ['stage', live && 'live', live && idle && 'idle'].filter(Boolean).join(' ');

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
        <canvas ref={canvasRef} hidden={!live} />
        {live && statsShown && <StatsOverlay playerRef={receiver.playerRef} />}
        {toast && <Toast toast={toast} onOpenFolder={() => void showRecordingsFolder()} />}
        {!live && (
          <Welcome
            receiver={receiver.state}
            deviceName={deviceName(options.name)}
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
        onOptions={setOptions}
        onTheme={pickTheme}
        onShowLog={() => openModal(logRef.current)}
        onForgetPaired={() => void receiver.forgetPaired()}
      />
      <LogDialog lines={logLines} dialogRef={logRef} />
    </main>
  );
}
