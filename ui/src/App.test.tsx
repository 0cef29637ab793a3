import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { App } from './App';
import { IDLE_DELAY } from './hooks';
import type { ReceiverStatus } from './receiver';
import { Channel, invoke, savePictureInWindow, setWindowFullscreen } from './bridge';
import { FakeAudioContext, FakeWorkletNode, soundMessage } from './sound/test_fakes';
import { click, fakeDialogs, mount, settle } from './test-utils';
import { VideoPlayer } from './video/player';

// A scripted host behind the bridge: commands answer from `host.answers`,
// events go to whatever the page listens with, channels are recorded.
const host = vi.hoisted(() => ({
  shell: true,
  handlers: new Map<string, (payload: unknown) => void>(),
  channels: [] as { onmessage: ((message: ArrayBuffer) => void) | null }[],
  answers: {} as Record<string, (args: Record<string, unknown>) => Promise<unknown>>,
}));

vi.mock('./bridge', () => ({
  inWindowShell: () => host.shell,
  invoke: vi.fn((command: string, args: Record<string, unknown> = {}) => host.answers[command](args)),
  listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    host.handlers.set(event, handler);
    return () => host.handlers.delete(event);
  }),
  setWindowFullscreen: vi.fn(() => Promise.resolve()),
  savePictureInWindow: vi.fn(),
  coverUrl: (cover: string) => `http://127.0.0.1:41234${cover}&token=secret`,
  Channel: class {
    onmessage: ((message: ArrayBuffer) => void) | null;
    constructor(onmessage: (message: ArrayBuffer) => void) {
      this.onmessage = onmessage;
      host.channels.push(this);
    }
  },
}));

const READY: ReceiverStatus = { running: false, available: true, bonjourMissing: false };

function answerStatus(...answers: ReceiverStatus[]) {
  const queue = [...answers];
  host.answers.uxplay_status = async () => (queue.length > 1 ? queue.shift() : queue[0]);
}

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const $ = <E extends Element = HTMLElement>(selector: string) => document.querySelector<E>(selector);
const text = (selector: string) => $(selector)?.textContent ?? null;
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label) ??
  null;
// The receiver's commands, in order (the page asks once at start whether the host can record).
const commands = () =>
  vi.mocked(invoke)
    .mock.calls.map(([command]) => command)
    .filter((command) => command !== 'recorder_info');
const emit = (event: string, payload: unknown) => act(() => host.handlers.get(event)!(payload));
const press = (key: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event;
};
const logText = () => text('dialog pre');

async function open(stored: Record<string, string> = {}) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const view = mount(<App />);
  await settle();
  return view;
}

// Video: a fake WebCodecs decoder whose pictures the test hands out.
class FakeVideoDecoder {
  static last: FakeVideoDecoder | null = null;
  state = 'unconfigured';
  constructor(readonly init: { output: (frame: unknown) => void }) {
    FakeVideoDecoder.last = this;
  }
  configure() {
    this.state = 'configured';
  }
  decode() {}
  close() {
    this.state = 'closed';
  }
}

const KEY_FRAME = new Uint8Array([1, 0, 0, 0, 0, ...[0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0xac], ...[0, 0, 0, 1, 0x65, 0x88]]);

/** Starts the receiver and lets the phone's first picture arrive. */
async function goLive() {
  click(button('Start receiver'));
  await settle();
  act(() => host.channels[host.channels.length - 1].onmessage!(KEY_FRAME.slice().buffer));
  act(() => FakeVideoDecoder.last!.init.output({ displayWidth: 1170, displayHeight: 2532, close() {} }));
}

let view: ReturnType<typeof mount> | undefined;

beforeAll(fakeDialogs);

beforeEach(async () => {
  localStorage.clear();
  host.shell = true;
  host.handlers.clear();
  host.channels = [];
  answerStatus(READY);
  host.answers.uxplay_start = async () => null;
  host.answers.uxplay_stop = async () => true;
  host.answers.install_bonjour = async () => null;
  host.answers.recorder_info = async () => ({ available: true });
  vi.mocked(invoke).mockClear();
  vi.mocked(setWindowFullscreen).mockReset().mockResolvedValue(undefined);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    drawImage() {},
  } as unknown as CanvasRenderingContext2D);
  vi.stubGlobal('VideoDecoder', FakeVideoDecoder);
  vi.stubGlobal('EncodedVideoChunk', class {});
});

afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('stopped view', () => {
  it('invites the user to start the receiver', async () => {
    view = await open();
    expect(text('h1')).toBe('Mirror your iPhone');
    expect(text('.welcome p')).toBe('Shows your iPhone screen in this window.');
    expect(text('.welcome small')).toBe('Your iPhone and this computer must be on the same Wi-Fi.');
    expect($('.mark')!.className).toBe('mark');
    expect($('.pill')!.className).toBe('pill stopped');
    expect(text('.pill')).toBe('Stopped');
    expect(button('Start receiver')!.className).toBe('primary');
    expect(button('Start receiver')!.disabled).toBe(false);
    expect(button('Stop')).toBeNull();
    expect($('.notice')).toBeNull();
    expect($('section.stage > canvas')!.hidden).toBe(true);
    expect(commands()).toEqual(['uxplay_status']);
  });

  it('keeps "Start receiver" disabled when the status cannot be read', async () => {
    host.answers.uxplay_status = () => Promise.reject('The connection to the host was lost.');
    view = await open();
    expect(button('Start receiver')!.disabled).toBe(true);
    expect(text('.pill')).toBe('Stopped');
    expect($('.notice')).toBeNull();
  });

  it.each([
    [
      'UxPlay missing',
      { ...READY, available: false },
      'The AirPlay receiver (UxPlay) is missing from this installation. Please reinstall Vistrel.',
    ],
    [
      'Bonjour missing',
      { ...READY, bonjourMissing: true },
      "Apple's Bonjour service is missing. Without it, your iPhone can't find this computer.Install Bonjour",
    ],
  ])('shows a notice with %s and cannot start', async (_case, status, notice) => {
    answerStatus(status);
    view = await open();
    expect(text('.notice')).toBe(notice);
    expect(button('Start receiver')!.disabled).toBe(true);
  });
});

