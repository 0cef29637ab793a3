import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Music } from './music';
import { NowPlaying } from './NowPlaying';
import { mount, pageVisibility } from './test-utils';

const COVER = 'http://127.0.0.1:41234/cover?receiver=1&n=3&token=secret';

let view: ReturnType<typeof mount> | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  window.__VISTREL_BRIDGE__ = { url: 'ws://127.0.0.1:41234', token: 'secret' };
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.useRealTimers();
  delete window.__VISTREL_BRIDGE__;
});

/** A track as an event that came just now would give it. */
const track = (more: Partial<Music> = {}): Music => ({
  title: 'Blue in Green',
  artist: 'Miles Davis',
  album: 'Kind of Blue',
  cover: '/cover?receiver=1&n=3',
  elapsed: 65,
  total: 200,
  volume: 0.5,
  at: performance.now(),
  ...more,
});

const show = (music: Music, phone: string | null = "Anna's iPhone") =>
  (view = mount(<NowPlaying receiver={1} music={music} phone={phone} />));

/** The view shown given a newer event. */
const update = (music: Music, phone: string | null = "Anna's iPhone") =>
  act(() => render(<NowPlaying receiver={1} music={music} phone={phone} />, view!.root));

const $ = <E extends Element = HTMLElement>(selector: string) => document.querySelector<E>(selector);
const text = (selector: string) => $(selector)?.textContent ?? null;
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const image = () => $<HTMLImageElement>('.now-playing img');
const fire = (type: 'load' | 'error') => act(() => void image()!.dispatchEvent(new Event(type)));

const FIELDS = ['title', 'artist', 'album', 'phone', 'elapsed', 'total', 'volume'];
const shownText = () => Object.fromEntries(FIELDS.map((field) => [field, text(`.now-playing-${field}`)]));

