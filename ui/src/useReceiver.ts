// The receiver's flows: its status, start and stop, the host's events about
// it, and the run's video and sound (a frame channel per receiver into that
// receiver's video player, a sound channel per receiver into the page's
// sound when the host hands it over). The state itself is receiver.ts's
// reducer; the players belong to the stage's canvases, which register them.
import { useCallback, useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { Channel, invoke, listen } from './bridge';
import { errorText } from './errors';
import { readNowPlaying } from './music';
import {
  canStart,
  closedReceiver,
  initialReceiver,
  readStartAnswer,
  receiverReducer,
  type ReceiverState,
  type ReceiverStatus,
} from './receiver';
import { deviceName, type Options } from './settings';
import { usePageSound } from './usePageSound';
import type { VideoPlayer } from './video/player';

/** The video players by receiver number, as the stage's canvases create them. */
export type Players = Map<number, VideoPlayer>;

export interface Receiver {
  state: ReceiverState;
  players: Players;
  /** A receiver's player painted a picture. */
  onPicture: (receiver: number) => void;
  /** Puts receiver k in the spotlight, or takes it out when it is there. */
  toggleSpotlight: (receiver: number) => void;
  leaveSpotlight: () => void;
  installing: boolean;
  start: (options: Options, status: ReceiverStatus | null) => Promise<void>;
  stop: () => Promise<void>;
  forgetPaired: () => Promise<void>;
  installBonjour: () => Promise<void>;
}

// The current run's channels: only they feed the video and the sound.
interface RunChannels {
  frames: Channel[];
  sounds: Channel[];
}

export function useReceiver(options: Options, addLog: (line: string) => void): Receiver {
  const [state, dispatch] = useReducer(receiverReducer, initialReceiver);
  const [installing, setInstalling] = useState(false);
  // The options as the page loaded decide the automatic start.
  const [optionsAtLoad] = useState(options);
  const [players] = useState<Players>(() => new Map());
  const runRef = useRef<RunChannels | null>(null);
  const sound = usePageSound(state, addLog);

  /** Ends the run's video and sound: its channels no longer count, its pictures go. */
  const endRun = useCallback(() => {
    runRef.current = null;
    for (const player of players.values()) player.reset();
    sound.close();
  }, [players, sound]);

  const refreshStatus = useCallback(async (): Promise<ReceiverStatus | null> => {
    try {
      const answer = await invoke<ReceiverStatus>('uxplay_status');
      dispatch({ type: 'status', status: answer });
      return answer;
    } catch {
      // Without an answer the page stays as it was; nothing can be started from an unknown status.
      return null;
    }
  }, []);

  const start = useCallback(
    async (options: Options, status: ReceiverStatus | null) => {
      const { name, audio, fps, autoStart, phones } = options;
      dispatch({ type: 'start', receivers: phones });
      // Opened before anything is awaited, so that it counts as the click's.
      if (phones > 1 && audio) sound.open();
      // Only the current run's channels feed the video and the sound: a
      // channel of an earlier run that is still open (or anything else) is ignored.
      const run: RunChannels = { frames: [], sounds: [] };
      runRef.current = run;
      // The output is this run's until a stop (and perhaps the next start) took over.
      const closeSound = () => {
        if (runRef.current === run) sound.close();
      };
      try {
        // A UxPlay that cannot ask for a code starts without one; the switch says why.
        const requireCode = options.requireCode && !status?.codeUnavailable;
        for (let receiver = 1; receiver <= phones; receiver++) {
          const frames: Channel = new Channel((message) => {
            if (runRef.current === run) players.get(receiver)?.push(message);
          });
          run.frames.push(frames);
          if (phones > 1 && audio) {
            run.sounds.push(
              new Channel((message) => {
                if (runRef.current === run) sound.push(receiver, message);
              }),
            );
          }
        }
        // The code switch goes along only while it is on; a single receiver's
        // start is as it always was (one channel, no count).
        const startOptions = { name: deviceName(name), audio, fps, autoStart, ...(requireCode ? { requireCode } : {}) };
        const args =
          phones === 1
            ? { options: startOptions, frames: run.frames[0] }
            : {
                options: { ...startOptions, phones },
                frames: run.frames,
                ...(run.sounds.length > 0 ? { sounds: run.sounds } : {}),
              };
        const answer = readStartAnswer(await invoke<unknown>('uxplay_start', args));
        // The host plays the sound itself (an older UxPlay), or there is none.
        if (!answer.pageSound) closeSound();
        dispatch({ type: 'started', ...answer });
      } catch (failure) {
        closeSound();
        dispatch({ type: 'start-failed', error: errorText(failure) });
        void refreshStatus();
      }
    },
    [players, sound, refreshStatus],
  );

  const stop = useCallback(async () => {
    dispatch({ type: 'stop' });
    try {
      await invoke('uxplay_stop');
    } catch {
      return;
    }
    addLog('Receiver stopped.');
    endRun();
    dispatch({ type: 'stopped' });
  }, [addLog, endRun]);

  const forgetPaired = useCallback(async () => {
    dispatch({ type: 'error', text: null });
    try {
      await invoke('forget_paired_devices');
      addLog('Paired devices forgotten.');
    } catch (failure) {
      dispatch({ type: 'error', text: errorText(failure) });
    }
  }, [addLog]);

  const installBonjour = useCallback(async () => {
    dispatch({ type: 'error', text: null });
    setInstalling(true);
    try {
      await invoke('install_bonjour');
    } catch (failure) {
      dispatch({ type: 'error', text: errorText(failure) });
    }
    setInstalling(false);
    void refreshStatus();
  }, [refreshStatus]);

  const onPicture = useCallback((receiver: number) => dispatch({ type: 'picture', receiver }), []);
  const toggleSpotlight = useCallback((receiver: number) => dispatch({ type: 'toggle-spotlight', receiver }), []);
  const leaveSpotlight = useCallback(() => dispatch({ type: 'leave-spotlight' }), []);

  useEffect(() => {
    const stops = [
      listen<unknown>('uxplay-log', (line) => addLog(typeof line === 'string' ? line : String(line))),
      listen<number | null | undefined>('uxplay-exit', (code) => {
        addLog(`UxPlay exited (code ${code ?? 'unknown'}).`);
        endRun();
        dispatch({ type: 'exited' });
      }),
      listen<unknown>('uxplay-warning', (text) => dispatch({ type: 'warning', text: typeof text === 'string' ? text : null })),
      // One phone left: its picture goes; the other receivers' play on untouched.
      listen<unknown>('video-close', (payload) => {
        const receiver = closedReceiver(payload);
        players.get(receiver)?.reset();
        dispatch({ type: 'video-closed', receiver });
      }),
      listen<unknown>('phone-connected', (payload) => {
        const { receiver, name } = (payload ?? {}) as { receiver?: unknown; name?: unknown };
        if (typeof receiver === 'number' && typeof name === 'string') dispatch({ type: 'phone-connected', receiver, name });
      }),
      // What a phone plays; the time it came is where its progress moves on from.
      listen<unknown>('now-playing', (payload) => {
        const event = readNowPlaying(payload, performance.now());
        if (event) dispatch({ type: 'now-playing', ...event });
      }),
      listen<unknown>('pairing-code', (code) => dispatch({ type: 'pairing-code', code })),
      // The host has learnt which UxPlay it has, and so what it can do.
      listen('uxplay-version', () => void refreshStatus()),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten(), () => undefined);
    };
  }, [addLog, endRun, players, refreshStatus]);

  // The status as the page loads, and the automatic start it allows.
  useEffect(() => {
    let gone = false;
    void refreshStatus().then((answer) => {
      if (gone || !answer || !optionsAtLoad.autoStart) return;
      if (!answer.running && canStart(answer)) void start(optionsAtLoad, answer);
    });
    return () => {
      gone = true;
    };
  }, [refreshStatus, start, optionsAtLoad]);

  return {
    state,
    players,
    onPicture,
    toggleSpotlight,
    leaveSpotlight,
    installing,
    start,
    stop,
    forgetPaired,
    installBonjour,
  };
}
