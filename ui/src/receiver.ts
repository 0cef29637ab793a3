// The receiver as the page shows it: stopped, starting, waiting for a
// phone, or live, with what the host said about it (its status, the code of
// the run, a warning, an error), and the phones on the run's receivers (one,
// or up to four at once: whose picture is shown, which is in the spotlight)
// and the music each plays, as one reducer over the page's requests and the
// host's events.
import type { Music } from './music';

export interface ReceiverStatus {
  running: boolean;
  available: boolean;
  bonjourMissing: boolean;
  /** Why the installed UxPlay cannot ask for a code, once its version is known. */
  codeUnavailable?: string;
  /** That the code the installed UxPlay asks for holds back only iPhones, once its version is known. */
  codeLimited?: string;
  /**
   * That with several receivers every phone is heard at once (the installed
   * UxPlay cannot hand their sound over), once its version is known.
   */
  everyPhoneHeard?: string;
}

/** A phone on one of the run's receivers. */
export interface Phone {
  /** As UxPlay reported it: network text, shown only as text. Null until reported. */
  name: string | null;
  /** When it came among the run's phones (0 first): the first still shown is the one heard. */
  order: number;
  /** Its picture is on the stage, as a tile. */
  shown: boolean;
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
  /** How many receivers the run offers (1 until a start asks for more). */
  receivers: number;
  /** The receivers' advertised names in order, as the start answered; empty with one receiver. */
  receiverNames: string[];
  /** The page plays the heard phone's sound (the host hands it over instead of playing it). */
  pageSound: boolean;
  /** The phones on the run's receivers, by receiver number (1-based). */
  phones: Readonly<Record<number, Phone>>;
  /** The receiver whose picture fills the stage while the others are hidden; null: tiles. */
  spotlight: number | null;
  /** Phones counted so far in the run: the next one's order. */
  arrivals: number;
  /**
   * What each receiver's phone plays, by receiver number, while it plays.
   * Shown while that receiver has no picture: a mirror wins, and the music
   * comes back when the mirror ends.
   */
  music: Readonly<Record<number, Music>>;
}

export type ReceiverAction =
  | { type: 'status'; status: ReceiverStatus }
  | { type: 'start'; receivers?: number }
  | { type: 'started'; code: string | null; receiverNames?: string[]; pageSound?: boolean }
  | { type: 'start-failed'; error: string }
  | { type: 'stop' }
  | { type: 'stopped' }
  | { type: 'exited' }
  // Without a receiver: receiver 1, the only one of a single run.
  | { type: 'picture'; receiver?: number }
  | { type: 'video-closed'; receiver?: number }
  | { type: 'phone-connected'; receiver: number; name: string }
  // Music null: the receiver's music ended.
  | { type: 'now-playing'; receiver: number; music: Music | null; phone: string | null }
  | { type: 'toggle-spotlight'; receiver: number }
  | { type: 'leave-spotlight' }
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
  receivers: 1,
  receiverNames: [],
  pageSound: false,
  phones: {},
  spotlight: null,
  arrivals: 0,
  music: {},
};

// What a run's end or a new start forgets of the phones and their music.
const NO_PHONES = { phones: {}, spotlight: null, arrivals: 0, music: {} } as const;

/** What the start answered: its code, and with several receivers their names and who plays the sound. */
export function readStartAnswer(answer: unknown): { code: string | null; receiverNames: string[]; pageSound: boolean } {
  const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const names = Array.isArray(record.receivers) ? record.receivers : [];
  return {
    code: typeof record.code === 'string' ? record.code : null,
    receiverNames: names.every((name) => typeof name === 'string') ? names : [],
    pageSound: record.pageSound === true,
  };
}

/** The receiver a `video-close` names: its number, or null (a single run's) for receiver 1. */
export function closedReceiver(payload: unknown): number {
  return typeof payload === 'number' && Number.isInteger(payload) && payload >= 1 ? payload : 1;
}

const without = <T>(byReceiver: Readonly<Record<number, T>>, receiver: number) => {
  const rest = { ...byReceiver };
  delete rest[receiver];
  return rest;
};

