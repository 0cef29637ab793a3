import { describe, expect, it } from 'vitest';
import {
  EXIT_ERROR, canStart, closedReceiver, initialReceiver, readStartAnswer, receiverReducer, type Phase, type ReceiverAction,
  type ReceiverState, type ReceiverStatus,
} from './receiver';
import type { Music } from './music';

const READY: ReceiverStatus = { running: false, available: true, bonjourMissing: false };
const RUNNING: ReceiverStatus = { ...READY, running: true };

const run = (actions: ReceiverAction[], from: ReceiverState = initialReceiver) => actions.reduce(receiverReducer, from);
const inPhase = (phase: Phase, more: Partial<ReceiverState> = {}): ReceiverState => ({ ...initialReceiver, status: READY, phase, ...more });

describe('receiverReducer', () => {
  it.each<[string, ReceiverAction[], Phase]>([
    ['a start under way', [{ type: 'start' }], 'starting'],
    ['a start the host answered', [{ type: 'start' }, { type: 'started', code: null }], 'waiting'],
    ['a phone\'s first picture', [{ type: 'start' }, { type: 'started', code: null }, { type: 'picture' }], 'live'],
    ['the video closing', [{ type: 'start' }, { type: 'started', code: null }, { type: 'picture' }, { type: 'video-closed' }], 'waiting'],
    ['a failed start', [{ type: 'start' }, { type: 'start-failed', error: 'no' }], 'stopped'],
    ['a stop', [{ type: 'start' }, { type: 'started', code: null }, { type: 'stop' }, { type: 'stopped' }], 'stopped'],
    ['UxPlay exiting while live', [{ type: 'start' }, { type: 'started', code: null }, { type: 'picture' }, { type: 'exited' }], 'stopped'],
    ['a stop answered before the start it cancelled', [{ type: 'start' }, { type: 'stop' }, { type: 'stopped' }, { type: 'started', code: '1' }], 'stopped'],
    ['a page loaded while UxPlay runs', [{ type: 'status', status: RUNNING }], 'waiting'],
    ['a status saying UxPlay does not run', [{ type: 'status', status: RUNNING }, { type: 'status', status: READY }], 'stopped'],
    ['a status saying UxPlay does not run yet, during a start', [{ type: 'start' }, { type: 'status', status: READY }], 'starting'],
    ['a status saying UxPlay runs, during a start', [{ type: 'start' }, { type: 'status', status: RUNNING }], 'waiting'],
    ['a status while live', [{ type: 'start' }, { type: 'started', code: null }, { type: 'picture' }, { type: 'status', status: READY }], 'live'],
    ['a picture after a stop', [{ type: 'start' }, { type: 'started', code: null }, { type: 'stopped' }, { type: 'picture' }], 'stopped'],
    ['the video closing while waiting', [{ type: 'start' }, { type: 'started', code: null }, { type: 'video-closed' }], 'waiting'],
  ])('%s: %s', (_case, actions, phase) => {
    expect(run(actions, { ...initialReceiver, status: READY }).phase).toBe(phase);
  });

  it('keeps the state itself for a picture while live, so a stream of pictures renders nothing', () => {
    const live = run([{ type: 'start' }, { type: 'started', code: null }, { type: 'picture' }], inPhase('stopped'));
    expect(receiverReducer(live, { type: 'picture' })).toBe(live);
  });

  it('shows a failed start\'s error, but not that of a start the user stopped', () => {
    expect(run([{ type: 'start' }, { type: 'start-failed', error: 'UxPlay is missing.' }]).error).toBe('UxPlay is missing.');
    const cancelled = run([{ type: 'start' }, { type: 'stop' }, { type: 'start-failed', error: 'The start was cancelled.' }]);
    expect([cancelled.phase, cancelled.error]).toEqual(['stopped', null]);
    // The next start's failure counts again.
    expect(run([{ type: 'start' }, { type: 'start-failed', error: 'again' }], cancelled).error).toBe('again');
  });

  it('clears the error on a start and a stop, and keeps it through a status', () => {
    const failed = inPhase('stopped', { error: 'old' });
    expect(run([{ type: 'status', status: RUNNING }], failed)).toMatchObject({ phase: 'waiting', error: 'old' });
    expect(run([{ type: 'start' }], failed).error).toBeNull();
    expect(run([{ type: 'stop' }], failed).error).toBeNull();
  });

  it('says UxPlay stopped unexpectedly when it exits, and forgets the run\'s code and warning', () => {
    const waiting = inPhase('waiting', { code: '0427', warning: 'crashing' });
    expect(run([{ type: 'exited' }], waiting)).toMatchObject({ phase: 'stopped', code: null, warning: null, error: EXIT_ERROR });
    expect(run([{ type: 'stopped' }], waiting)).toMatchObject({ phase: 'stopped', code: null, warning: null, error: null });
  });

  it('takes a new code only during a run that has one, and only as text', () => {
    const withCode = run([{ type: 'start' }, { type: 'started', code: '0427' }]);
    expect(run([{ type: 'pairing-code', code: '815204' }], withCode).code).toBe('815204');
    expect(run([{ type: 'pairing-code', code: 815204 }], withCode).code).toBe('0427');
    const without = run([{ type: 'start' }, { type: 'started', code: null }]);
    expect(run([{ type: 'pairing-code', code: '815204' }], without).code).toBeNull();
  });

  it('forgets the last run\'s warning when the next one starts', () => {
    const warned = run([{ type: 'warning', text: 'UxPlay keeps crashing' }], inPhase('waiting'));
    expect(warned.warning).toBe('UxPlay keeps crashing');
    expect(run([{ type: 'stopped' }, { type: 'start' }], warned).warning).toBeNull();
  });
});

