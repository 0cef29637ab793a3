// The video's parts together, as the page uses them: messages in, pictures
// on the canvas, with the engine's WebCodecs, display and layout faked.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { VideoPlayer, type Platform } from './player';
import {
  FakeDecoder, FakeDisplay, FakeDocument, FakeResizeObserver, IDR, codecs, deltaFrame, fakeCanvas, keyFrame, message, picture,
} from './test_fakes';
import { MAX_DECODE_QUEUE, MAX_LAG_MS } from './webcodecs';

function setUp(platform: Platform = codecs, devicePixelRatio = 1) {
  const display = new FakeDisplay();
  const page = new FakeDocument();
  const clock = { time: 0, now: () => clock.time };
  const ctx = { drawImage: vi.fn() };
  const canvas = fakeCanvas(ctx);
  const onFrame = vi.fn();
  const onError = vi.fn();
  const player = new VideoPlayer(canvas as unknown as HTMLCanvasElement, onFrame, onError, {
    requestAnimationFrame: display.requestAnimationFrame,
    ResizeObserver: FakeResizeObserver as unknown as typeof ResizeObserver,
    document: page,
    devicePixelRatio,
    performance: clock,
    ...platform,
  });
  return { player, canvas, ctx, onFrame, onError, display, clock, page };
}

const latest = () => FakeDecoder.latest();
const started = () => {
  const parts = setUp();
  parts.player.push(keyFrame());
  return parts;
};

beforeEach(() => {
  FakeResizeObserver.last = null;
  FakeDecoder.reset();
});

describe('VideoPlayer', () => {
  it('paints the first picture of each decoder at once, switching the view to live', () => {
    const { player, ctx, onFrame } = started();
    const first = picture();
    latest().init.output(first);
    expect(ctx.drawImage).toHaveBeenCalledWith(first, 0, 0, 1920, 1080);
    expect(onFrame).toHaveBeenCalledTimes(1);

    player.reset();
    expect(first.close).toHaveBeenCalled();
    player.push(keyFrame());
    const again = picture();
    latest().init.output(again);
    expect(ctx.drawImage).toHaveBeenLastCalledWith(again, 0, 0, 1920, 1080);
    expect(onFrame).toHaveBeenCalledTimes(2);
  });

  it('keeps the picture on the canvas (for saving, and for a new size) until the next one is painted', () => {
    const { display } = started();
    const [first, newest] = [picture(), picture()];
    latest().init.output(first);
    latest().init.output(newest);
    expect(first.close).not.toHaveBeenCalled();
    display.refresh();
    expect(first.close).toHaveBeenCalled();
    expect(newest.close).not.toHaveBeenCalled();
  });

  it('closes pictures of a decoder that has been reset, painted or not', () => {
    const { player, ctx, onFrame, display } = started();
    const old = latest();
    const [shown, waiting, late] = [picture(), picture(), picture()];
    old.init.output(shown);
    old.init.output(waiting);
    player.reset();
    old.init.output(late);
    display.refresh();
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);
    expect(onFrame).toHaveBeenCalledTimes(1);
    for (const frame of [shown, waiting, late]) expect(frame.close).toHaveBeenCalled();
  });

  it('reports a failed decode, lets its picture go, and starts again at the next key frame with an SPS', () => {
    const { player, onError } = started();
    const shown = picture();
    latest().init.output(shown);
    FakeDecoder.failNextDecode = new Error('bad slice');
    player.push(deltaFrame());
    expect(onError).toHaveBeenCalledWith('Video decoding failed: bad slice');
    expect(FakeDecoder.created[0].state).toBe('closed');
    expect(shown.close).toHaveBeenCalled();
    expect(player.picture).toBeNull();
    player.push(deltaFrame());
    player.push(message(1, 0, IDR));
    expect(FakeDecoder.created).toHaveLength(1);
    player.push(keyFrame());
    expect(FakeDecoder.created).toHaveLength(2);
    expect(latest().chunks.map((c) => c.type)).toEqual(['key']);
  });

  it('reports an engine without WebCodecs on every key frame with an SPS', () => {
    const { player, onError } = setUp({});
    player.push(keyFrame());
    player.push(deltaFrame());
    player.push(keyFrame());
    expect(onError.mock.calls).toEqual([
      ['This system cannot decode video in the window (WebCodecs is missing).'],
      ['This system cannot decode video in the window (WebCodecs is missing).'],
    ]);
  });

  it('paints the picture on screen anew at a new size at once', () => {
    const { canvas, ctx, display } = started();
    const shown = picture();
    latest().init.output(shown);
    const next = picture();
    latest().init.output(next);
    display.refresh();

    // A phone whose screen stands still sends nothing new: the kept picture is painted again.
    FakeResizeObserver.last!.resize(960, 1080);
    expect([canvas.width, canvas.height]).toEqual([960, 540]);
    expect(ctx.drawImage).toHaveBeenLastCalledWith(next, 0, 0, 960, 540);
    expect(next.close).not.toHaveBeenCalled();
    const later = picture();
    latest().init.output(later);
    display.refresh();
    expect(ctx.drawImage).toHaveBeenLastCalledWith(later, 0, 0, 960, 540);
    expect(next.close).toHaveBeenCalled();
  });

  it('counts what came in, what was shown, replaced or skipped, and notes delays only while asked', () => {
    const { player, clock, display } = setUp();
    const shown = () => ({ ...picture(1170, 2532) });
    const key = keyFrame();
    player.push(key);
    player.push(deltaFrame());
    player.push(deltaFrame());
    clock.time = 10;
    latest().init.output(shown()); // the first one: painted at once, 10 ms after it came
    expect(player.counters.takeDelays()).toEqual([]);

    player.counters.noteDelays(true);
    clock.time = 30;
    latest().init.output(shown()); // waits for the refresh…
    latest().init.output(shown()); // …and replaces the one before
    clock.time = 36;
    display.refresh();
    // The second delta came in during the decoder's start, which counts
    // as ending with the first picture (at 10); it was painted at 36.
    expect(player.counters.takeDelays()).toEqual([26]);

    // Behind: deltas up to the next key frame are left out and counted.
    latest().decodeQueueSize = MAX_DECODE_QUEUE + 1;
    player.push(deltaFrame());
    clock.time += MAX_LAG_MS + 1;
    player.push(deltaFrame());
    player.push(deltaFrame());
    expect(player.counters.totals).toEqual({
      received: 6,
      receivedBytes: key.byteLength - 5 + 5 * (deltaFrame().byteLength - 5),
      shown: 2,
      replaced: 1,
      skipped: 2,
    });
    expect(player.picture).toEqual({ width: 1170, height: 2532, codec: 'avc1.640028' });
    player.reset();
    expect(player.picture).toBeNull();
  });

  it('holds the newest picture while the page is hidden and paints it when the page shows again', () => {
    const { ctx, display, page } = started();
    latest().init.output(picture());
    display.refresh();
    page.show(false);
    const [older, newest] = [picture(), picture()];
    latest().init.output(older);
    latest().init.output(newest);
    display.refresh();
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);
    page.show(true);
    expect(ctx.drawImage).toHaveBeenLastCalledWith(newest, 0, 0, 1920, 1080);
    expect(older.close).toHaveBeenCalled();
  });

  it('lets go of the pictures, the canvas and the page when closed', () => {
    const { player, page, ctx, display } = started();
    const shown = picture();
    latest().init.output(shown);
    display.refresh();
    player.close();
    expect(shown.close).toHaveBeenCalled();
    expect(latest().state).toBe('closed');
    expect(FakeResizeObserver.last!.disconnected).toBe(true);
    page.show(false);
    page.show(true);
    expect(ctx.drawImage).toHaveBeenCalledTimes(1);
  });
});

