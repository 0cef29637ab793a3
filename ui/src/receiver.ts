// The receiver as the page shows it: stopped, starting, waiting for a
// phone, or live, with what the host said about it (its status, the code of
// the run, a warning, an error), as one reducer over the page's requests and
// the host's events.

export interface ReceiverStatus {
  running: boolean;
  available: boolean;
  bonjourMissing: boolean;
  /** Why the installed UxPlay cannot ask for a code, once its version is known. */
  codeUnavailable?: string;
  /** That the code the installed UxPlay asks for holds back only iPhones, once its version is known. */
  codeLimited?: string;
}

export type Phase = 'stopped' | 'starting' | 'waiting' | 'live';

export interface ReceiverState {
  phase: Phase;
  /** As the host last told it; null until it has answered. */
  status: ReceiverStatus | null;
  /** The code this run asks new devices for, when it asks for one. */
  code: string | null;
  /** What the host warned of during this run (UxPlay keeps crashing). */
  warning: string | null;
  error: string | null;
  /**
   * Stop was pressed: a start on its way fails as the cancellation the
   * user asked for, not as an error.
   */
  stopAsked: boolean;
}

export type ReceiverAction =
  | { type: 'status'; status: ReceiverStatus }
  | { type: 'start' }
  | { type: 'started'; code: string | null }
  | { type: 'start-failed'; error: string }
  | { type: 'stop' }
  | { type: 'stopped' }
  | { type: 'exited' }
  | { type: 'picture' }
  | { type: 'video-closed' }
  | { type: 'warning'; text: string | null }
  | { type: 'pairing-code'; code: unknown }
  | { type: 'error'; text: string | null };

export const EXIT_ERROR = 'The receiver stopped unexpectedly. See the log for details.';

export const initialReceiver: ReceiverState = {
  phase: 'stopped',
  status: null,
  code: null,
  warning: null,
  error: null,
  stopAsked: false,
};

/** UxPlay runs: the waiting and live views. */
export const isRunning = (phase: Phase) => phase === 'waiting' || phase === 'live';

/** Start can be offered: the host has answered, and has UxPlay and the discovery service. */
export const canStart = (status: ReceiverStatus | null) => status !== null && status.available && !status.bonjourMissing;

export function receiverReducer(state: ReceiverState, action: ReceiverAction): ReceiverState {
  switch (action.type) {
    case 'status': {
      // The host's word on whether UxPlay runs; a live view stays until its video closes.
      const { running } = action.status;
      const phase =
        state.phase === 'live' ? 'live' : running ? 'waiting' : state.phase === 'starting' ? 'starting' : 'stopped';
      return { ...state, status: action.status, phase };
    }
    case 'start':
      return { ...state, phase: 'starting', error: null, warning: null, stopAsked: false };
    case 'started':
      // A stop that got in first has the last word.
      if (state.phase === 'stopped') return state;
      return { ...state, phase: state.phase === 'live' ? 'live' : 'waiting', code: action.code };
    case 'start-failed':
      return {
        ...state,
        phase: state.phase === 'starting' ? 'stopped' : state.phase,
        error: state.stopAsked ? state.error : action.error,
      };
    case 'stop':
      return { ...state, error: null, stopAsked: true };
    case 'stopped':
      return { ...state, phase: 'stopped', code: null, warning: null };
    case 'exited':
      return { ...state, phase: 'stopped', code: null, warning: null, error: EXIT_ERROR };
    case 'picture':
      // Every picture reports in; only the first one of a run's video changes the view.
      return state.phase === 'waiting' || state.phase === 'starting' ? { ...state, phase: 'live' } : state;
    case 'video-closed':
      return state.phase === 'live' ? { ...state, phase: 'waiting' } : state;
    case 'warning':
      return { ...state, warning: action.text };
    case 'pairing-code':
      // Wrong answers made the host draw a new code for the run; one that
      // arrives after the run has ended changes nothing.
      return state.code !== null && typeof action.code === 'string' ? { ...state, code: action.code } : state;
    case 'error':
      return { ...state, error: action.text };
  }
}