describe('several receivers', () => {
  const started = (receivers: number): ReceiverAction[] => [
    { type: 'start', receivers },
    { type: 'started', code: null, receiverNames: ['A', 'B', 'C'].slice(0, receivers), pageSound: true },
  ];
  const picture = (receiver: number): ReceiverAction => ({ type: 'picture', receiver });
  const closed = (receiver?: number): ReceiverAction => ({ type: 'video-closed', receiver });
  const toggle = (receiver: number): ReceiverAction => ({ type: 'toggle-spotlight', receiver });
  const shown = (state: ReceiverState) =>
    Object.entries(state.phones).filter(([, phone]) => phone.shown).map(([receiver]) => Number(receiver));

  it('keeps the start\'s count, names and sound for the run, and forgets them at the next start', () => {
    const state = run(started(3));
    expect([state.receivers, state.receiverNames, state.pageSound]).toEqual([3, ['A', 'B', 'C'], true]);
    expect(run([{ type: 'stopped' }, { type: 'start' }], state)).toMatchObject({ receivers: 1, receiverNames: [], pageSound: false });
  });

  it('is live while any phone shows a picture; one phone leaving leaves the others', () => {
    const two = run([...started(3), picture(1), picture(3)]);
    expect([two.phase, shown(two)]).toEqual(['live', [1, 3]]);
    const one = run([closed(1)], two);
    expect([one.phase, shown(one)]).toEqual(['live', [3]]);
    const none = run([closed(3)], one);
    expect([none.phase, shown(none)]).toEqual(['waiting', []]);
  });

  it('keeps the state itself for a closing of a receiver without a phone, so nothing changes', () => {
    const live = run([...started(3), picture(2)]);
    expect(receiverReducer(live, closed(1))).toBe(live);
    expect(receiverReducer(live, closed())).toBe(live);
  });

  it('forgets every phone and the spotlight when the run ends', () => {
    const live = run([...started(2), picture(1), picture(2), toggle(2)]);
    for (const end of [{ type: 'stopped' }, { type: 'exited' }] as ReceiverAction[]) {
      expect(run([end], live)).toMatchObject({ phones: {}, spotlight: null, arrivals: 0, pageSound: false });
    }
  });

  it.each<[string, ReceiverAction[], number | null]>([
    ['a shown tile goes in the spotlight', [picture(1), picture(2), toggle(2)], 2],
    ['the same receiver again takes it out', [picture(1), picture(2), toggle(2), toggle(2)], null],
    ['another tile takes the spotlight over', [picture(1), picture(2), toggle(2), toggle(1)], 1],
    ['a receiver without a picture cannot have it', [picture(1), toggle(2)], null],
    ['a receiver past the run\'s cannot have it', [picture(1), toggle(4)], null],
    ['the spotlight\'s phone leaving ends it', [picture(1), picture(2), toggle(2), closed(2)], null],
    ['another phone leaving keeps it', [picture(1), picture(2), toggle(2), closed(1)], 2],
    ['leaving it', [picture(1), picture(2), toggle(1), { type: 'leave-spotlight' }], null],
  ])('spotlight: %s', (_case, actions, spotlight) => {
    expect(run([...started(3), ...actions]).spotlight).toBe(spotlight);
  });

  it('has no spotlight in a single receiver\'s run', () => {
    expect(run([...started(1), picture(1), toggle(1)]).spotlight).toBeNull();
  });

  it('keeps each phone\'s name and arrival; a name said again keeps its place, a phone that came back is the newest', () => {
    const state = run([
      ...started(3),
      { type: 'phone-connected', receiver: 2, name: 'Ann' },
      picture(3),
      picture(2),
      { type: 'phone-connected', receiver: 2, name: 'Ann (2)' },
    ]);
    expect(state.phones).toEqual({
      2: { name: 'Ann (2)', order: 0, shown: true },
      3: { name: null, order: 1, shown: true },
    });
    const back = run([closed(2), { type: 'phone-connected', receiver: 2, name: 'Ann' }], state);
    expect(back.phones[2]).toEqual({ name: 'Ann', order: 2, shown: false });
  });

  it.each<[string, ReceiverAction[]]>([
    ['after the run', [{ type: 'stopped' }, { type: 'phone-connected', receiver: 1, name: 'Ann' }]],
    ['for a receiver past the run\'s', [{ type: 'phone-connected', receiver: 3, name: 'Ann' }]],
    ['for receiver 0', [{ type: 'phone-connected', receiver: 0, name: 'Ann' }]],
    ['for a receiver that is no whole number', [{ type: 'phone-connected', receiver: 1.5, name: 'Ann' }]],
  ])('ignores a phone reported %s', (_case, actions) => {
    expect(run([...started(2), ...actions]).phones).toEqual({});
  });
});

