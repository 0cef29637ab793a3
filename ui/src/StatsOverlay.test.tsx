import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { STATS_INTERVAL, StatsOverlay } from './StatsOverlay';
import { mount, pageVisibility } from './test-utils';
import { Counters } from './video/counters';
import type { VideoPlayer } from './video/player';

let view: ReturnType<typeof mount> | undefined;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

/** What the overlay reads of the video: its counters and the picture shown. */
function video() {
  const counters = new Counters();
  const player = { counters, picture: { width: 1170, height: 2532, codec: 'avc1.640028' } };
  return { counters, ref: { current: player as unknown as VideoPlayer } };
}

const value = (term: string) =>
  [...document.querySelectorAll('.stats dt')].find((dt) => dt.textContent === term)!.nextElementSibling!.textContent;
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe('StatsOverlay', () => {
  it('shows the picture at once and the stream\'s figures each second', () => {
    const { counters, ref } = video();
    view = mount(<StatsOverlay playerRef={ref} />);
    expect(value('Picture')).toBe('1170 × 2532');
    expect(value('Frames')).toBe('…');
    expect(value('Decoder')).toBe('WebCodecs avc1.640028');
    counters.totals.received += 30;
    counters.painted(12);
    counters.painted(20);
    advance(STATS_INTERVAL);
    expect(value('Frames')).toBe('30 received, 2 shown per second');
    expect(value('Delay')).toBe('16 ms');
  });

  it('reads nothing while the page is hidden, and starts afresh when it shows again', () => {
    const page = pageVisibility();
    try {
      const { counters, ref } = video();
      view = mount(<StatsOverlay playerRef={ref} />);
      act(() => page.show(false));
      expect(vi.getTimerCount()).toBe(0);
      counters.painted(500);
      expect(counters.takeDelays()).toEqual([]);
      counters.totals.received += 300;
      advance(10 * STATS_INTERVAL);
      act(() => page.show(true));
      counters.totals.received += 30;
      advance(STATS_INTERVAL);
      expect(value('Frames')).toBe('30 received, 0 shown per second');
    } finally {
      page.restore();
    }
  });
});