describe('start', () => {
  it.each([
    ['the trimmed name', '{"name":"  Phone  ","audio":false,"fps":60,"autoStart":false}', { name: 'Phone', audio: false, fps: 60, autoStart: false }],
    ['"Vistrel" for a blank name', '{"name":"   ","audio":true,"fps":null,"autoStart":false}', { name: 'Vistrel', audio: true, fps: null, autoStart: false }],
  ])('sends %s with the options and a new frame channel', async (_case, stored, sent) => {
    view = await open({ 'vistrel.options': stored });
    click(button('Start receiver'));
    await settle();
    const [, args] = vi.mocked(invoke).mock.calls.find(([command]) => command === 'uxplay_start')!;
    expect(args).toEqual({ options: sent, frames: host.channels[0] });
    expect(args!.frames).toBeInstanceOf(Channel);
    expect(text('.path strong')).toBe(sent.name);
  });

  it('shows the waiting view with the path to Screen Mirroring', async () => {
    view = await open({ 'vistrel.options': '{"name":"Den"}' });
    click(button('Start receiver'));
    await settle();
    expect(text('h1')).toBe('Waiting for your iPhone');
    expect(text('.welcome p')).toBe('On your iPhone, open:');
    expect($('.mark')!.className).toBe('mark waiting');
    expect(text('.path')).toBe('Control CenterScreen MirroringDen');
    expect($('.path')!.querySelectorAll('svg[width="14"]')).toHaveLength(2);
    expect($('.pill')!.className).toBe('pill waiting');
    expect(text('.pill')).toBe('Ready');
    expect(button('Stop')!.title).toBe('Stop receiver');
  });

  it('shows that it is starting while the start is under way', async () => {
    const answer = deferred();
    host.answers.uxplay_start = () => answer.promise;
    view = await open();
    click(button('Start receiver'));
    await settle();
    const busy = button('Starting…')!;
    expect(busy.disabled).toBe(true);
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect($('.pill')!.className).toBe('pill starting');
    expect(text('.pill')).toBe('Starting…');
    expect(button('Stop')).not.toBeNull();
    answer.resolve(null);
    await settle();
    expect(text('h1')).toBe('Waiting for your iPhone');
    expect(text('.pill')).toBe('Ready');
  });

  it('shows a failed start unchanged and re-reads the status', async () => {
    answerStatus(READY, { ...READY, running: true });
    host.answers.uxplay_start = () => Promise.reject('The receiver is already running.');
    view = await open();
    click(button('Start receiver'));
    await settle();
    expect(text('.notice.error')).toBe('The receiver is already running.');
    expect(commands()).toEqual(['uxplay_status', 'uxplay_start', 'uxplay_status']);
    expect(text('h1')).toBe('Waiting for your iPhone');
  });

  it('shows the missing-Bonjour notice that a failed start reveals', async () => {
    answerStatus(READY, { ...READY, bonjourMissing: true });
    host.answers.uxplay_start = () => Promise.reject("Apple's Bonjour service is missing. Please install it first.");
    view = await open();
    click(button('Start receiver'));
    await settle();
    expect([...document.querySelectorAll('.notice')].map((n) => n.className)).toEqual(['notice', 'notice error']);
    expect(button('Install Bonjour')).not.toBeNull();
  });
});

describe('automatic start', () => {
  it.each([
    ['on, receiver ready', true, READY, true],
    ['off', false, READY, false],
    ['on, receiver already running', true, { ...READY, running: true }, false],
    ['on, UxPlay missing', true, { ...READY, available: false }, false],
    ['on, Bonjour missing', true, { ...READY, bonjourMissing: true }, false],
  ])('%s: starts=%s', async (_case, autoStart, status, starts) => {
    answerStatus(status);
    view = await open({ 'vistrel.options': JSON.stringify({ autoStart }) });
    expect(commands().includes('uxplay_start')).toBe(starts);
  });

  it('does not start when the first status fails', async () => {
    host.answers.uxplay_status = () => Promise.reject('lost');
    view = await open({ 'vistrel.options': '{"autoStart":true}' });
    expect(commands()).toEqual(['uxplay_status']);
  });
});

describe('stop', () => {
  it('logs the stop and returns to the stopped view', async () => {
    view = await open();
    click(button('Start receiver'));
    await settle();
    click(button('Stop'));
    await settle();
    expect(commands()).toContain('uxplay_stop');
    expect(logText()).toBe('Receiver stopped.');
    expect(text('h1')).toBe('Mirror your iPhone');
  });

  it('cancels a start under way without calling it a failure', async () => {
    const answer = deferred();
    host.answers.uxplay_start = () => answer.promise;
    // The host answers the cancelled start before the stop that cancelled it.
    host.answers.uxplay_stop = async () => {
      answer.reject('The start was cancelled.');
      return true;
    };
    view = await open();
    click(button('Start receiver'));
    await settle();
    click(button('Stop'));
    await settle();
    expect(commands()).toEqual(['uxplay_status', 'uxplay_start', 'uxplay_stop', 'uxplay_status']);
    expect($('.notice.error')).toBeNull();
    expect(text('.pill')).toBe('Stopped');
    expect(button('Start receiver')!.disabled).toBe(false);
    expect(button('Stop')).toBeNull();
  });

  it('changes nothing but the error notice when the stop fails', async () => {
    host.answers.uxplay_start = () => Promise.reject('Could not start uxplay.exe: access denied');
    answerStatus(READY, { ...READY, running: true });
    view = await open();
    click(button('Start receiver'));
    await settle();
    host.answers.uxplay_stop = () => Promise.reject('lost');
    click(button('Stop'));
    await settle();
    expect($('.notice.error')).toBeNull();
    expect(logText()).toBe('No output yet.');
    expect(text('h1')).toBe('Waiting for your iPhone');
  });
});

describe('host events', () => {
  it('appends uxplay-log lines to the log unchanged', async () => {
    view = await open();
    emit('uxplay-log', '$ uxplay.exe -n Vistrel <debug>');
    emit('uxplay-log', 'raop_rtp_mirror starting');
    expect(logText()).toBe('$ uxplay.exe -n Vistrel <debug>\nraop_rtp_mirror starting');
  });

  it.each([
    [3, 'UxPlay exited (code 3).'],
    [-1073741819, 'UxPlay exited (code -1073741819).'],
    [null, 'UxPlay exited (code unknown).'],
    [undefined, 'UxPlay exited (code unknown).'],
  ])('uxplay-exit %s logs "%s" and shows the error notice', async (code, line) => {
    view = await open();
    click(button('Start receiver'));
    await settle();
    emit('uxplay-exit', code);
    expect(logText()).toBe(line);
    expect(text('.notice.error')).toBe('The receiver stopped unexpectedly. See the log for details.');
    expect(text('h1')).toBe('Mirror your iPhone');
    expect(text('.pill')).toBe('Stopped');
  });

  it('goes live on the first picture and back to waiting on video-close', async () => {
    view = await open();
    await goLive();
    expect($('section.stage')!.className).toBe('stage live');
    expect($('section.stage > canvas')!.hidden).toBe(false);
    expect($('.welcome')).toBeNull();
    expect(text('.pill')).toBe('Live');
    const decoder = FakeVideoDecoder.last!;
    emit('video-close', null);
    expect(decoder.state).toBe('closed');
    expect($('section.stage')!.className).toBe('stage');
    expect($('section.stage > canvas')!.hidden).toBe(true);
    expect(text('.pill')).toBe('Ready');
  });

  it('feeds the decoder only from the current run\'s channel', async () => {
    view = await open();
    await goLive();
    click(button('Stop'));
    await settle();
    const stale = host.channels[0];
    // The old channel is still open after the stop: nothing it sends is shown.
    act(() => stale.onmessage!(KEY_FRAME.slice().buffer));
    expect(text('.pill')).toBe('Stopped');
    const afterStop = FakeVideoDecoder.last;
    click(button('Start receiver'));
    await settle();
    act(() => stale.onmessage!(KEY_FRAME.slice().buffer));
    expect(FakeVideoDecoder.last).toBe(afterStop);
    expect(text('.pill')).toBe('Ready');
    // The new run's channel does feed it.
    act(() => host.channels[1].onmessage!(KEY_FRAME.slice().buffer));
    expect(FakeVideoDecoder.last).not.toBe(afterStop);
  });

  it('leaves the live view and resets the decoder when UxPlay exits', async () => {
    view = await open();
    await goLive();
    const decoder = FakeVideoDecoder.last!;
    emit('uxplay-exit', 1);
    expect(decoder.state).toBe('closed');
    expect(text('.pill')).toBe('Stopped');
  });

  it('stops listening when the page goes away', async () => {
    view = await open();
    expect([...host.handlers.keys()].sort()).toEqual(['now-playing', 'pairing-code', 'phone-connected', 'recording-ended', 'uxplay-exit', 'uxplay-log', 'uxplay-version', 'uxplay-warning', 'video-close']);
    view.unmount();
    view = undefined;
    await settle();
    expect(host.handlers.size).toBe(0);
  });
});