describe('reading the host', () => {
  it.each<[string, unknown, ReturnType<typeof readStartAnswer>]>([
    ['a single receiver\'s answer', null, { code: null, receiverNames: [], pageSound: false }],
    ['a code', { code: '0427' }, { code: '0427', receiverNames: [], pageSound: false }],
    [
      'several receivers',
      { code: '1', receivers: ['Vistrel', 'Vistrel 2'], pageSound: true },
      { code: '1', receiverNames: ['Vistrel', 'Vistrel 2'], pageSound: true },
    ],
    ['names that are not all text', { receivers: ['Vistrel', 2] }, { code: null, receiverNames: [], pageSound: false }],
    ['sound that is not a boolean', { pageSound: 'yes', code: 7 }, { code: null, receiverNames: [], pageSound: false }],
  ])('reads the start\'s answer: %s', (_case, answer, read) => {
    expect(readStartAnswer(answer)).toEqual(read);
  });

  it.each([
    [null, 1],
    [undefined, 1],
    [3, 3],
    [0, 1],
    [2.5, 1],
    ['2', 1],
  ])('reads video-close %j as receiver %s', (payload, receiver) => {
    expect(closedReceiver(payload)).toBe(receiver);
  });
});

describe('canStart', () => {
  it.each<[string, ReceiverStatus | null, boolean]>([
    ['no answer yet', null, false],
    ['ready', READY, true],
    ['UxPlay missing', { ...READY, available: false }, false],
    ['Bonjour missing', { ...READY, bonjourMissing: true }, false],
  ])('%s: %s', (_case, status, expected) => {
    expect(canStart(status)).toBe(expected);
  });
});

