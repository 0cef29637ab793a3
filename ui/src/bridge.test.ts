import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, coverUrl, invoke, type FrameReader } from './bridge';

type Open = FrameReader['open'];

/** The window as the shell sets it up: the bridge's address, and a frame reader that `open` stands for. */
function inWindow(open: Open) {
  window.__VISTREL_BRIDGE__ = { url: 'ws://127.0.0.1:41234', token: 'secret' };
  window.__VISTREL_FRAMES__ = { open };
}

afterEach(() => {
  delete window.__VISTREL_BRIDGE__;
  delete window.__VISTREL_FRAMES__;
  vi.unstubAllGlobals();
});

/** A WebSocket that opens when the test says so and keeps what is sent. */
class FakeSocket extends EventTarget {
  static made: FakeSocket[] = [];
  binaryType = 'blob';
  sent: string[] = [];
  constructor(readonly url: string) {
    super();
    FakeSocket.made.push(this);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {}
  open() {
    this.dispatchEvent(new Event('open'));
  }
  static at(path: string) {
    return FakeSocket.made.filter((socket) => new URL(socket.url).pathname === path);
  }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('invoke', () => {
  it('sends channels, alone or in arrays, by reference once the host has taken each', async () => {
    vi.stubGlobal('WebSocket', FakeSocket);
    const [first, second, sound] = [new Channel(), new Channel(), new Channel()];
    void invoke('uxplay_start', { frames: [first, second], sounds: [sound], options: { phones: 2 } });
    const [a, b, c] = FakeSocket.at('/channel');
    a.open();
    c.open();
    await settle();
    // The command waits for the second frame channel.
    expect(FakeSocket.at('/bridge')).toEqual([]);
    b.open();
    await settle();
    const [bridge] = FakeSocket.at('/bridge');
    bridge.open();
    await settle();
    expect(bridge.sent.map((text) => JSON.parse(text))).toEqual([
      {
        id: 1,
        cmd: 'uxplay_start',
        args: { frames: [{ __channel: first.id }, { __channel: second.id }], sounds: [{ __channel: sound.id }], options: { phones: 2 } },
      },
    ]);
  });
});

describe('Channel over the window frame reader', () => {
  it('opens on the bridge port and token, is ready once taken, passes messages on and ends once', async () => {
    let calls: Parameters<Open> | undefined;
    const close = vi.fn();
    inWindow((...args) => {
      calls = args;
      return { close };
    });
    const received: number[] = [];
    const channel = new Channel((message) => received.push(message.byteLength));
    const ended = vi.fn();
    channel.onend = ended;
    expect(calls?.slice(0, 3)).toEqual([41234, 'secret', channel.id]);
    const [, , , onopen, onmessage, onend] = calls!;

    onopen();
    await channel.ready;
    onmessage(new ArrayBuffer(3));
    onmessage(new ArrayBuffer(0));
    onend();
    onmessage(new ArrayBuffer(9)); // nothing after the end
    expect(received).toEqual([3, 0]);
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it('reports a reader that cannot connect, or is closed by the page, as the end', async () => {
    inWindow(() => {
      throw new Error('connection refused');
    });
    const refused = new Channel();
    const refusedEnd = vi.fn();
    refused.onend = refusedEnd;
    await expect(refused.ready).rejects.toBe('The connection to the host was lost.');
    expect(refusedEnd).toHaveBeenCalledTimes(1);

    const close = vi.fn();
    inWindow((_port, _token, _id, onopen) => {
      onopen();
      return { close };
    });
    const closed = new Channel();
    const closedEnd = vi.fn();
    closed.onend = closedEnd;
    await closed.ready;
    closed.close();
    expect(close).toHaveBeenCalledTimes(1);
    await Promise.resolve();
    expect(closedEnd).toHaveBeenCalledTimes(1);
  });
});

describe('coverUrl', () => {
  const BRIDGE = { url: 'ws://127.0.0.1:41234', token: 'secret' };

  it.each<[string, string, { url: string; token: string }, string | null]>([
    ['the host\'s path, with the token', '/cover?receiver=1&n=3', BRIDGE, 'http://127.0.0.1:41234/cover?receiver=1&n=3&token=secret'],
    ['a path without a query', '/cover', BRIDGE, 'http://127.0.0.1:41234/cover?token=secret'],
    ['a secure bridge over HTTPS', '/cover?receiver=2&n=1', { url: 'wss://[::1]:8443', token: 't' }, 'https://[::1]:8443/cover?receiver=2&n=1&token=t'],
    ['a token that needs escaping', '/cover?n=1', { ...BRIDGE, token: 'a&b c' }, 'http://127.0.0.1:41234/cover?n=1&token=a%26b+c'],
    ['a token in the path as the page\'s own', '/cover?token=other&n=1', BRIDGE, 'http://127.0.0.1:41234/cover?token=secret&n=1'],
    ['no path for another host', '//elsewhere.example/cover', BRIDGE, null],
    ['no path for another host, backslashed', '/\\elsewhere.example/cover', BRIDGE, null],
    ['no address of its own', 'http://elsewhere.example/cover', BRIDGE, null],
    ['no relative path', 'cover?n=1', BRIDGE, null],
    ['nothing for a bridge address that is none', '/cover', { url: 'not a url', token: 't' }, null],
  ])('gives %s', (_case, cover, info, url) => {
    expect(coverUrl(cover, info)).toBe(url);
  });

  it('uses the bridge the page talks to', () => {
    window.__VISTREL_BRIDGE__ = BRIDGE;
    expect(coverUrl('/cover?receiver=1&n=3')).toBe('http://127.0.0.1:41234/cover?receiver=1&n=3&token=secret');
  });
});