describe('now playing', () => {
  const SONG = {
    receiver: 1,
    playing: true,
    phone: "Anna's iPhone",
    title: 'Blue in Green',
    artist: 'Miles Davis',
    album: 'Kind of Blue',
    cover: '/cover?receiver=1&n=3',
    elapsed: 65,
    total: 200,
    volume: 0.5,
  };
  const nowPlaying = () => $('.now-playing');

  async function startPlaying() {
    view = await open();
    click(button('Start receiver'));
    await settle();
    emit('now-playing', SONG);
  }

  it('shows what the phone plays in place of the waiting view, and the waiting view again when it ends', async () => {
    await startPlaying();
    expect($('.welcome')).toBeNull();
    expect(nowPlaying()!.dataset.receiver).toBe('1');
    expect([text('.now-playing-title'), text('.now-playing-phone'), text('.now-playing-total')]).toEqual([
      'Blue in Green',
      "From Anna's iPhone",
      '3:20',
    ]);
    expect($<HTMLImageElement>('.now-playing img')!.src).toBe('http://127.0.0.1:41234/cover?receiver=1&n=3&token=secret');
    // No picture: nothing to record or save, and the stage keeps the page's colours.
    expect($('section.stage')!.className).toBe('stage');
    expect(text('.pill')).toBe('Ready');

    emit('now-playing', { ...SONG, title: 'So What', artist: '', cover: null });
    expect([text('.now-playing-title'), $('.now-playing-artist'), $('.now-playing img')]).toEqual(['So What', null, null]);

    emit('now-playing', { receiver: 1, playing: false });
    expect(nowPlaying()).toBeNull();
    expect(text('h1')).toBe('Waiting for your iPhone');
  });

  it('gives way to a mirrored picture, and comes back when the mirror ends', async () => {
    await startPlaying();
    act(() => host.channels[0].onmessage!(KEY_FRAME.slice().buffer));
    // Until the first picture shows, the music stays.
    expect(nowPlaying()).not.toBeNull();
    act(() => FakeVideoDecoder.last!.init.output({ displayWidth: 1170, displayHeight: 2532, close() {} }));
    expect(nowPlaying()).toBeNull();
    expect($('section.stage > canvas')!.hidden).toBe(false);
    emit('video-close', null);
    expect(text('.now-playing-title')).toBe('Blue in Green');
    expect($('section.stage > canvas')!.hidden).toBe(true);
    expect($('.welcome')).toBeNull();
  });

  it.each([
    ['a stop', async () => {
      click(button('Stop'));
      await settle();
    }],
    ['UxPlay exiting', async () => emit('uxplay-exit', 1)],
  ])('forgets the music at %s, also for the next start', async (_case, end) => {
    await startPlaying();
    await end();
    expect(nowPlaying()).toBeNull();
    expect(text('h1')).toBe('Mirror your iPhone');
    click(button('Start receiver'));
    await settle();
    expect(nowPlaying()).toBeNull();
    expect(text('h1')).toBe('Waiting for your iPhone');
  });

  it.each<[string, unknown]>([
    ['no payload', null],
    ['a receiver the run does not have', { ...SONG, receiver: 2 }],
    ['no word on playing', { receiver: 1, title: 'x' }],
  ])('keeps waiting for an event with %s', async (_case, payload) => {
    view = await open();
    click(button('Start receiver'));
    await settle();
    emit('now-playing', payload);
    expect(nowPlaying()).toBeNull();
    expect(text('h1')).toBe('Waiting for your iPhone');
  });

  it('hides the cursor and the bar over the music once the mouse rests', async () => {
    vi.useFakeTimers();
    await startPlaying();
    act(() => void vi.advanceTimersByTime(IDLE_DELAY));
    expect($('section.stage')!.className).toBe('stage idle');
  });
});

describe('Bonjour installation', () => {
  it.each([
    ['succeeds', () => Promise.resolve(null), null],
    ['fails', () => Promise.reject('Installing Bonjour failed (exit code: 5).'), 'Installing Bonjour failed (exit code: 5).'],
  ])('%s: shows "Installing…" meanwhile, then re-reads the status', async (_case, outcome, error) => {
    answerStatus({ ...READY, bonjourMissing: true }, READY);
    const answer = deferred();
    host.answers.install_bonjour = () => answer.promise;
    view = await open();
    click(button('Install Bonjour'));
    await settle();
    expect(button('Installing…')!.disabled).toBe(true);
    expect(button('Installing…')!.className).toBe('secondary');
    outcome().then(answer.resolve, answer.reject);
    await settle();
    expect(commands()).toEqual(['uxplay_status', 'install_bonjour', 'uxplay_status']);
    expect(button('Install Bonjour')).toBeNull();
    expect(text('.notice.error')).toBe(error);
  });
});

describe('bar', () => {
  it('shows the full-screen and panel buttons with their labels', async () => {
    view = await open();
    const full = button('Full screen')!;
    expect([full.className, full.title]).toEqual(['chip icon', 'Full screen (F)']);
    const panel = button('Toggle settings')!;
    expect([panel.className, panel.title, panel.getAttribute('aria-pressed')]).toEqual([
      'chip icon active',
      'Hide settings (S)',
      'true',
    ]);
    click(panel);
    expect([panel.className, panel.title, panel.getAttribute('aria-pressed')]).toEqual([
      'chip icon',
      'Show settings (S)',
      'false',
    ]);
    expect($('main')!.className).toBe('collapsed');
    expect($('aside')!.getAttribute('aria-hidden')).toBe('true');
    expect($('aside')!.hasAttribute('inert')).toBe(true);
    expect(localStorage.getItem('vistrel.sidebar')).toBe('0');
  });

  it('opens with the panel closed when it was stored closed', async () => {
    view = await open({ 'vistrel.sidebar': '0' });
    expect($('main')!.className).toBe('collapsed');
  });
});

