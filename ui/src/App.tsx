// The main screen: page state, the receiver flows, the host's events,
// full screen, keyboard shortcuts and the idle cursor.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { Channel, inWindowShell, invoke, listen, savePictureInWindow, setWindowFullscreen } from './bridge';
import { FrameDecoder } from './decoder';
import { Icon, Logo } from './icons';
import { keyAction } from './keys';
import { LogDialog, appendLog, openModal } from './LogDialog';
import { SidePanel } from './SidePanel';
import { StatsOverlay } from './StatsOverlay';
import { elapsedText, recordingEndedText, type RecordingSummary } from './recording';
import { pictureFileName } from './stats';
import {
  chooseTheme,
  deviceName as trimmedName,
  loadOptions,
  loadPanelOpen,
  loadStatsShown,
  loadTheme,
  saveOptions,
  togglePanel as storePanelToggle,
  toggleStats as storeStatsToggle,
  type Options,
  type Theme,
} from './settings';

export interface ReceiverStatus {
  running: boolean;
  available: boolean;
  bonjourMissing: boolean;
  /** Why the installed UxPlay cannot ask for a code, once its version is known. */
  codeUnavailable?: string;
  /** That the code the installed UxPlay asks for holds back only iPhones, once its version is known. */
  codeLimited?: string;
}

export const IDLE_DELAY = 2500;

const EXIT_ERROR = 'The receiver stopped unexpectedly. See the log for details.';

export const TOAST_TIME = 4000;
export const LONG_TOAST_TIME = 10000;

const PILL_LABEL = { live: 'Live', waiting: 'Ready', starting: 'Starting…', stopped: 'Stopped' } as const;

/** Host rejections are plain strings; anything else is turned into readable text. */
function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

interface Toast {
  text: string;
  error: boolean;
  // A recording's sentence: with a button that shows the folder.
  openFolder?: boolean;
}

/** The time a recording has run, ticking each second. */
function RecordingClock({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, []);
  return <span class="elapsed">{elapsedText(now - since)}</span>;
}