describe('NowPlaying', () => {
  it('shows the track, the phone, the time and the volume', () => {
    show(track());
    expect($('.now-playing')!.dataset.receiver).toBe('1');
    expect(text('.now-playing h2')).toBe('Now playing');
    expect(shownText()).toEqual({
      title: 'Blue in Green',
      artist: 'Miles Davis',
      album: 'Kind of Blue',
      phone: "From Anna's iPhone",
      elapsed: '1:05',
      total: '3:20',
      volume: '50%',
    });
    expect($('.now-playing-progress')!.getAttribute('aria-valuenow')).toBe('0.325');
  });

  it('shows text that looks like markup as the text it is', () => {
    show(track({ title: '<b>x</b>', artist: '<img src=x onerror=alert(1)>', album: '&amp;', cover: null }), '<i>A</i>');
    expect(shownText()).toMatchObject({ title: '<b>x</b>', artist: '<img src=x onerror=alert(1)>', album: '&amp;', phone: 'From <i>A</i>' });
    expect($('.now-playing')!.querySelector('b, i, img')).toBeNull();
  });

  it('leaves out what is not known', () => {
    show(track({ artist: '', album: '', cover: null, elapsed: null, total: null, volume: null }), null);
    expect(shownText()).toEqual({ title: 'Blue in Green', artist: null, album: null, phone: null, elapsed: null, total: null, volume: null });
    expect($('.now-playing-progress')).toBeNull();
    expect($('.now-playing')!.textContent).toBe('Now playingBlue in Green');
  });

  it.each<[string, number | null, number | null, string | null, string | null, boolean]>([
    ['elapsed alone without a length', 30, null, '0:30', null, false],
    ['the length alone without an elapsed time', null, 200, null, '3:20', false],
    ['an hour-long track in hours', 3725, 7200, '1:02:05', '2:00:00', true],
  ])('shows %s', (_case, elapsed, total, shownElapsed, shownTotal, bar) => {
    show(track({ elapsed, total }));
    expect([text('.now-playing-elapsed'), text('.now-playing-total'), $('.now-playing-progress') !== null]).toEqual([
      shownElapsed,
      shownTotal,
      bar,
    ]);
  });

  it.each([
    [1, '100%'],
    [0.004, '1%'],
    [0, 'Muted'],
  ])('shows the volume %s as %s', (volume, shown) => {
    show(track({ volume }));
    expect(text('.now-playing-volume')).toBe(shown);
  });

  describe('cover', () => {
    it('shows the placeholder until the cover has loaded, then the cover from the bridge', () => {
      show(track());
      expect($('.now-playing-placeholder')).not.toBeNull();
      expect($('.now-playing-cover')).toBeNull();
      expect(image()!.hidden).toBe(true);
      fire('load');
      const cover = $<HTMLImageElement>('.now-playing-cover')!;
      expect([cover.src, cover.crossOrigin, cover.hidden]).toEqual([COVER, 'anonymous', false]);
      expect($('.now-playing-placeholder')).toBeNull();
    });

    it.each<[string, Partial<Music>]>([
      ['without a cover', { cover: null }],
      ['for a cover path off the bridge', { cover: '//elsewhere.example/cover' }],
    ])('shows the placeholder alone %s', (_case, music) => {
      show(track(music));
      expect($('.now-playing-placeholder')).not.toBeNull();
      expect(image()).toBeNull();
    });

    it('shows the placeholder when the cover cannot load', () => {
      show(track());
      fire('error');
      expect($('.now-playing-placeholder')).not.toBeNull();
      expect(image()).toBeNull();
    });

    it('never shows the last track\'s cover for the next one', () => {
      show(track());
      fire('load');
      update(track({ title: 'So What', cover: '/cover?receiver=1&n=4' }));
      expect(text('.now-playing-title')).toBe('So What');
      expect($('.now-playing-cover')).toBeNull();
      expect($('.now-playing-placeholder')).not.toBeNull();
      expect(image()!.src).toBe('http://127.0.0.1:41234/cover?receiver=1&n=4&token=secret');
      fire('load');
      expect($<HTMLImageElement>('.now-playing-cover')!.src).toBe('http://127.0.0.1:41234/cover?receiver=1&n=4&token=secret');
    });
  });

  describe('time', () => {
    const progress = () => Number($('.now-playing-progress')!.getAttribute('aria-valuenow'));

    it('moves on with the clock between events, and takes each event\'s time as it comes', () => {
      show(track());
      advance(999);
      expect(text('.now-playing-elapsed')).toBe('1:05');
      advance(10);
      expect(text('.now-playing-elapsed')).toBe('1:06');
      expect(progress()).toBe(0.33);
      advance(1000);
      expect(text('.now-playing-elapsed')).toBe('1:07');
      // The phone went back in the track.
      update(track({ elapsed: 30 }));
      expect(text('.now-playing-elapsed')).toBe('0:30');
    });

    it('stops at the end of the track, and redraws no more', () => {
      show(track({ elapsed: 198.5 }));
      advance(1000);
      expect(text('.now-playing-elapsed')).toBe('3:19');
      advance(1000);
      expect([text('.now-playing-elapsed'), progress()]).toEqual(['3:20', 1]);
      expect(vi.getTimerCount()).toBe(0);
    });

    it('stops a few seconds past the host\'s last word, as a track that stands still', () => {
      show(track());
      advance(60_000);
      expect(text('.now-playing-elapsed')).toBe('1:08');
      expect(vi.getTimerCount()).toBe(0);
    });

    it('redraws nothing while the page is hidden, and shows where the track is when it shows again', () => {
      const page = pageVisibility();
      try {
        show(track({ elapsed: 10 }));
        act(() => page.show(false));
        expect(vi.getTimerCount()).toBe(0);
        advance(2000);
        expect(text('.now-playing-elapsed')).toBe('0:10');
        act(() => page.show(true));
        advance(0);
        expect(text('.now-playing-elapsed')).toBe('0:12');
      } finally {
        page.restore();
      }
    });
  });
});
