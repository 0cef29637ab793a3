import { describe, expect, it, vi } from 'vitest';
import { Counters } from './counters';
import { Pacer, type PacerPlatform } from './pacer';
import { FakeDisplay, FakeDocument, picture } from './test_fakes';

type Picture = ReturnType<typeof picture>;

/** A pacer whose paints finish at once, or (`slow`) when the test says so. */
function setUp({ slow = false, platform = {} as PacerPlatform } = {}) {
  const display = new FakeDisplay();
  const clock = { time: 0, now: () => clock.time };
  const painted: Picture[] = [];
  const finishes: (() => void)[] = [];
  const present = vi.fn((frame: VideoFrame) => {
    painted.push(frame as unknown as Picture);
    if (!slow) return undefined;
    return new Promise<void>((resolve) => finishes.push(resolve));
  });
  const onShown = vi.fn();
  const counters = new Counters();
  const pacer = new Pacer(present, onShown, counters, {
    requestAnimationFrame: display.requestAnimationFrame,
    performance: clock,
    ...platform,
  });
  const offer = (frame: Picture, since = 0) => pacer.offer(frame as unknown as VideoFrame, since);
  // The paint's own continuation, then the pacer's.
  const finish = async () => {
    finishes.shift()!();
    for (let i = 0; i < 3; i++) await Promise.resolve();
  };
  return { pacer, offer, finish, painted, present, onShown, counters, display, clock };
}

describe('Pacer', () => {
  it('paints only the newest picture once per refresh and closes the ones it replaced', () => {
    const { offer, painted, onShown, display, counters } = setUp();
    const [first, skipped, newest, later] = [picture(), picture(), picture(), picture()];
    offer(first);
    expect(painted).toEqual([first]);
    expect(onShown).toHaveBeenCalledTimes(1);
    offer(skipped);
    offer(newest);
    expect(display.callbacks).toHaveLength(1);
    expect(skipped.close).toHaveBeenCalled();
    expect(painted).toEqual([first]);

    display.refresh();
    expect(painted).toEqual([first, newest]);
    expect(onShown).toHaveBeenCalledTimes(2);
    expect(newest.close).not.toHaveBeenCalled();

    // A refresh with nothing new asks for no more; the next picture goes at once.
    display.refresh();
    expect(display.callbacks).toHaveLength(0);
    offer(later);
    expect(painted).toEqual([first, newest, later]);
    expect(display.callbacks).toHaveLength(1);
    expect(counters.totals).toMatchObject({ shown: 3, replaced: 1 });
  });

  it('paints every picture at once where the engine has no display refresh to wait for', () => {
    const { offer, painted } = setUp({ platform: { requestAnimationFrame: undefined } });
    const frames = [picture(), picture(), picture()];
    frames.forEach((frame) => offer(frame));
    expect(painted).toEqual(frames);
  });

  it('paints one picture at a time: the newest that came during a paint goes next', async () => {
    const { offer, finish, painted, display, onShown, counters } = setUp({ slow: true });
    const [first, second, third] = [picture(), picture(), picture()];
    offer(first);
    offer(second);
    offer(third);
    expect(second.close).toHaveBeenCalled();
    expect(painted).toEqual([first]);
    // Counted as shown once its pixels are in.
    expect(onShown).not.toHaveBeenCalled();
    await finish();
    expect(onShown).toHaveBeenCalledTimes(1);
    // Painted within this refresh: the newest waits for the next one.
    expect(painted).toEqual([first]);
    display.refresh();
    expect(painted).toEqual([first, third]);
    await finish();
    expect(counters.totals).toMatchObject({ shown: 2, replaced: 1 });
  });

  it('counts nothing for a paint that a reset overtook, and paints the next picture at once', async () => {
    const { pacer, offer, finish, painted, onShown } = setUp({ slow: true });
    const [old, waiting, next] = [picture(), picture(), picture()];
    offer(old);
    offer(waiting);
    pacer.reset();
    expect(waiting.close).toHaveBeenCalled();
    await finish();
    expect(onShown).not.toHaveBeenCalled();
    offer(next);
    expect(painted).toEqual([old, next]);
  });

  it('repaints outside the stream only between paints, and a picture that comes meanwhile waits for it', async () => {
    const { pacer, offer, finish, painted, display } = setUp({ slow: true });
    const [shown, newer] = [picture(), picture()];
    offer(shown);
    const repaint = vi.fn(() => new Promise<void>(() => {}));
    pacer.repaint(repaint);
    expect(repaint).not.toHaveBeenCalled();
    await finish();
    display.refresh();

    let repainted!: () => void;
    pacer.repaint(() => new Promise<void>((resolve) => (repainted = resolve)));
    offer(newer);
    expect(painted).toEqual([shown]);
    repainted();
    for (let i = 0; i < 3; i++) await Promise.resolve();
    expect(painted).toEqual([shown, newer]);
  });

  it('notes each painted picture\'s delay since its chunk was handed in', () => {
    const { offer, clock, counters, display } = setUp();
    counters.noteDelays(true);
    clock.time = 40;
    offer(picture(), 10);
    clock.time = 50;
    offer(picture(), 20);
    clock.time = 56;
    display.refresh();
    expect(counters.takeDelays()).toEqual([30, 36]);
  });

  it('paints nothing while the page is hidden; the newest picture goes when it shows again', () => {
    const page = new FakeDocument();
    const { pacer, offer, painted, display } = setUp({ platform: { document: page } });
    const [shown, older, newest, after] = [picture(), picture(), picture(), picture()];
    offer(shown);
    display.refresh();
    page.show(false);
    offer(older);
    offer(newest);
    display.refresh();
    expect(painted).toEqual([shown]);
    expect(older.close).toHaveBeenCalled();
    page.show(true);
    expect(painted).toEqual([shown, newest]);

    // Closed, it no longer follows the page.
    pacer.close();
    page.show(false);
    display.refresh();
    offer(after);
    page.show(true);
    expect(painted).toEqual([shown, newest]);
  });
});