describe('music', () => {
  const started = (receivers: number): ReceiverAction[] => [{ type: 'start', receivers }, { type: 'started', code: null }];
  const track = (title: string, more: Partial<Music> = {}): Music => ({
    title,
    artist: 'Artist',
    album: 'Album',
    cover: `/cover?receiver=1&n=${title.length}`,
    elapsed: 0,
    total: 200,
    volume: 0.5,
    at: 0,
    ...more,
  });
  const playing = (receiver: number, music: Music, phone: string | null = null): ReceiverAction => ({ type: 'now-playing', receiver, music, phone });
  const ended = (receiver: number): ReceiverAction => ({ type: 'now-playing', receiver, music: null, phone: null });
  const picture = (receiver: number): ReceiverAction => ({ type: 'picture', receiver });
  const closed = (receiver: number): ReceiverAction => ({ type: 'video-closed', receiver });

  it('keeps each receiver\'s latest event whole: a new track leaves nothing of the last one', () => {
    const first = track('One', { album: 'Old album', elapsed: 190 });
    const next = track('Two', { album: '', cover: null, elapsed: 0, volume: null });
    const state = run([...started(1), playing(1, first), playing(1, next)]);
    expect(state.music).toEqual({ 1: next });
    // Waiting, not live: there is no picture to show or record.
    expect(state.phase).toBe('waiting');
  });

  it('ends a receiver\'s music on its playing:false and leaves the others\' playing', () => {
    const state = run([...started(3), playing(1, track('A')), playing(3, track('C')), ended(1)]);
    expect(state.music).toEqual({ 3: track('C') });
    expect(receiverReducer(state, ended(2))).toBe(state);
  });

  it.each<[string, ReceiverAction[]]>([
    ['a stop', [{ type: 'stopped' }]],
    ['UxPlay exiting', [{ type: 'exited' }]],
    ['the next start', [{ type: 'stopped' }, ...started(2)]],
  ])('forgets every receiver\'s music at %s', (_case, actions) => {
    const state = run([...started(2), playing(1, track('A')), playing(2, track('B')), ...actions]);
    expect(state.music).toEqual({});
  });

  it.each<[string, ReceiverAction[]]>([
    ['after the run', [{ type: 'stopped' }, playing(1, track('A'))]],
    ['for a receiver past the run\'s', [playing(3, track('A'))]],
    ['for receiver 0', [playing(0, track('A'))]],
  ])('ignores music %s', (_case, actions) => {
    expect(run([...started(2), ...actions]).music).toEqual({});
  });

  it('keeps the music under a mirror and when the mirror ends, the phone still there', () => {
    const mirrored = run([...started(2), playing(2, track('A'), 'Ann'), picture(2)]);
    expect([mirrored.music[2]?.title, mirrored.phones[2]]).toEqual(['A', { name: 'Ann', order: 0, shown: true }]);
    const after = run([closed(2)], mirrored);
    expect([after.phase, after.music[2]?.title, after.phones[2]]).toEqual(['waiting', 'A', { name: 'Ann', order: 0, shown: false }]);
    // Without music, a phone whose mirror ended has left.
    expect(run([ended(2), picture(2), closed(2)], after).phones).toEqual({});
  });

  it('counts a phone playing music among the run\'s phones, named by the event or as it connected', () => {
    const state = run([
      ...started(3),
      { type: 'phone-connected', receiver: 3, name: 'Cy' },
      playing(1, track('A'), "Anna's iPhone"),
      playing(3, track('C')),
      playing(1, track('A')),
    ]);
    expect(state.phones).toEqual({
      1: { name: "Anna's iPhone", order: 1, shown: false },
      3: { name: 'Cy', order: 0, shown: false },
    });
  });
});