export function App() {
  const [options, setOptions] = useState<Options>(loadOptions);
  const [theme, setTheme] = useState<Theme>(loadTheme);
  const [status, setStatus] = useState<ReceiverStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [logLines, setLogLines] = useState<string[]>([]);
  const [live, setLive] = useState(false);
  const [fullscreen, setFullscreenState] = useState(false);
  const [panelOpen, setPanelOpen] = useState(loadPanelOpen);
  const [idle, setIdle] = useState(false);
  const [starting, setStarting] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [statsShown, setStatsShown] = useState(loadStatsShown);
  const [toast, setToast] = useState<Toast | null>(null);
  // Whether the host can record; the time the running recording started.
  const [canRecord, setCanRecord] = useState(false);
  const [recordingSince, setRecordingSince] = useState<number | null>(null);

  const running = status?.running ?? false;
  const canStart = status !== null && status.available && !status.bonjourMissing;
  const deviceName = trimmedName(options.name);
  const view = live ? 'live' : running ? 'waiting' : starting ? 'starting' : 'stopped';
  const panelShown = panelOpen && !fullscreen;

  const canvasRef = useRef<HTMLCanvasElement>(null);
  const logRef = useRef<HTMLDialogElement>(null);
  const decoderRef = useRef<FrameDecoder | null>(null);
  const channelRef = useRef<Channel | null>(null);
  // The code this run asks new devices for, when it asks for one.
  const [code, setCode] = useState<string | null>(null);
  // What the host warned of during this run (UxPlay keeps crashing).
  const [warning, setWarning] = useState<string | null>(null);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Window-level listeners live for the whole page and read these instead of stale closures.
  const optionsRef = useRef(options);
  const statusRef = useRef(status);
  const fullscreenRef = useRef(fullscreen);
  const panelOpenRef = useRef(panelOpen);
  const statsShownRef = useRef(statsShown);
  const liveRef = useRef(false);
  const recordingRef = useRef(false);
  const canRecordRef = useRef(false);
  const recordBusy = useRef(false);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Set when Stop is pressed while a start is on its way: that start's
  // failure is the cancellation the user asked for, not an error.
  const startCancelled = useRef(false);
  optionsRef.current = options;
  statusRef.current = status;
  fullscreenRef.current = fullscreen;

  const addLog = useCallback((line: string) => setLogLines((lines) => appendLog(lines, line)), []);

  const patchRunning = useCallback((value: boolean) => {
    setStatus((current) => (current ? { ...current, running: value } : current));
  }, []);

  const endVideo = useCallback(() => {
    decoderRef.current?.reset();
    liveRef.current = false;
    setLive(false);
  }, []);

  const refreshStatus = useCallback(async (): Promise<ReceiverStatus | null> => {
    try {
      const answer = await invoke<ReceiverStatus>('uxplay_status');
      setStatus(answer);
      return answer;
    } catch {
      // Without an answer the page stays as it was; nothing can be started from an unknown status.
      return null;
    }
  }, []);

  const start = useCallback(async () => {
    setError(null);
    setWarning(null);
    setStarting(true);
    startCancelled.current = false;
    try {
      const { name, audio, fps, autoStart } = optionsRef.current;
      // A UxPlay that cannot ask for a code starts without one; the switch says why.
      const requireCode = optionsRef.current.requireCode && !statusRef.current?.codeUnavailable;
      // Only the current run's channel feeds the decoder: a channel of an
      // earlier run that is still open (or anything else) is ignored.
      const frames: Channel = new Channel((message) => {
        if (channelRef.current === frames) decoderRef.current?.push(message);
      });
      channelRef.current = frames;
      // The code switch goes along only while it is on.
      const answer = await invoke<{ code?: string } | null>('uxplay_start', {
        options: { name: trimmedName(name), audio, fps, autoStart, ...(requireCode ? { requireCode } : {}) },
        frames,
      });
      setCode(typeof answer?.code === 'string' ? answer.code : null);
      patchRunning(true);
    } catch (failure) {
      if (!startCancelled.current) setError(errorText(failure));
      void refreshStatus();
    } finally {
      setStarting(false);
    }
  }, [patchRunning, refreshStatus]);

  const stop = useCallback(async () => {
    setError(null);
    startCancelled.current = true;
    try {
      await invoke('uxplay_stop');
    } catch {
      return;
    }
    addLog('Receiver stopped.');
    channelRef.current = null;
    setCode(null);
    setWarning(null);
    endVideo();
    patchRunning(false);
  }, [addLog, endVideo, patchRunning]);

  const forgetPaired = useCallback(async () => {
    setError(null);
    try {
      await invoke('forget_paired_devices');
      addLog('Paired devices forgotten.');
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [addLog]);

  const installBonjour = useCallback(async () => {
    setError(null);
    setInstalling(true);
    try {
      await invoke('install_bonjour');
    } catch (failure) {
      setError(errorText(failure));
    }
    setInstalling(false);
    void refreshStatus();
  }, [refreshStatus]);

  const setFullscreen = useCallback(async (on: boolean) => {
    try {
      if (inWindowShell()) {
        await setWindowFullscreen(on);
      } else if (on) {
        await document.documentElement.requestFullscreen();
      } else if (document.fullscreenElement) {
        await document.exitFullscreen();
      }
      fullscreenRef.current = on;
      setFullscreenState(on);
    } catch {
      // Refused: the window is as it was, and so is `fullscreen`.
    }
  }, []);

  const togglePanel = useCallback(() => {
    const next = storePanelToggle(panelOpenRef.current);
    panelOpenRef.current = next;
    setPanelOpen(next);
  }, []);

  const toggleStats = useCallback(() => {
    const next = storeStatsToggle(statsShownRef.current);
    statsShownRef.current = next;
    setStatsShown(next);
  }, []);

  const showToast = useCallback((text: string, error = false, openFolder = false) => {
    setToast({ text, error, openFolder });
    clearTimeout(toastTimer.current);
    // A sentence with a button stays long enough to reach it.
    toastTimer.current = setTimeout(() => setToast(null), openFolder ? LONG_TOAST_TIME : TOAST_TIME);
  }, []);

  // Records the mirrored screen into the Videos folder, through the host
  // (which holds the video as it came); pressed again, stops.
  const toggleRecording = useCallback(async () => {
    if (recordBusy.current) return;
    recordBusy.current = true;
    try {
      if (recordingRef.current) {
        // The host says where the file went in "recording-ended".
        await invoke('record_stop');
      } else if (liveRef.current && canRecordRef.current) {
        await invoke('record_start');
        recordingRef.current = true;
        setRecordingSince(Date.now());
      }
    } catch (failure) {
      showToast(errorText(failure), true);
    } finally {
      recordBusy.current = false;
    }
  }, [showToast]);

  const showRecordingsFolder = useCallback(async () => {
    try {
      await invoke('show_recordings_folder');
    } catch (failure) {
      showToast(errorText(failure), true);
    }
  }, [showToast]);

  // Saves the picture on screen at its full size: into the Pictures folder
  // through the host in the window, as a download in a browser. The video
  // goes on meanwhile.
  const savePicture = useCallback(async () => {
    const decoder = decoderRef.current;
    if (!liveRef.current || !decoder) return;
    const name = pictureFileName(new Date());
    try {
      const png = await decoder.savePicture();
      if (!png) return;
      if (inWindowShell()) {
        const saved = await savePictureInWindow(png);
        showToast(`Saved “${saved.file}” in ${saved.folder}.`);
      } else {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(png);
        link.download = name;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
        showToast(`Saved “${name}” to your downloads.`);
      }
    } catch (failure) {
      showToast(errorText(failure), true);
    }
  }, [showToast]);

  const wake = useCallback(() => {
    setIdle(false);
    clearTimeout(idleTimer.current);
    idleTimer.current = setTimeout(() => setIdle(true), IDLE_DELAY);
  }, []);

  const pickTheme = useCallback((value: Theme) => {
    chooseTheme(value);
    setTheme(value);
  }, []);

  // Once per page load: decoder, host events, idle timer, status and automatic start.
  useEffect(() => {
    let gone = false;
    const decoder = new FrameDecoder(
      canvasRef.current!,
      () => {
        // Every picture reports in; only the first one after a reset changes the view.
        if (liveRef.current) return;
        liveRef.current = true;
        setLive(true);
      },
      addLog,
    );
    decoderRef.current = decoder;

    const stops = [
      listen<unknown>('uxplay-log', (line) => addLog(typeof line === 'string' ? line : String(line))),
      listen<number | null | undefined>('uxplay-exit', (code) => {
        addLog(`UxPlay exited (code ${code ?? 'unknown'}).`);
        setError(EXIT_ERROR);
        patchRunning(false);
        channelRef.current = null;
        setCode(null);
        setWarning(null);
        endVideo();
      }),
      listen<unknown>('uxplay-warning', (text) => setWarning(typeof text === 'string' ? text : null)),
      listen('video-close', () => endVideo()),
      // Wrong answers made the host draw a new code for the run; one that
      // arrives after the run has ended changes nothing.
      listen<unknown>('pairing-code', (next) =>
        setCode((current) => (current !== null && typeof next === 'string' ? next : current)),
      ),
      listen<RecordingSummary>('recording-ended', (summary) => {
        recordingRef.current = false;
        setRecordingSince(null);
        showToast(recordingEndedText(summary), summary.error !== undefined, summary.files.length > 0);
      }),
      // The host has learnt which UxPlay it has, and so what it can do.
      listen('uxplay-version', () => void refreshStatus()),
    ];

    wake();
    void invoke<{ available: boolean }>('recorder_info').then(
      (info) => {
        if (gone) return;
        canRecordRef.current = info.available === true;
        setCanRecord(canRecordRef.current);
      },
      () => undefined,
    );

    const autoStart = optionsRef.current.autoStart;
    void refreshStatus().then((answer) => {
      if (gone || !answer || !autoStart) return;
      if (!answer.running && answer.available && !answer.bonjourMissing) void start();
    });

    return () => {
      gone = true;
      for (const stop of stops) void stop.then((unlisten) => unlisten(), () => undefined);
      clearTimeout(idleTimer.current);
      clearTimeout(toastTimer.current);
      decoder.reset();
      decoderRef.current = null;
    };
  }, []);

  // The first write also replaces whatever was stored with the complete, cleaned record.
  useEffect(() => saveOptions(options), [options]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      switch (keyAction(event, fullscreenRef.current)) {
        case 'toggleFullscreen':
          event.preventDefault();
          void setFullscreen(!fullscreenRef.current);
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
  }, [setFullscreen, togglePanel, toggleStats, savePicture, toggleRecording]);

  // In a browser tab the browser can leave full screen by itself (its own Escape).
  useEffect(() => {
    if (inWindowShell()) return;
    const onChange = () => {
      const on = document.fullscreenElement != null;
      fullscreenRef.current = on;
      setFullscreenState(on);
    };
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);

  const stageClass = ['stage', live && 'live', live && idle && 'idle'].filter(Boolean).join(' ');

  return (
    <main class={panelShown ? undefined : 'collapsed'}>
      <section
        class={stageClass}
        onMouseMove={wake}
        onDblClick={(event) => {
          if ((event.target as Element | null)?.closest?.('button')) return;
          void setFullscreen(!fullscreenRef.current);
        }}
      >
        <canvas ref={canvasRef} hidden={!live} />
        {live && statsShown && decoderRef.current && <StatsOverlay decoder={decoderRef.current} />}
        {toast && (
          <div class={['toast', toast.error && 'error', toast.openFolder && 'with-action'].filter(Boolean).join(' ')} role="status">
            {toast.text}
            {toast.openFolder && (
              <button type="button" class="link" onClick={() => void showRecordingsFolder()}>
                Open folder
              </button>
            )}
          </div>
        )}
        {!live && (
          <div class="welcome">
            <div class={running ? 'mark waiting' : 'mark'}>
              <Logo />
            </div>
            <h1>{running ? 'Waiting for your iPhone' : 'Mirror your iPhone'}</h1>
            <p>{running ? 'On your iPhone, open:' : 'Shows your iPhone screen in this window.'}</p>
            <div class="action">
              {running ? (
                <div class="path">
                  Control Center
                  <Icon name="chevron" size={14} />
                  Screen Mirroring
                  <Icon name="chevron" size={14} />
                  <strong>{deviceName}</strong>
                </div>
              ) : (
                <button
                  type="button"
                  class="primary"
                  disabled={!canStart || starting}
                  aria-busy={starting}
                  onClick={() => void start()}
                >
                  {starting ? 'Starting…' : 'Start receiver'}
                </button>
              )}
            </div>
            {running && code && (
              <div class="code">
                <span>Code</span>
                <strong>{code}</strong>
              </div>
            )}
            <small>Your iPhone and this computer must be on the same Wi-Fi.</small>
            {status && !status.available && (
              <div class="notice">
                The AirPlay receiver (UxPlay) is missing from this installation. Please reinstall Vistrel.
              </div>
            )}
            {status?.bonjourMissing && (
              <div class="notice">
                Apple's Bonjour service is missing. Without it, your iPhone can't find this computer.
                <button type="button" class="secondary" disabled={installing} onClick={() => void installBonjour()}>
                  {installing ? 'Installing…' : 'Install Bonjour'}
                </button>
              </div>
            )}
            {running && warning !== null && <div class="notice warning">{warning}</div>}
            {error !== null && <div class="notice error">{error}</div>}
          </div>
        )}
        <div class="bar">
          <span class={`pill ${view}`}>
            <i />
            {PILL_LABEL[view]}
          </span>
          <span class="spacer" />
          {live && (
            <>
              <button
                type="button"
                class={statsShown ? 'chip icon active' : 'chip icon'}
                title={statsShown ? 'Hide statistics (I)' : 'Show statistics (I)'}
                aria-label="Toggle statistics"
                aria-pressed={statsShown}
                onClick={toggleStats}
              >
                <Icon name="stats" />
              </button>
              <button
                type="button"
                class="chip icon"
                title="Save picture (P)"
                aria-label="Save picture"
                onClick={() => void savePicture()}
              >
                <Icon name="camera" />
              </button>
            </>
          )}
          {canRecord && (live || recordingSince !== null) && (
            <button
              type="button"
              class={recordingSince !== null ? 'chip recording' : 'chip icon'}
              title={recordingSince !== null ? 'Stop recording (R)' : 'Record (R)'}
              aria-label={recordingSince !== null ? 'Stop recording' : 'Record'}
              aria-pressed={recordingSince !== null}
              onClick={() => void toggleRecording()}
            >
              <Icon name="record" />
              {recordingSince !== null && <RecordingClock since={recordingSince} />}
            </button>
          )}
          {(running || starting) && (
            <button type="button" class="chip" title="Stop receiver" onClick={() => void stop()}>
              Stop
            </button>
          )}
          <button
            type="button"
            class="chip icon"
            title={fullscreen ? 'Exit full screen (Esc)' : 'Full screen (F)'}
            aria-label={fullscreen ? 'Exit full screen' : 'Full screen'}
            onClick={() => void setFullscreen(!fullscreenRef.current)}
          >
            <Icon name={fullscreen ? 'shrink' : 'expand'} />
          </button>
          {!fullscreen && (
            <button
              type="button"
              class={panelOpen ? 'chip icon active' : 'chip icon'}
              title={panelOpen ? 'Hide settings (S)' : 'Show settings (S)'}
              aria-label="Toggle settings"
              aria-pressed={panelOpen}
              onClick={togglePanel}
            >
              <Icon name="sidebar" />
            </button>
          )}
        </div>
      </section>
      <SidePanel
        options={options}
        theme={theme}
        running={running}
        shown={panelShown}
        codeUnavailable={status?.codeUnavailable}
        codeLimited={status?.codeLimited}
        onOptions={setOptions}
        onTheme={pickTheme}
        onShowLog={() => openModal(logRef.current)}
        onForgetPaired={() => void forgetPaired()}
      />
      <LogDialog lines={logLines} dialogRef={logRef} />
    </main>
  );
}