describe('full screen', () => {
  it('switches the window and hides the panel and its button', async () => {
    view = await open();
    click(button('Full screen'));
    await settle();
    expect(setWindowFullscreen).toHaveBeenCalledWith(true);
    const exit = button('Exit full screen')!;
    expect(exit.title).toBe('Exit full screen (Esc)');
    expect(exit.querySelector('path')!.getAttribute('d')).toMatch(/^M8 3v3/);
    expect(button('Toggle settings')).toBeNull();
    expect($('main')!.className).toBe('collapsed');
    click(exit);
    await settle();
    expect(setWindowFullscreen).toHaveBeenLastCalledWith(false);
    expect($('main')!.className).toBe('');
  });

  it('keeps its state when the window refuses', async () => {
    vi.mocked(setWindowFullscreen).mockRejectedValue('refused');
    view = await open();
    click(button('Full screen'));
    await settle();
    expect(button('Full screen')).not.toBeNull();
  });

  it.each([
    ['the empty stage', () => $('section.stage'), true],
    ['the canvas', () => $('canvas'), true],
    ['the welcome text', () => $('h1'), true],
    ['"Start receiver"', () => button('Start receiver'), false],
    ['a chip of the bar', () => button('Toggle settings')!.querySelector('path'), false],
  ])('a double click on %s toggles it: %s', async (_case, target, toggles) => {
    view = await open();
    act(() => void target()!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await settle();
    expect(vi.mocked(setWindowFullscreen).mock.calls).toEqual(toggles ? [[true]] : []);
  });

  it('uses the Fullscreen API in a browser tab and follows the browser leaving it', async () => {
    host.shell = false;
    let element: Element | null = null;
    const root = document.documentElement;
    root.requestFullscreen = vi.fn(async () => {
      element = root;
    });
    Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => element });
    try {
      view = await open();
      click(button('Full screen'));
      await settle();
      expect(root.requestFullscreen).toHaveBeenCalled();
      expect(button('Exit full screen')).not.toBeNull();
      element = null;
      act(() => void document.dispatchEvent(new Event('fullscreenchange')));
      expect(button('Full screen')).not.toBeNull();
      expect(setWindowFullscreen).not.toHaveBeenCalled();
    } finally {
      delete (document as { fullscreenElement?: unknown }).fullscreenElement;
    }
  });
});

describe('recording', () => {
  const toast = () => $('.toast');

  it('records the live screen with R or the button, shows the time, and says where the file went', async () => {
    host.answers.record_start = async () => ({ file: 'Vistrel 2026-12-17 10.00.00.mp4', folder: '/home/ann/Videos' });
    host.answers.record_stop = async () => true;
    host.answers.show_recordings_folder = async () => null;
    view = await open();
    expect(button('Record')).toBeNull();
    press('r');
    await settle();
    expect(commands()).not.toContain('record_start');

    await goLive();
    press('r');
    await settle();
    expect(commands().filter((command) => command === 'record_start')).toHaveLength(1);
    expect(button('Stop recording')!.className).toBe('chip recording');
    expect(text('.chip.recording .elapsed')).toBe('0:00');

    click(button('Stop recording'));
    await settle();
    expect(commands()).toContain('record_stop');
    emit('recording-ended', {
      files: ['Vistrel 2026-12-17 10.00.00.mp4'],
      folder: '/home/ann/Videos',
      reason: 'stopped',
      seconds: 12,
    });
    expect(button('Record')).not.toBeNull();
    expect(toast()!.textContent).toBe('Saved the recording “Vistrel 2026-12-17 10.00.00.mp4” in /home/ann/Videos.Open folder');
    click(button('Open folder'));
    await settle();
    expect(commands()).toContain('show_recordings_folder');
  });

  it('ends with the session and says so; a failed start shows the host\'s sentence', async () => {
    host.answers.record_start = async () => {
      throw 'Could not record in /home/ann/Videos: Permission denied.';
    };
    view = await open();
    await goLive();
    click(button('Record'));
    await settle();
    expect(toast()!.className).toBe('toast error');
    expect(toast()!.textContent).toBe('Could not record in /home/ann/Videos: Permission denied.');
    expect(button('Record')).not.toBeNull();

    host.answers.record_start = async () => ({ file: 'a.mp4', folder: '/v' });
    press('r');
    await settle();
    emit('video-close', null);
    emit('recording-ended', { files: ['a.mp4'], folder: '/v', reason: 'session-ended', seconds: 3 });
    expect(toast()!.textContent).toBe('Mirroring ended. Saved the recording “a.mp4” in /v.Open folder');
    expect(button('Record')).toBeNull();
  });

  it('offers no recording when the host cannot record', async () => {
    host.answers.recorder_info = async () => ({ available: false });
    view = await open();
    await goLive();
    expect(button('Record')).toBeNull();
    press('r');
    await settle();
    expect(commands()).not.toContain('record_start');
  });
});

describe('keyboard', () => {
  it('wires the shortcuts to the window', async () => {
    view = await open();
    const nameField = $<HTMLInputElement>('#device-name')!;

    expect(press('f', nameField).defaultPrevented).toBe(false);
    expect(press('s', nameField).defaultPrevented).toBe(false);
    expect(press('f', document.body, { ctrlKey: true }).defaultPrevented).toBe(false);
    await settle();
    expect(setWindowFullscreen).not.toHaveBeenCalled();
    expect($('main')!.className).toBe('');

    press('s');
    expect($('main')!.className).toBe('collapsed');
    press('S');
    expect($('main')!.className).toBe('');

    expect(press('F11', nameField).defaultPrevented).toBe(true);
    await settle();
    expect(setWindowFullscreen).toHaveBeenLastCalledWith(true);

    // S in full screen changes the stored preference; the panel stays hidden.
    press('s');
    expect(localStorage.getItem('vistrel.sidebar')).toBe('0');

    expect(press('Escape').defaultPrevented).toBe(false);
    await settle();
    expect(setWindowFullscreen).toHaveBeenLastCalledWith(false);
    expect($('main')!.className).toBe('collapsed');

    press('Escape');
    await settle();
    expect(setWindowFullscreen).toHaveBeenCalledTimes(2);
  });

  it('leaves full screen on Escape while the log dialog is open', async () => {
    view = await open();
    press('f');
    await settle();
    click(button('Show log'));
    expect($<HTMLDialogElement>('dialog')!.open).toBe(true);
    press('Escape', $('dialog pre')!);
    await settle();
    expect(setWindowFullscreen).toHaveBeenLastCalledWith(false);
  });
});