/** A receiver the run has: from 1 to its count. */
const isRunReceiver = (state: ReceiverState, receiver: number) =>
  Number.isInteger(receiver) && receiver >= 1 && receiver <= state.receivers;

const anyShown = (phones: Readonly<Record<number, Phone>>) => Object.values(phones).some((phone) => phone.shown);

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
      return {
        ...state,
        ...NO_PHONES,
        phase: 'starting',
        error: null,
        warning: null,
        stopAsked: false,
        receivers: action.receivers ?? 1,
        receiverNames: [],
        pageSound: false,
      };
    case 'started':
      // A stop that got in first has the last word.
      if (state.phase === 'stopped') return state;
      return {
        ...state,
        phase: state.phase === 'live' ? 'live' : 'waiting',
        code: action.code,
        receiverNames: action.receiverNames ?? [],
        pageSound: action.pageSound ?? false,
      };
    case 'start-failed':
      return {
        ...state,
        phase: state.phase === 'starting' ? 'stopped' : state.phase,
        error: state.stopAsked ? state.error : action.error,
      };
    case 'stop':
      return { ...state, error: null, stopAsked: true };
    case 'stopped':
      return { ...state, ...NO_PHONES, phase: 'stopped', code: null, warning: null, pageSound: false };
    case 'exited':
      return { ...state, ...NO_PHONES, phase: 'stopped', code: null, warning: null, error: EXIT_ERROR, pageSound: false };
    case 'picture': {
      // Every picture reports in; only the first one of a phone's video changes the view.
      const receiver = action.receiver ?? 1;
      const phone = state.phones[receiver];
      if (state.phase === 'stopped' || phone?.shown) return state;
      const order = phone?.order ?? state.arrivals;
      return {
        ...state,
        phase: 'live',
        phones: { ...state.phones, [receiver]: { name: phone?.name ?? null, order, shown: true } },
        arrivals: phone ? state.arrivals : state.arrivals + 1,
      };
    }
    case 'video-closed': {
      // That receiver's phone left (or its UxPlay restarts): its tile goes, the others stay.
      // A phone that still plays music there stays, its music shown again.
      const receiver = action.receiver ?? 1;
      const phone = state.phones[receiver];
      if (!phone) return state;
      const phones = state.music[receiver] ? { ...state.phones, [receiver]: { ...phone, shown: false } } : without(state.phones, receiver);
      return {
        ...state,
        phones,
        phase: state.phase === 'live' && !anyShown(phones) ? 'waiting' : state.phase,
        spotlight: state.spotlight === receiver ? null : state.spotlight,
      };
    }
    case 'phone-connected': {
      const { receiver, name } = action;
      if (state.phase === 'stopped' || !isRunReceiver(state, receiver)) return state;
      const phone = state.phones[receiver];
      return {
        ...state,
        phones: {
          ...state.phones,
          [receiver]: { name, order: phone?.order ?? state.arrivals, shown: phone?.shown ?? false },
        },
        arrivals: phone ? state.arrivals : state.arrivals + 1,
      };
    }
    case 'now-playing': {
      const { receiver, music } = action;
      if (state.phase === 'stopped' || !isRunReceiver(state, receiver)) return state;
      if (!music) return state.music[receiver] ? { ...state, music: without(state.music, receiver) } : state;
      // A phone playing music is among the run's phones, as one that connected
      // is: its name labels its tile, its arrival counts for the sound heard.
      const phone = state.phones[receiver];
      return {
        ...state,
        music: { ...state.music, [receiver]: music },
        phones: {
          ...state.phones,
          [receiver]: { name: action.phone ?? phone?.name ?? null, order: phone?.order ?? state.arrivals, shown: phone?.shown ?? false },
        },
        arrivals: phone ? state.arrivals : state.arrivals + 1,
      };
    }
    case 'toggle-spotlight': {
      // A single receiver's picture fills the stage anyway.
      if (state.receivers === 1) return state;
      if (state.spotlight === action.receiver) return { ...state, spotlight: null };
      return state.phones[action.receiver]?.shown ? { ...state, spotlight: action.receiver } : state;
    }
    case 'leave-spotlight':
      return state.spotlight === null ? state : { ...state, spotlight: null };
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
