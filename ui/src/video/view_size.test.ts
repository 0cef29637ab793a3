import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeResizeObserver, fakeCanvas } from './test_fakes';
import { ViewSize } from './view_size';

function setUp(devicePixelRatio = 1) {
  const canvas = fakeCanvas({});
  const onResize = vi.fn();
  const view = new ViewSize(canvas as unknown as HTMLCanvasElement, onResize, {
    ResizeObserver: FakeResizeObserver as unknown as typeof ResizeObserver,
    devicePixelRatio,
  });
  return { view, canvas, onResize, observer: FakeResizeObserver.last! };
}

const picture = (displayWidth: number, displayHeight: number) => ({ displayWidth, displayHeight });

beforeEach(() => {
  FakeResizeObserver.last = null;
});

describe('ViewSize', () => {
  it.each([
    // box (CSS px), devicePixelRatio, picture, backing store
    ['a hidden canvas gets the picture size', [0, 0], 1, [1920, 1080], [1920, 1080]],
    ['a smaller box scales down', [640, 480], 1, [1920, 1080], [640, 360]],
    ['device pixels count', [640, 480], 2, [1920, 1080], [1280, 720]],
    ['never larger than the picture', [1100, 720], 2, [320, 240], [320, 240]],
    ['a portrait picture fits the height', [800, 600], 1, [1170, 2532], [277, 600]],
    ['a sliver of a box keeps at least a pixel', [1, 1], 1, [4000, 2], [1, 1]],
  ])('sizes the canvas to its shown size: %s', (_case, [boxWidth, boxHeight], ratio, [width, height], backing) => {
    const { view, canvas } = setUp(ratio);
    FakeResizeObserver.last!.resize(boxWidth, boxHeight);
    expect(view.fit(picture(width, height))).toEqual(backing);
    expect([canvas.width, canvas.height]).toEqual(backing);
    expect(canvas.dataset).toEqual({ pictureWidth: String(width), pictureHeight: String(height) });
  });

  it('uses the laid-out size of the canvas where the engine has no ResizeObserver', () => {
    const canvas = Object.assign(fakeCanvas({}), { clientWidth: 960, clientHeight: 540 });
    const view = new ViewSize(canvas as unknown as HTMLCanvasElement, () => {}, {});
    expect(view.fit(picture(1920, 1080))).toEqual([960, 540]);
  });

  it('resizes the canvas only when the size changes, since each resize clears it', () => {
    const { view, canvas, observer } = setUp();
    observer.resize(960, 1080);
    view.fit(picture(1920, 1080));
    const resized = canvas.resizes;
    view.fit(picture(1920, 1080));
    expect(canvas.resizes).toBe(resized);
    observer.resize(480, 1080);
    view.fit(picture(1920, 1080));
    expect([canvas.width, canvas.height]).toEqual([480, 270]);
  });

  it('watches the canvas, tells of each new size, and stops watching when closed', () => {
    const { view, canvas, onResize, observer } = setUp();
    expect(observer.observed).toEqual([canvas]);
    observer.resize(800, 600);
    expect(onResize).toHaveBeenCalledTimes(1);
    view.close();
    expect(observer.disconnected).toBe(true);
  });
});
