import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { RecordingClock } from './ControlBar';
import { mount, pageVisibility } from './test-utils';

let view: ReturnType<typeof mount> | undefined;

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
});

const elapsed = () => document.querySelector('.elapsed')!.textContent;
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe('RecordingClock', () => {
  it('turns over on each second of the recording, and only then', () => {
    // The recording started 400 ms ago.
    view = mount(<RecordingClock since={1_000_000 - 400} />);
    expect(elapsed()).toBe('0:00');
    const timers = vi.getTimerCount();
    advance(599);
    expect(elapsed()).toBe('0:00');
    advance(1);
    expect(elapsed()).toBe('0:01');
    advance(60_000);
    expect(elapsed()).toBe('1:01');
    // One timer at a time, never an interval.
    expect(vi.getTimerCount()).toBe(timers);
  });

  it('waits while the page is hidden and shows the time at once when it shows again', () => {
    const page = pageVisibility();
    try {
      view = mount(<RecordingClock since={1_000_000} />);
      advance(1000);
      expect(elapsed()).toBe('0:01');
      act(() => page.show(false));
      expect(vi.getTimerCount()).toBe(0);
      advance(5000);
      expect(elapsed()).toBe('0:01');
      act(() => page.show(true));
      advance(0);
      expect(elapsed()).toBe('0:06');
    } finally {
      page.restore();
    }
  });
});
