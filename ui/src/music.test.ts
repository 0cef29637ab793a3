import { describe, expect, it } from 'vitest';
import { MOST_SECONDS_AHEAD, elapsedAt, msUntilNextSecond, progressAt, readNowPlaying, trackTime, volumePercent, type Music } from './music';

const EVENT = {
  receiver: 2,
  playing: true,
  phone: "Anna's iPhone",
  title: 'Blue in Green',
  artist: 'Miles Davis',
  album: 'Kind of Blue',
  cover: '/cover?receiver=2&n=3',
  elapsed: 12,
  total: 200,
  volume: 0.5,
};

const track = (more: Partial<Music> = {}): Music => ({
  title: 'T',
  artist: '',
  album: '',
  cover: null,
  elapsed: 65,
  total: 200,
  volume: null,
  at: 1000,
  ...more,
});

describe('readNowPlaying', () => {
  it('reads a playing track as it came, with the time it came', () => {
    expect(readNowPlaying(EVENT, 1234)).toEqual({
      receiver: 2,
      phone: "Anna's iPhone",
      music: {
        title: 'Blue in Green',
        artist: 'Miles Davis',
        album: 'Kind of Blue',
        cover: '/cover?receiver=2&n=3',
        elapsed: 12,
        total: 200,
        volume: 0.5,
        at: 1234,
      },
    });
  });

  it('reads the end of a receiver\'s music', () => {
    expect(readNowPlaying({ receiver: 1, playing: false }, 0)).toEqual({ receiver: 1, music: null, phone: null });
  });

  it.each<[string, unknown]>([
    ['nothing', null],
    ['text', 'playing'],
    ['a list', [1, true]],
    ['no receiver', { playing: true, title: 'x' }],
    ['a receiver that is text', { receiver: '1', playing: true }],
    ['a receiver that is no whole number', { receiver: 1.5, playing: false }],
    ['no word on playing', { receiver: 1, title: 'x' }],
    ['playing that is not a boolean', { receiver: 1, playing: 'yes' }],
  ])('ignores %s', (_case, payload) => {
    expect(readNowPlaying(payload, 0)).toBeNull();
  });

  it.each<[string, Record<string, unknown>, Partial<Music>, string | null]>([
    ['fields left out', {}, { title: '', artist: '', album: '', cover: null, elapsed: null, total: null, volume: null }, null],
    ['text of the wrong kind', { title: 7, artist: null, album: ['a'], phone: {} }, { title: '', artist: '', album: '' }, null],
    ['blank text', { title: '   ', phone: ' ', cover: '' }, { title: '', cover: null }, null],
    ['times of the wrong kind', { elapsed: '12', total: true }, { elapsed: null, total: null }, null],
    ['a time before the start', { elapsed: -3 }, { elapsed: 0 }, null],
    ['a track of no length', { elapsed: 0, total: 0 }, { elapsed: 0, total: null }, null],
    ['a volume past either end', { volume: 1.7 }, { volume: 1 }, null],
    ['a volume below muted', { volume: -0.2 }, { volume: 0 }, null],
    ['markup, kept as the text it is', { title: '<b>x</b>', phone: '<i>A</i>' }, { title: '<b>x</b>' }, '<i>A</i>'],
  ])('reads %s', (_case, fields, music, phone) => {
    const read = readNowPlaying({ receiver: 1, playing: true, ...fields }, 0)!;
    expect(read.music).toMatchObject(music);
    expect(read.phone).toBe(phone);
  });
});

describe('the track\'s clock', () => {
  it.each<[string, Partial<Music>, number, number | null, number | null]>([
    ['as the event said when it came', {}, 1000, 65, 0.325],
    ['a clock that reads before the event as the event', {}, 400, 65, 0.325],
    ['moved on with the clock', {}, 2500, 66.5, 0.3325],
    ['at most a few seconds past the last word', {}, 1000 + 60_000, 65 + MOST_SECONDS_AHEAD, (65 + MOST_SECONDS_AHEAD) / 200],
    ['never past the end', { elapsed: 199 }, 3000, 200, 1],
    ['an event past the end as the end', { elapsed: 230 }, 1000, 200, 1],
    ['moving without a length, with no progress', { total: null }, 2000, 66, null],
    ['nowhere without an elapsed time', { elapsed: null }, 2000, null, null],
  ])('has the track %s', (_case, music, now, elapsed, progress) => {
    expect(elapsedAt(track(music), now)).toBe(elapsed);
    expect(progressAt(track(music), now)).toBe(progress);
  });

  it.each<[string, Partial<Music>, number, number | null]>([
    ['on a whole second: the next one', {}, 1000, 1005],
    ['half way: the rest of it', { elapsed: 65.5 }, 1000, 505],
    ['moved on by the clock', {}, 1250, 755],
    ['at the end: none', { elapsed: 200 }, 1000, null],
    ['too long without word: none', {}, 1000 + MOST_SECONDS_AHEAD * 1000, null],
    ['without an elapsed time: none', { elapsed: null }, 1000, null],
  ])('waits until the shown second changes %s', (_case, music, now, wait) => {
    expect(msUntilNextSecond(track(music), now)).toBe(wait);
  });
});

describe('trackTime', () => {
  it.each([
    [0, '0:00'],
    [5, '0:05'],
    [59.99, '0:59'],
    [65, '1:05'],
    [200, '3:20'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [36000, '10:00:00'],
    [-4, '0:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(trackTime(seconds)).toBe(text);
  });
});

describe('volumePercent', () => {
  it.each([
    [0, 0],
    [0.001, 1],
    [0.5, 50],
    [0.996, 100],
    [1, 100],
    [1.5, 100],
    [Number.NaN, 0],
  ])('%s is %s%%', (volume, percent) => {
    expect(volumePercent(volume)).toBe(percent);
  });
});
