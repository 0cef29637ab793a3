import { describe, expect, it } from 'vitest';
import {
  actedOnReceivers,
  freeReceiverNames,
  heardReceiver,
  nowPlayingReceivers,
  receiverName,
  shownReceivers,
  tileGrid,
  tileLabel,
  tileReceivers,
  tilesClass,
} from './phones';
import { initialReceiver, receiverReducer, type ReceiverAction, type ReceiverState } from './receiver';

const NAMES = ['Den', 'Den 2', 'Den 3', 'Den 4'];

/** A run of `receivers` receivers that has gone through `actions`. */
function run(receivers: number, actions: ReceiverAction[], answer: { pageSound?: boolean; names?: string[] } = {}): ReceiverState {
  const started: ReceiverAction[] = [
    { type: 'start', receivers },
    { type: 'started', code: null, receiverNames: answer.names ?? NAMES.slice(0, receivers), pageSound: answer.pageSound ?? true },
  ];
  return [...started, ...actions].reduce(receiverReducer, initialReceiver);
}

const picture = (receiver: number): ReceiverAction => ({ type: 'picture', receiver });
const connected = (receiver: number, name: string): ReceiverAction => ({ type: 'phone-connected', receiver, name });
const closed = (receiver: number): ReceiverAction => ({ type: 'video-closed', receiver });
const spotlight = (receiver: number): ReceiverAction => ({ type: 'toggle-spotlight', receiver });
const playing = (receiver: number): ReceiverAction => ({
  type: 'now-playing',
  receiver,
  music: { title: 'T', artist: '', album: '', cover: null, elapsed: null, total: null, volume: null, at: 0 },
  phone: null,
});
const ended = (receiver: number): ReceiverAction => ({ type: 'now-playing', receiver, music: null, phone: null });

describe('tileGrid', () => {
  it.each([
    [0, 1, 1],
    [1, 1, 1],
    [2, 2, 1],
    [3, 2, 2],
    [4, 2, 2],
  ])('%s tiles sit in %s columns and %s rows', (count, columns, rows) => {
    expect(tileGrid(count)).toEqual({ columns, rows });
  });
});

describe('the tiles shown', () => {
  it('lists the receivers with a picture in receiver order, whatever order they came in', () => {
    expect(shownReceivers(run(4, [picture(3), connected(2, 'Ann'), picture(1)]))).toEqual([1, 3]);
  });

  it.each<[string, ReceiverState, string | null]>([
    ['a single receiver\'s run', run(1, [picture(1)]), null],
    ['several receivers, none shown', run(3, []), null],
    ['two of three shown', run(3, [picture(1), picture(3)]), 'tiles-2'],
    ['one of two shown', run(2, [picture(2)]), 'tiles-1'],
    ['a spotlight', run(3, [picture(1), picture(3), spotlight(3)]), null],
    ['music alone', run(2, [playing(2)]), 'tiles-1'],
    ['a picture and music', run(3, [picture(1), playing(3)]), 'tiles-2'],
    ['music under its mirror, once', run(2, [playing(1), picture(1)]), 'tiles-1'],
    ['music on a single receiver', run(1, [playing(1)]), null],
  ])('classes the stage for %s: %s', (_case, state, expected) => {
    expect(tilesClass(state)).toBe(expected);
  });

  it.each<[string, ReceiverState, number[], number[]]>([
    ['music without a picture shows', run(4, [playing(4), playing(2)]), [2, 4], [2, 4]],
    ['a mirror wins over its music', run(3, [playing(1), playing(3), picture(1)]), [3], [1, 3]],
    ['music comes back when its mirror ends', run(2, [playing(1), picture(1), closed(1)]), [1], [1]],
    ['music that ended goes', run(2, [playing(1), picture(2), ended(1)]), [], [2]],
  ])('shows music where %s', (_case, state, music, tiles) => {
    expect([nowPlayingReceivers(state), tileReceivers(state)]).toEqual([music, tiles]);
  });
});

describe('names', () => {
  it.each<[string, ReceiverState, number, string]>([
    ['the phone\'s own name', run(2, [connected(2, 'Ann’s iPhone'), picture(2)]), 2, 'Ann’s iPhone'],
    ['the receiver\'s advertised name before the phone says its own', run(2, [picture(2)]), 2, 'Den 2'],
    ['the receiver\'s name for a blank phone name', run(2, [connected(1, '   '), picture(1)]), 1, 'Den'],
    ['the host\'s naming when the start named no receivers', run(3, [picture(3)], { names: [] }), 3, 'Vistrel 3'],
  ])('labels a tile with %s', (_case, state, receiver, label) => {
    expect(tileLabel(state, receiver, 'Vistrel')).toBe(label);
  });

  it('names receiver 1 as the device when the start named none', () => {
    expect(receiverName(run(1, [], { names: [] }), 1, 'Vistrel')).toBe('Vistrel');
  });

  it.each<[string, ReceiverState, string[]]>([
    ['every receiver while none is shown', run(3, []), ['Den', 'Den 2', 'Den 3']],
    ['those without a picture', run(3, [picture(2)]), ['Den', 'Den 3']],
    ['a receiver again once its phone has left', run(2, [picture(1), picture(2), closed(1)]), ['Den']],
    ['the device alone for a single receiver', run(1, [], { names: [] }), ['Vistrel']],
  ])('offers %s as free', (_case, state, names) => {
    expect(freeReceiverNames(state, 'Vistrel')).toEqual(names);
  });
});

describe('heardReceiver', () => {
  it.each<[string, ReceiverState, number | null]>([
    ['nobody while the host plays the sound', run(2, [picture(1)], { pageSound: false }), null],
    ['nobody before a picture', run(2, [connected(1, 'Ann')]), null],
    ['the first phone that came', run(3, [connected(3, 'Cy'), connected(1, 'Ann'), picture(1), picture(3)]), 3],
    ['the first to show, for phones that never said their name', run(3, [picture(2), picture(1)]), 2],
    ['the next one once the first has left', run(3, [picture(2), picture(1), picture(3), closed(2)]), 1],
    ['a phone that came again as the last to come', run(2, [picture(1), picture(2), closed(1), picture(1)]), 2],
    ['the spotlight, whoever came first', run(3, [picture(1), picture(2), spotlight(2)]), 2],
    ['the first again once the spotlight is off', run(3, [picture(1), picture(2), spotlight(2), spotlight(2)]), 1],
    ['the first again once the spotlight\'s phone has left', run(3, [picture(1), picture(2), spotlight(2), closed(2)]), 1],
    ['a phone playing music without a picture', run(2, [playing(2)]), 2],
    ['the first to come, with music or a picture', run(3, [playing(3), picture(1)]), 3],
    ['the next one once the music ended', run(3, [playing(3), picture(1), ended(3)]), 1],
  ])('hears %s', (_case, state, heard) => {
    expect(heardReceiver(state)).toBe(heard);
  });
});

describe('actedOnReceivers', () => {
  it.each<[string, ReceiverState, number[] | null]>([
    ['none named for a single receiver', run(1, [picture(1)]), null],
    ['every tile', run(4, [picture(4), picture(2)]), [2, 4]],
    ['the spotlight alone', run(4, [picture(4), picture(2), spotlight(4)]), [4]],
    ['nothing while no tile shows', run(2, []), []],
  ])('%s', (_case, state, receivers) => {
    expect(actedOnReceivers(state)).toEqual(receivers);
  });
});