describe('VideoPlayer through its own converter', () => {
  class FakeImageData {
    data: Uint8ClampedArray;
    constructor(
      readonly width: number,
      readonly height: number,
    ) {
      this.data = new Uint8ClampedArray(width * height * 4);
    }
  }

  /** A 4x2 I420 picture whose copy finishes when the test says so. */
  function yuvPicture() {
    const copies: (() => void)[] = [];
    const frame = {
      format: 'I420',
      displayWidth: 4,
      displayHeight: 2,
      visibleRect: { width: 4, height: 2 },
      colorSpace: {},
      allocationSize: () => 12,
      copyTo: vi.fn(
        () =>
          new Promise((resolve) =>
            copies.push(() =>
              resolve([
                { offset: 0, stride: 4 },
                { offset: 8, stride: 2 },
                { offset: 10, stride: 2 },
              ]),
            ),
          ),
      ),
      close: vi.fn(),
    };
    return {
      frame,
      finish: async () => {
        copies.shift()!();
        for (let i = 0; i < 5; i++) await Promise.resolve();
      },
    };
  }

  it('repaints the picture on screen at a new size one paint at a time: a newer picture waits for it', async () => {
    const display = new FakeDisplay();
    const put = vi.fn();
    const ctx = { drawImage: vi.fn(), putImageData: put };
    const player = new VideoPlayer(fakeCanvas(ctx) as unknown as HTMLCanvasElement, vi.fn(), vi.fn(), {
      ...codecs,
      requestAnimationFrame: display.requestAnimationFrame,
      ImageData: FakeImageData as unknown as typeof ImageData,
      ResizeObserver: FakeResizeObserver as unknown as typeof ResizeObserver,
      performance: { now: () => 0 },
      paintChoice: { next: () => 'convert', noteTime() {} },
    });
    player.push(keyFrame());
    const shown = yuvPicture();
    latest().init.output(shown.frame);
    await shown.finish();
    display.refresh();
    FakeResizeObserver.last!.resize(2, 1);
    expect(shown.frame.copyTo).toHaveBeenCalledTimes(2);
    const newer = yuvPicture();
    latest().init.output(newer.frame);
    expect(newer.frame.copyTo).not.toHaveBeenCalled();
    await shown.finish();
    const [image] = put.mock.calls[1] as [FakeImageData];
    expect([image.width, image.height]).toEqual([2, 1]);
    expect(newer.frame.copyTo).toHaveBeenCalledTimes(1);
    await newer.finish();
    expect(put).toHaveBeenCalledTimes(3);
  });
});