describe('idle cursor and bar', () => {
  it('hides them after the mouse rests during playback and shows them on the next move', async () => {
    vi.useFakeTimers();
    view = await open();
    await goLive();
    act(() => void vi.advanceTimersByTime(IDLE_DELAY - 1));
    expect($('section.stage')!.className).toBe('stage live');
    act(() => void vi.advanceTimersByTime(1));
    expect($('section.stage')!.className).toBe('stage live idle');
    act(() => void $('.bar')!.dispatchEvent(new MouseEvent('mousemove', { bubbles: true })));
    expect($('section.stage')!.className).toBe('stage live');
  });

  it('has no visible effect while no video is shown', async () => {
    vi.useFakeTimers();
    view = await open();
    act(() => void vi.advanceTimersByTime(IDLE_DELAY));
    expect($('section.stage')!.className).toBe('stage');
  });
});

describe('side panel', () => {
  it('shows the defaults on a first run and stores the cleaned record at once', async () => {
    localStorage.setItem('vistrel.options', '{"audio":false,"extra":1}');
    view = await open();
    expect(localStorage.getItem('vistrel.options')).toBe('{"name":"Vistrel","audio":false,"fps":null,"autoStart":false}');
    localStorage.clear();
    view.unmount();
    view = await open();
    const switches = [...document.querySelectorAll<HTMLInputElement>('aside input[role="switch"]')];
    expect(switches.map((s) => [s.closest('label')!.querySelector('span')!.textContent, s.checked])).toEqual([
      ['Play sound', true],
      ['Smoother video60 instead of 30 frames per second', false],
      ['Ask for a codeA new device must enter the code shown here', false],
      ['Start automaticallyWhen the app opens', false],
    ]);
    expect($<HTMLInputElement>('#device-name')!.value).toBe('Vistrel');
    expect($<HTMLInputElement>('#device-name')!.placeholder).toBe('Vistrel');
    const checked = $('[role="radiogroup"] [aria-checked="true"]');
    expect(checked!.textContent).toBe('System');
    expect(text('aside footer')).toBe('F Full screenS Settings');
  });

  it('stores every change and sends it with the next start', async () => {
    view = await open();
    const name = $<HTMLInputElement>('#device-name')!;
    act(() => {
      name.value = '  ';
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const [sound, smoother, code, auto] = document.querySelectorAll<HTMLInputElement>('aside input[role="switch"]');
    click(sound);
    click(smoother);
    click(auto);
    expect(JSON.parse(localStorage.getItem('vistrel.options')!)).toEqual({
      name: '  ',
      audio: false,
      fps: 60,
      autoStart: true,
    });
    click(button('Start receiver'));
    await settle();
    const [, args] = vi.mocked(invoke).mock.calls.find(([command]) => command === 'uxplay_start')!;
    expect(args!.options).toEqual({ name: 'Vistrel', audio: false, fps: 60, autoStart: true });
    click(button('Stop'));
    await settle();
    click(code);
    expect(JSON.parse(localStorage.getItem('vistrel.options')!).requireCode).toBe(true);
    vi.mocked(invoke).mockClear();
    click(button('Start receiver'));
    await settle();
    const [, withCode] = vi.mocked(invoke).mock.calls.find(([command]) => command === 'uxplay_start')!;
    expect(withCode!.options).toEqual({ name: 'Vistrel', audio: false, fps: 60, autoStart: true, requireCode: true });
  });

  it('disables the code switch and says why when the UxPlay found cannot ask for a code, and starts without one', async () => {
    const reason = 'The installed UxPlay (version 1.62) cannot ask new devices for a code; UxPlay 1.67 or newer is needed.';
    localStorage.setItem('vistrel.options', JSON.stringify({ name: 'TV', audio: true, fps: null, autoStart: false, requireCode: true }));
    answerStatus({ ...READY, codeUnavailable: reason });
    view = await open();
    const code = document.querySelectorAll<HTMLInputElement>('aside input[role="switch"]')[2];
    expect(code.disabled).toBe(true);
    expect(code.checked).toBe(false);
    expect(document.querySelector('aside')!.textContent).toContain(`Ask for a code${reason}`);
    click(button('Start receiver'));
    await settle();
    const [, args] = vi.mocked(invoke).mock.calls.find(([command]) => command === 'uxplay_start')!;
    expect(args!.options).toEqual({ name: 'TV', audio: true, fps: null, autoStart: false });
    // The preference itself stays as the user left it.
    expect(JSON.parse(localStorage.getItem('vistrel.options')!).requireCode).toBe(true);
  });

  it('says in the code switch when the code holds back only iPhones, and still asks for it', async () => {
    const note = 'With UxPlay 1.71 only iPhones are asked for the code; UxPlay 1.72 or newer asks every device.';
    localStorage.setItem('vistrel.options', JSON.stringify({ name: 'TV', audio: true, fps: null, autoStart: false, requireCode: true }));
    answerStatus({ ...READY, codeLimited: note });
    view = await open();
    const code = document.querySelectorAll<HTMLInputElement>('aside input[role="switch"]')[2];
    expect(code.disabled).toBe(false);
    expect(code.checked).toBe(true);
    expect(document.querySelector('aside')!.textContent).toContain(`Ask for a code${note}`);
    click(button('Start receiver'));
    await settle();
    const [, args] = vi.mocked(invoke).mock.calls.find(([command]) => command === 'uxplay_start')!;
    expect(args!.options).toEqual({ name: 'TV', audio: true, fps: null, autoStart: false, requireCode: true });
  });

  it('reads the status again once the host has learnt which UxPlay it has', async () => {
    const reason = 'The installed UxPlay (version 1.62) cannot ask new devices for a code; UxPlay 1.67 or newer is needed.';
    answerStatus(READY, { ...READY, codeUnavailable: reason });
    view = await open();
    const code = () => document.querySelectorAll<HTMLInputElement>('aside input[role="switch"]')[2];
    expect(code().disabled).toBe(false);
    emit('uxplay-version', '1.62');
    await settle();
    expect(code().disabled).toBe(true);
  });

  it("shows the host's warning while the run lasts", async () => {
    const warning = 'UxPlay keeps crashing when a device on the network connects (3 times since the receiver started); '
      + 'Vistrel restarts it each time. If it goes on, a device you do not know may be on this network: stop the receiver.';
    view = await open();
    click(button('Start receiver'));
    await settle();
    emit('uxplay-warning', warning);
    expect(text('.notice.warning')).toBe(warning);
    expect($('.notice.error')).toBeNull();
    click(button('Stop'));
    await settle();
    expect($('.notice.warning')).toBeNull();
    click(button('Start receiver'));
    await settle();
    expect($('.notice.warning')).toBeNull();
  });

  it('shows the code of the run under the path, and no code without one', async () => {
    host.answers.uxplay_start = async () => ({ code: '0427' });
    view = await open();
    click(button('Start receiver'));
    await settle();
    expect(text('.welcome .code strong')).toBe('0427');
    expect(text('dialog pre')).not.toContain('0427');
    // Too many wrong answers: the host drew a new code.
    emit('pairing-code', '815204');
    expect(text('.welcome .code strong')).toBe('815204');
    click(button('Stop'));
    await settle();
    expect($('.welcome .code')).toBeNull();
    emit('pairing-code', '111111');
    expect($('.welcome .code')).toBeNull();
    host.answers.uxplay_start = async () => null;
    click(button('Start receiver'));
    await settle();
    expect($('.welcome .code')).toBeNull();
  });

  it('forgets paired devices on request and says so in the log, or shows why not', async () => {
    host.answers.forget_paired_devices = async () => null;
    view = await open();
    click(button('Forget paired devices'));
    await settle();
    expect(vi.mocked(invoke).mock.calls.some(([command]) => command === 'forget_paired_devices')).toBe(true);
    expect($('.notice.error')).toBeNull();
    host.answers.forget_paired_devices = async () => {
      throw 'Could not forget the paired devices: Permission denied';
    };
    click(button('Forget paired devices'));
    await settle();
    expect(text('.notice.error')).toBe('Could not forget the paired devices: Permission denied');
  });

  it('locks the receiver options while running, but not the app options', async () => {
    view = await open();
    const note = $('.note')!;
    expect([note.style.visibility, note.getAttribute('aria-hidden')]).toEqual(['hidden', 'true']);
    click(button('Start receiver'));
    await settle();
    expect([note.style.visibility, note.getAttribute('aria-hidden')]).toEqual(['visible', null]);
    expect(note.textContent).toBe('Stop the receiver to change these.');
    const disabled = [...document.querySelectorAll<HTMLInputElement>('aside input')].map((i) => [i.type, i.disabled]);
    // The name, the four phone counts, sound, frame rate and code; then the automatic start.
    expect(disabled).toEqual([
      ['text', true],
      ...[1, 2, 3, 4].map(() => ['radio', true]),
      ['checkbox', true],
      ['checkbox', true],
      ['checkbox', true],
      ['checkbox', false],
    ]);
    expect([...document.querySelectorAll<HTMLButtonElement>('[role="radio"]')].some((b) => b.disabled)).toBe(false);
  });

  it('applies and stores the chosen appearance', async () => {
    view = await open();
    const radio = (label: string) => [...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent === label)!;
    click(radio('Dark'));
    expect(document.documentElement.getAttribute('data-mode')).toBe('dark');
    expect(localStorage.getItem('vistrel.theme')).toBe('dark');
    expect(radio('Dark').getAttribute('aria-checked')).toBe('true');
    expect(radio('System').getAttribute('aria-checked')).toBe('false');
  });
});

describe('several phones', () => {
  const NAMES = ['Den', 'Den 2', 'Den 3', 'Den 4'];
  interface StartArgs {
    options: Record<string, unknown>;
    frames: { onmessage: (message: ArrayBuffer) => void }[];
    sounds?: { onmessage: (message: ArrayBuffer) => void }[];
  }
  // The latest start's arguments.
  const startArgs = () =>
    vi.mocked(invoke).mock.calls.filter(([command]) => command === 'uxplay_start').at(-1)![1] as unknown as StartArgs;
  // Each receiver's decoder, made by its player at its first key frame.
  let decoders: Map<number, FakeVideoDecoder>;

  /** Opens the page with `phones` receivers stored, and starts them. */
  async function startPhones(phones: number, stored: Record<string, unknown> = {}, answer: Record<string, unknown> = {}) {
    host.answers.uxplay_start = async () => ({ receivers: NAMES.slice(0, phones), pageSound: true, ...answer });
    view = await open({ 'vistrel.options': JSON.stringify({ name: 'Den', phones, ...stored }) });
    click(button('Start receiver'));
    await settle();
    return startArgs();
  }

  /** Receiver k's phone sends its first picture. */
  function showPhone(receiver: number) {
    act(() => startArgs().frames[receiver - 1].onmessage(KEY_FRAME.slice().buffer));
    const decoder = FakeVideoDecoder.last!;
    decoders.set(receiver, decoder);
    act(() => decoder.init.output({ displayWidth: 1170, displayHeight: 2532, close() {} }));
  }

  /** A start of `phones` receivers, each phone's first picture shown. */
  async function startShownPhones(phones: number) {
    await startPhones(phones);
    for (let receiver = 1; receiver <= phones; receiver++) showPhone(receiver);
  }

  // Only receivers with a picture are tiles; the others' screens wait out of sight.
  const shownTiles = () =>
    [...document.querySelectorAll<HTMLElement>('.tile')].map((tile) => {
      expect(tile.hidden).toBe(false);
      return [Number(tile.dataset.receiver), tile.querySelector('.tile-label')!.textContent];
    });
  const tile = (receiver: number) => $(`.tile[data-receiver="${receiver}"]`)!;
  const spotlit = () => [...document.querySelectorAll<HTMLElement>('.tile.spotlight')].map((t) => Number(t.dataset.receiver));
  const stageClass = () => $('section.stage')!.className;

  beforeEach(() => {
    decoders = new Map();
    FakeAudioContext.reset();
    FakeWorkletNode.reset();
    vi.stubGlobal('AudioContext', FakeAudioContext);
    vi.stubGlobal('AudioWorkletNode', FakeWorkletNode);
    URL.createObjectURL = vi.fn(() => 'blob:page');
    URL.revokeObjectURL = vi.fn();
  });

  describe('start', () => {
    it.each([
      ['three with sound', 3, true, 3],
      ['two without sound', 2, false, 0],
    ])('starts %s: a frame channel per receiver, a sound channel each while sound is on', async (_case, phones, audio, sounds) => {
      const args = await startPhones(phones, { audio });
      expect(args.options).toEqual({ name: 'Den', audio, fps: null, autoStart: false, phones });
      expect(args.frames).toHaveLength(phones);
      expect(new Set([...args.frames, ...(args.sounds ?? [])]).size).toBe(phones + sounds);
      expect([...args.frames, ...(args.sounds ?? [])].every((channel) => channel instanceof Channel)).toBe(true);
      expect('sounds' in args).toBe(sounds > 0);
    });

    it.each([
      [2, 'Den or Den 2'],
      [3, 'Den, Den 2 or Den 3'],
    ])('with %s receivers, names them all on the way to Screen Mirroring', async (phones, names) => {
      await startPhones(phones);
      expect([text('h1'), text('.welcome p')]).toEqual(['Waiting for your iPhones', 'On each iPhone, open:']);
      expect(text('.path strong')).toBe(names);
      expect($('.path strong .or')).not.toBeNull();
    });

    it('keeps a single receiver\'s run as it was: one canvas in the stage, no tiles, no labels', async () => {
      view = await open({ 'vistrel.options': '{"name":"Den"}' });
      await goLive();
      emit('phone-connected', { receiver: 1, name: 'Ann' });
      expect(stageClass()).toBe('stage live');
      expect($('section.stage > canvas')!.hidden).toBe(false);
      expect(document.querySelectorAll('.tile, .tile-label')).toHaveLength(0);
      press('1');
      expect(document.querySelectorAll('.spotlight')).toHaveLength(0);
      expect(FakeAudioContext.created).toHaveLength(0);
    });
  });

  describe('tiles', () => {
    it('shows a tile per phone from its first picture, labelled with its name as text, and takes only a leaving phone\'s away', async () => {
      await startPhones(3);
      expect(shownTiles()).toEqual([]);
      emit('phone-connected', { receiver: 2, name: '<img src=x onerror=alert(1)>Ann' });
      showPhone(2);
      expect(stageClass()).toBe('stage live tiles-1');
      expect(shownTiles()).toEqual([[2, '<img src=x onerror=alert(1)>Ann']]);
      expect(tile(2).querySelector('img')).toBeNull();
      expect(tile(2).querySelector('canvas')).not.toBeNull();
      expect($('.welcome')).toBeNull();

      showPhone(3);
      expect(stageClass()).toBe('stage live tiles-2');
      expect(shownTiles()).toEqual([[2, '<img src=x onerror=alert(1)>Ann'], [3, 'Den 3']]);
      expect($<HTMLElement>('.tiles')!.style.getPropertyValue('--columns')).toBe('2');

      emit('video-close', 2);
      expect(decoders.get(2)!.state).toBe('closed');
      expect(decoders.get(3)!.state).toBe('configured');
      expect(shownTiles()).toEqual([[3, 'Den 3']]);
      expect(stageClass()).toBe('stage live tiles-1');

      emit('video-close', 3);
      expect(stageClass()).toBe('stage');
      expect(text('.path strong')).toBe('Den, Den 2 or Den 3');
    });

    it('puts a phone in the spotlight by a click or its receiver\'s number, and back to the tiles the same way', async () => {
      await startPhones(3);
      showPhone(1);
      showPhone(3);
      click(tile(3));
      expect(spotlit()).toEqual([3]);
      expect(stageClass()).toBe('stage live');
      expect(tile(1).getAttribute('aria-hidden')).toBe('true');
      // Out of sight, the other phone's video goes on.
      expect(decoders.get(1)!.state).toBe('configured');
      click(tile(3));
      expect(spotlit()).toEqual([]);
      expect(stageClass()).toBe('stage live tiles-2');

      press('1');
      expect(spotlit()).toEqual([1]);
      press('3');
      expect(spotlit()).toEqual([3]);
      press('3');
      expect(spotlit()).toEqual([]);
      press('2'); // no picture on receiver 2
      expect(spotlit()).toEqual([]);
    });

    it('leaves the spotlight on the first Escape, staying in full screen, and full screen on the second', async () => {
      await startShownPhones(2);
      press('f');
      await settle();
      press('2');
      press('Escape');
      await settle();
      expect(spotlit()).toEqual([]);
      expect(vi.mocked(setWindowFullscreen).mock.calls).toEqual([[true]]);
      press('Escape');
      await settle();
      expect(vi.mocked(setWindowFullscreen).mock.calls).toEqual([[true], [false]]);
    });

    it('goes back to the tiles when the spotlight\'s phone leaves', async () => {
      await startPhones(3);
      showPhone(1);
      showPhone(2);
      press('2');
      emit('video-close', 2);
      expect(spotlit()).toEqual([]);
      expect(stageClass()).toBe('stage live tiles-1');
    });

    it('puts a double-clicked tile in the spotlight and in full screen', async () => {
      await startShownPhones(2);
      act(() => {
        tile(1).dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }));
        tile(1).dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 2 }));
        tile(1).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
      });
      await settle();
      expect(spotlit()).toEqual([1]);
      expect(setWindowFullscreen).toHaveBeenLastCalledWith(true);
    });

    it('gives a phone playing music a tile of its own, which a mirror of that phone takes over', async () => {
      const song = (receiver: number, title: string) => ({ receiver, playing: true, phone: null, title, cover: null, elapsed: 0, total: 60 });
      await startPhones(3);
      emit('phone-connected', { receiver: 2, name: '<b>Ann</b>' });
      emit('now-playing', song(2, 'Blue in Green'));
      // Music alone: its tile fills the stage, in the page's colours.
      expect(stageClass()).toBe('stage tiles-1');
      expect(shownTiles()).toEqual([[2, '<b>Ann</b>']]);
      expect(tile(2).querySelector('.now-playing-title')!.textContent).toBe('Blue in Green');
      expect(tile(2).querySelector('.now-playing-phone')!.textContent).toBe('From <b>Ann</b>');
      expect($('.welcome')).toBeNull();

      showPhone(1);
      emit('now-playing', song(3, 'So What'));
      expect(stageClass()).toBe('stage live tiles-3');
      expect(shownTiles()).toEqual([[1, 'Den'], [2, '<b>Ann</b>'], [3, 'Den 3']]);
      expect($<HTMLElement>('.tiles')!.style.getPropertyValue('--rows')).toBe('2');
      // Only a picture goes in the spotlight.
      click(tile(2));
      expect(spotlit()).toEqual([]);
      press('1');
      expect(tile(2).getAttribute('aria-hidden')).toBe('true');
      press('Escape');

      showPhone(2);
      expect(tile(2).querySelector('.now-playing')).toBeNull();
      emit('video-close', 2);
      expect(tile(2).querySelector('.now-playing-title')!.textContent).toBe('Blue in Green');
      emit('now-playing', { receiver: 3, playing: false });
      expect(shownTiles()).toEqual([[1, 'Den'], [2, '<b>Ann</b>']]);
      expect(stageClass()).toBe('stage live tiles-2');
    });

    it('shows each tile\'s statistics in it, and only those in sight', async () => {
      await startPhones(3);
      showPhone(1);
      showPhone(2);
      press('i');
      expect([...document.querySelectorAll('.stats')].map((stats) => Number(stats.closest<HTMLElement>('.tile')!.dataset.receiver))).toEqual([1, 2]);
      press('2');
      expect([...document.querySelectorAll('.stats')].map((stats) => Number(stats.closest<HTMLElement>('.tile')!.dataset.receiver))).toEqual([2]);
    });
  });

  describe('sound', () => {
    const hear = (args: StartArgs, receiver: number, left: number) =>
      act(() => args.sounds![receiver - 1].onmessage(soundMessage([left])));

    it('plays one phone: the first to come, then the spotlight\'s at once, then the next still shown', async () => {
      const args = await startPhones(3);
      // The output opened within the Start click.
      expect(FakeAudioContext.created).toHaveLength(1);
      expect(FakeAudioContext.latest().state).toBe('running');
      const node = FakeWorkletNode.latest();
      showPhone(2);
      showPhone(1);
      hear(args, 1, 8192);
      hear(args, 2, 16384);
      press('1');
      hear(args, 2, 16384);
      hear(args, 1, -8192);
      press('Escape');
      emit('video-close', 2);
      hear(args, 1, 8192);
      expect(node.played()).toEqual(['clear', [0.5], 'clear', [-0.25], 'clear', 'clear', [0.25]]);
    });

    it('lets the output go when the host plays the sound itself, and when the run stops', async () => {
      await startPhones(2, {}, { pageSound: false });
      expect(FakeAudioContext.latest().state).toBe('closed');
      click(button('Stop'));
      await settle();
      host.answers.uxplay_start = async () => ({ receivers: NAMES.slice(0, 2), pageSound: true });
      click(button('Start receiver'));
      await settle();
      expect(FakeAudioContext.latest().state).toBe('running');
      click(button('Stop'));
      await settle();
      expect(FakeAudioContext.created.map((context) => context.state)).toEqual(['closed', 'closed']);
    });

    it('starts an automatic start\'s output at the first key or click on the page', async () => {
      FakeAudioContext.gesture = false;
      host.answers.uxplay_start = async () => ({ receivers: NAMES.slice(0, 2), pageSound: true });
      view = await open({ 'vistrel.options': JSON.stringify({ phones: 2, autoStart: true }) });
      const context = FakeAudioContext.latest();
      expect(context.state).toBe('suspended');
      FakeAudioContext.gesture = true;
      press('a');
      await settle();
      expect(context.state).toBe('running');
    });
  });

  describe('recording and pictures', () => {
    beforeEach(() => {
      host.answers.record_start = async () => ({ file: 'a.mp4', folder: '/v', files: ['a.mp4'] });
      host.answers.record_stop = async () => true;
    });
    const recordCalls = () => vi.mocked(invoke).mock.calls.filter(([command]) => command === 'record_start');

    it.each<[string, number, (() => void) | null, unknown[]]>([
      ['a single receiver as it always was', 1, null, ['record_start']],
      ['every tile', 3, null, ['record_start', { receivers: [1, 3] }]],
      ['the spotlight', 3, () => press('3'), ['record_start', { receivers: [3] }]],
    ])('records %s', async (_case, phones, before, call) => {
      if (phones === 1) {
        view = await open();
        await goLive();
      } else {
        await startPhones(phones);
        showPhone(1);
        showPhone(3);
      }
      before?.();
      press('r');
      await settle();
      expect(recordCalls()).toEqual([call]);
    });

    it('runs until every phone\'s recording has ended, with a sentence for each', async () => {
      await startShownPhones(2);
      press('r');
      await settle();
      emit('recording-ended', { files: ['Den 1.mp4'], folder: '/v', reason: 'session-ended', seconds: 3, receiver: 1 });
      expect(text('.toast')).toBe('Mirroring ended. Saved the recording “Den 1.mp4” in /v.Open folder');
      expect(button('Stop recording')).not.toBeNull();
      emit('recording-ended', { files: ['Den 2.mp4'], folder: '/v', reason: 'stopped', seconds: 4, receiver: 2 });
      expect(text('.toast')).toBe('Saved the recording “Den 2.mp4” in /v.Open folder');
      expect(button('Record')).not.toBeNull();
    });

    it.each<[string, () => void, [string | undefined][], string]>([
      ['every tile, each with its phone\'s name', () => undefined, [['Ann'], ['Den 3']], 'Saved “1.png” and “2.png” in /p.'],
      ['the spotlight alone', () => press('3'), [['Den 3']], 'Saved “1.png” in /p.'],
    ])('saves the pictures of %s in the window', async (_case, before, names, toast) => {
      let saved = 0;
      vi.mocked(savePictureInWindow).mockReset().mockImplementation(async () => ({ file: `${++saved}.png`, folder: '/p' }));
      vi.spyOn(VideoPlayer.prototype, 'savePicture').mockResolvedValue(new Blob(['png']));
      await startPhones(3);
      emit('phone-connected', { receiver: 1, name: 'Ann' });
      showPhone(1);
      showPhone(3);
      before();
      press('p');
      await settle();
      expect(vi.mocked(savePictureInWindow).mock.calls.map(([, name]) => [name])).toEqual(names);
      expect(text('.toast')).toBe(toast);
    });

    it('saves a single receiver\'s picture with no name, and several as downloads named safely after their phones', async () => {
      vi.mocked(savePictureInWindow).mockReset().mockResolvedValue({ file: 'Vistrel.png', folder: '/p' });
      vi.spyOn(VideoPlayer.prototype, 'savePicture').mockResolvedValue(new Blob(['png']));
      view = await open();
      await goLive();
      press('p');
      await settle();
      expect(vi.mocked(savePictureInWindow).mock.calls.map((call) => call.length === 1 || call[1] === undefined)).toEqual([true]);
      view.unmount();
      await settle();

      host.shell = false;
      const downloads: string[] = [];
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
        downloads.push(this.download);
      });
      await startPhones(2);
      emit('phone-connected', { receiver: 2, name: '../Bob/iPhone' });
      showPhone(1);
      showPhone(2);
      press('p');
      await settle();
      expect(downloads.map((name) => name.replace(/^Vistrel \S+ \S+ - /, ''))).toEqual(['Den.png', 'Bob iPhone.png']);
      expect(text('.toast')).toMatch(/^Saved “Vistrel .* Den\.png” and “Vistrel .* Bob iPhone\.png” to your downloads\.$/);
    });
  });

  describe('setting', () => {
    const NOTE = 'With UxPlay 1.71 every phone is heard at once; UxPlay 1.73 or newer plays only one.';
    const counts = () => [...document.querySelectorAll<HTMLInputElement>('aside input[type="radio"]')];

    it('offers 1 to 4 phones, stores the choice, locks it while running and says when every phone is heard', async () => {
      answerStatus({ ...READY, everyPhoneHeard: NOTE });
      view = await open();
      const group = $('[role="radiogroup"][aria-labelledby="phones-label"]')!;
      expect(text('#phones-label')).toBe('Phones at once');
      expect([...group.querySelectorAll('label')].map((label) => label.textContent)).toEqual(['1', '2', '3', '4']);
      expect(counts().map((radio) => radio.checked)).toEqual([true, false, false, false]);
      expect(document.querySelector('aside')!.textContent).not.toContain(NOTE);

      click(counts()[2]);
      expect(counts().map((radio) => radio.checked)).toEqual([false, false, true, false]);
      expect(JSON.parse(localStorage.getItem('vistrel.options')!).phones).toBe(3);
      expect(text('.field .hint')).toBe(NOTE);

      click(button('Start receiver'));
      await settle();
      expect(counts().map((radio) => radio.disabled)).toEqual([true, true, true, true]);
      expect(startArgs().options.phones).toBe(3);
      click(button('Stop'));
      await settle();
      expect(counts().map((radio) => radio.disabled)).toEqual([false, false, false, false]);
    });

    it('loads a stored count that is no count as one phone', async () => {
      view = await open({ 'vistrel.options': '{"phones":7}' });
      expect(counts().map((radio) => radio.checked)).toEqual([true, false, false, false]);
    });
  });
});
