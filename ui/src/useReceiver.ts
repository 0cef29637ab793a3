// The receiver's flows: its status, start and stop, the host's events about
// it, and the run's video (a frame channel into the video player on the
// stage's canvas). The state itself is receiver.ts's reducer.
import type { RefObject } from 'preact';
import { useCallback, useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { Channel, invoke, listen } from './bridge';
import { errorText } from './errors';
import { canStart, initialReceiver, receiverReducer, type ReceiverState, type ReceiverStatus } from './receiver';
import { deviceName, type Options } from './settings';
import { VideoPlayer } from './video/player';

export interface Receiver {
  state: ReceiverState;
  /** The stage's video, once the canvas is there. */
  playerRef: RefObject<VideoPlayer | null>;
  installing: boolean;
  start: (options: Options, status: ReceiverStatus | null) => Promise<void>;
  stop: () => Promise<void>;
  forgetPaired: () => Promise<void>;
  installBonjour: () => Promise<void>;
}

export function useReceiver(
  canvasRef: RefObject<HTMLCanvasElement>,
  options: Options,
  addLog: (line: string) => void,
): Receiver {
  const [state, dispatch] = useReducer(receiverReducer, initialReceiver);
  const [installing, setInstalling] = useState(false);
  // The options as the page loaded decide the automatic start.
  const [optionsAtLoad] = useState(options);
  const playerRef = useRef<VideoPlayer | null>(null);
  // The current run's frame channel: only it feeds the video.
  const channelRef = useRef<Channel | null>(null);

  /** Ends the run's video: its channel no longer counts, its pictures go. */
  const endVideo = useCallback(() => {
    channelRef.current = null;
    playerRef.current?.reset();
  }, []);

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
      dispatch({ type: 'start' });
      try {
        const { name, audio, fps, autoStart } = options;
        // A UxPlay that cannot ask for a code starts without one; the switch says why.
        const requireCode = options.requireCode && !status?.codeUnavailable;
        // Only the current run's channel feeds the video: a channel of an
        // earlier run that is still open (or anything else) is ignored.
        const frames: Channel = new Channel((message) => {
          if (channelRef.current === frames) playerRef.current?.push(message);
        });
        channelRef.current = frames;
        // The code switch goes along only while it is on.
        const answer = await invoke<{ code?: string } | null>('uxplay_start', {
          options: { name: deviceName(name), audio, fps, autoStart, ...(requireCode ? { requireCode } : {}) },
          frames,
        });
        dispatch({ type: 'started', code: typeof answer?.code === 'string' ? answer.code : null });
      } catch (failure) {
        dispatch({ type: 'start-failed', error: errorText(failure) });
        void refreshStatus();
      }
    },
    [refreshStatus],
  );

  const stop = useCallback(async () => {
    dispatch({ type: 'stop' });
    try {
      await invoke('uxplay_stop');
    } catch {
      return;
    }
    addLog('Receiver stopped.');
    endVideo();
    dispatch({ type: 'stopped' });
  }, [addLog, endVideo]);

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

  // The video on the stage's canvas, for as long as the page lives.
  useEffect(() => {
    const player = new VideoPlayer(canvasRef.current!, () => dispatch({ type: 'picture' }), addLog);
    playerRef.current = player;
    return () => {
      player.close();
      playerRef.current = null;
    };
  }, [canvasRef, addLog]);

  useEffect(() => {
    const stops = [
      listen<unknown>('uxplay-log', (line) => addLog(typeof line === 'string' ? line : String(line))),
      listen<number | null | undefined>('uxplay-exit', (code) => {
        addLog(`UxPlay exited (code ${code ?? 'unknown'}).`);
        endVideo();
        dispatch({ type: 'exited' });
      }),
      listen<unknown>('uxplay-warning', (text) => dispatch({ type: 'warning', text: typeof text === 'string' ? text : null })),
      listen('video-close', () => {
        playerRef.current?.reset();
        dispatch({ type: 'video-closed' });
      }),
      listen<unknown>('pairing-code', (code) => dispatch({ type: 'pairing-code', code })),
      // The host has learnt which UxPlay it has, and so what it can do.
      listen('uxplay-version', () => void refreshStatus()),
    ];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten(), () => undefined);
    };
  }, [addLog, endVideo, refreshStatus]);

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

  return { state, playerRef, installing, start, stop, forgetPaired, installBonjour };
}
