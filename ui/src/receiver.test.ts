import { describe, expect, it } from 'vitest';
import {
  EXIT_ERROR, canStart, initialReceiver, receiverReducer, type Phase, type ReceiverAction, type ReceiverState, type ReceiverStatus,
} from './receiver';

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
    const live = inPhase('live');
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
