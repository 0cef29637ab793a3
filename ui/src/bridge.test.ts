import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, type FrameReader } from './bridge';

type Open = FrameReader['open'];

/** The window as the shell sets it up: the bridge's address, and a frame reader that `open` stands for. */
function inWindow(open: Open) {
  window.__VISTREL_BRIDGE__ = { url: 'ws://127.0.0.1:41234', token: 'secret' };
  window.__VISTREL_FRAMES__ = { open };
}

afterEach(() => {
  delete window.__VISTREL_BRIDGE__;
  delete window.__VISTREL_FRAMES__;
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
