// Which of the run's phones the page shows, names, hears, records and saves,
// read off the receiver's state: pure rules, so they are checked without a DOM.
import type { ReceiverState } from './receiver';

/** Several receivers: tiles, labels and a spotlight; one receiver's stage is a single picture. */
export const severalReceivers = (state: ReceiverState) => state.receivers > 1;

/** The receivers whose picture is on the stage, in receiver order (a tile keeps its place). */
export function shownReceivers(state: ReceiverState): number[] {
  return Object.entries(state.phones)
    .filter(([, phone]) => phone.shown)
    .map(([receiver]) => Number(receiver))
    .sort((a, b) => a - b);
}

/** The receivers showing what their phone plays: music on, and no picture (a mirror wins). */
export function nowPlayingReceivers(state: ReceiverState): number[] {
  return Object.keys(state.music)
    .map(Number)
    .filter((receiver) => !state.phones[receiver]?.shown)
    .sort((a, b) => a - b);
}

/** The stage's tiles: every receiver with a picture or with music shown, in receiver order. */
export function tileReceivers(state: ReceiverState): number[] {
  return [...shownReceivers(state), ...nowPlayingReceivers(state)].sort((a, b) => a - b);
}

/** The grid the tiles sit in: one fills the stage, two side by side, three or four in two rows. */
export function tileGrid(count: number): { columns: number; rows: number } {
  if (count <= 1) return { columns: 1, rows: 1 };
  if (count === 2) return { columns: 2, rows: 1 };
  return { columns: 2, rows: 2 };
}

/** Receiver k's advertised name: as the start answered, else as the host names them ("Vistrel", "Vistrel 2"). */
export function receiverName(state: ReceiverState, receiver: number, deviceName: string): string {
  return state.receiverNames[receiver - 1] ?? (receiver === 1 ? deviceName : `${deviceName} ${receiver}`);
}

/** A tile's label: the phone's own name, else the receiver it mirrors to. */
export function tileLabel(state: ReceiverState, receiver: number, deviceName: string): string {
  const name = state.phones[receiver]?.name?.trim();
  return name || receiverName(state, receiver, deviceName);
}

/** The receivers a phone can still choose: those without a picture on the stage. */
export function freeReceiverNames(state: ReceiverState, deviceName: string): string[] {
  const names: string[] = [];
  for (let receiver = 1; receiver <= state.receivers; receiver++) {
    if (!state.phones[receiver]?.shown) names.push(receiverName(state, receiver, deviceName));
  }
  return names;
}

/**
 * The one receiver whose sound the page plays, when the page plays it: the
 * spotlight's, else the phone that came first among those still on the
 * stage (with a picture, or with music shown in its tile).
 */
export function heardReceiver(state: ReceiverState): number | null {
  if (!state.pageSound) return null;
  if (state.spotlight !== null) return state.spotlight;
  const order = (receiver: number) => state.phones[receiver]?.order ?? Infinity;
  let heard: number | null = null;
  for (const receiver of tileReceivers(state)) {
    if (heard === null || order(receiver) < order(heard)) heard = receiver;
  }
  return heard;
}

/**
 * What the picture and recording act on: the spotlight, else every tile. A
 * single receiver's run names none (the host's calls without receivers).
 */
export function actedOnReceivers(state: ReceiverState): number[] | null {
  if (!severalReceivers(state)) return null;
  return state.spotlight !== null ? [state.spotlight] : shownReceivers(state);
}

/** The stage's class while tiles show: "tiles-N" for N tiles; none for one receiver's run or in the spotlight. */
export function tilesClass(state: ReceiverState): string | null {
  const count = tileReceivers(state).length;
  return severalReceivers(state) && state.spotlight === null && count > 0 ? `tiles-${count}` : null;
}
