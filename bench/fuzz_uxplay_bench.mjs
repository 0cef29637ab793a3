// Bounded fuzzing of the UxPlay the application ships: the simulated phone's
// own requests, each case one of them changed (a header dropped, a body cut
// or garbled, a plist field out of range, a request out of order, a bad
// password answer, a bad mirror packet), against a private UxPlay run once
// without and once with a password. Every case is made from the seed and its
// number alone, so `--case N` replays it. Prints each case after which
// UxPlay died, stopped answering or no longer let a phone mirror, then the
// figures.
//
//   node bench/fuzz_uxplay_bench.mjs [--seconds 60] [--seed 1] [--modes plain,password]
//                                    [--mode plain --case N[-M][,K...]] [--verbose]
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { MirrorSender, timingReply } from '../tests/support/airplay_sender/sender.mjs';
import { USER_AGENT } from '../tests/support/airplay_sender/rtsp.mjs';
import { encode, Real } from '../tests/support/airplay_sender/bplist.mjs';
import { fairplay, fairplaySetup1, wrapKey, newIdentity, newAgreement } from '../tests/support/airplay_sender/keys.mjs';
import { packetHeader, PACKET, ntpNow } from '../tests/support/airplay_sender/mirror_stream.mjs';
import { avcC } from '../tests/support/airplay_sender/h264.mjs';
import { makeH264, readAccessUnits } from '../tests/support/airplay_sender/media.mjs';
import { rawRequest, answers, startUxplay, stopUxplay, servesPhone, cpuSeconds } from '../tests/support/uxplay_under_test.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const PASSWORD = '1234';
const PLIST = 'application/x-apple-binary-plist';
const OCTETS = 'application/octet-stream';

function parseArgs(argv) {
  const options = { seconds: 60, seed: 1, modes: ['plain', 'password'], cases: null, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const value = () => argv[++i];
    switch (argv[i]) {
      case '--seconds': options.seconds = Number(value()); break;
      case '--seed': options.seed = Number(value()); break;
      case '--modes': options.modes = value().split(','); break;
      case '--mode': options.modes = [value()]; break;
      case '--case': {
        // N, N-M or N,M,...: the cases to replay, in order.
        options.cases = value().split(',').flatMap((part) => {
          const [first, last = first] = part.split('-').map(Number);
          return Array.from({ length: last - first + 1 }, (_, i) => first + i);
        });
        break;
      }
      case '--verbose': options.verbose = true; break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  return options;
}

// ---- deterministic choices --------------------------------------------

/** A small PRNG (mulberry32) for one case, seeded from the run's seed, the mode and the case number. */
function caseRandom(seed, mode, index) {
  let a = crypto.createHash('sha256').update(`${seed}:${mode}:${index}`).digest().readUInt32LE(0);
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const r = {
    next,
    int: (n) => Math.floor(next() * n),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    bytes: (n) => Buffer.from(Array.from({ length: n }, () => Math.floor(next() * 256))),
  };
  return r;
}

// ---- the phone's requests ------------------------------------------------

const STAGES = ['none', 'info', 'pair-setup', 'paired', 'fp-setup-1', 'fairplay', 'session', 'mirror', 'record', 'audio'];

/** What a phone sends next at each stage. */
const NEXT = {
  none: ['info', 'pair-setup', 'fp-setup-1'],
  info: ['pair-setup'],
  'pair-setup': ['pair-verify-1'],
  paired: ['fp-setup-1'],
  'fp-setup-1': ['fp-setup-2'],
  fairplay: ['setup-session'],
  session: ['setup-mirror', 'setup-audio'],
  mirror: ['record'],
  record: ['get-parameter', 'set-volume', 'feedback', 'teardown-mirror', 'flush'],
  audio: ['record', 'set-volume', 'set-metadata', 'set-cover', 'set-progress', 'flush', 'teardown-audio'],
};

function dmapItem(tag, value) {
  const head = Buffer.alloc(8);
  head.write(tag, 0, 'latin1');
  head.writeUInt32BE(value.length, 4);
  return Buffer.concat([head, value]);
}

const dmapListing = () => dmapItem('mlit', Buffer.concat([
  dmapItem('minm', Buffer.from('Title')), dmapItem('asar', Buffer.from('Artist')), dmapItem('asal', Buffer.from('Album')),
]));

/** The phone's request `name` as { method, url, contentType, body, plist? }. */
function phoneRequest(name, ctx) {
  const url = ctx.sender.url;
  switch (name) {
    case 'info': return { method: 'GET', url: '/info' };
    case 'pair-setup': return { method: 'POST', url: '/pair-setup', contentType: OCTETS, body: newIdentity().publicKey };
    case 'pair-verify-1': return {
      method: 'POST', url: '/pair-verify', contentType: OCTETS,
      body: Buffer.concat([Buffer.from([1, 0, 0, 0]), newAgreement().publicKey, ctx.sender.identity.publicKey]),
    };
    case 'pair-verify-2': return { method: 'POST', url: '/pair-verify', contentType: OCTETS, body: Buffer.concat([Buffer.alloc(4), ctx.random.bytes(64)]) };
    case 'fp-setup-1': return { method: 'POST', url: '/fp-setup', contentType: OCTETS, body: fairplaySetup1(ctx.random.int(4)) };
    case 'fp-setup-2': return { method: 'POST', url: '/fp-setup', contentType: OCTETS, body: Buffer.from(fairplay.message3) };
    case 'setup-session': return {
      method: 'SETUP', url, contentType: PLIST, plist: {
        deviceID: ctx.sender.deviceId, sessionUUID: '6A0A2A3A-0B1B-4C2C-8D3D-4E5E6F7F8091', name: 'Fuzz iPhone', model: 'iPhone14,2',
        macAddress: ctx.sender.deviceId, sourceVersion: '550.10', isScreenMirroringSession: true, timingProtocol: 'NTP',
        timingPort: ctx.timingPort, ekey: wrapKey(ctx.sender.aesKey), eiv: ctx.sender.eiv,
      },
    };
    case 'setup-mirror': return { method: 'SETUP', url, contentType: PLIST, plist: { streams: [{ type: 110, streamConnectionID: 1234567890123n }] } };
    case 'setup-audio': return {
      method: 'SETUP', url, contentType: PLIST, plist: {
        streams: [{ type: 96, ct: 2, spf: 352, audioFormat: 0x40000, sr: 44100, controlPort: ctx.timingPort, usingScreen: true, isMedia: true }],
      },
    };
    case 'record': return { method: 'RECORD', url, headers: [['RTP-Info', 'seq=1;rtptime=1']] };
    case 'get-parameter': return { method: 'GET_PARAMETER', url, contentType: 'text/parameters', body: Buffer.from('volume\r\n') };
    case 'set-volume': return { method: 'SET_PARAMETER', url, contentType: 'text/parameters', body: Buffer.from('volume: -15.000000\r\n') };
    case 'set-progress': return { method: 'SET_PARAMETER', url, contentType: 'text/parameters', body: Buffer.from('progress: 1000/45100/8821000\r\n') };
    case 'set-metadata': return { method: 'SET_PARAMETER', url, contentType: 'application/x-dmap-tagged', body: dmapListing() };
    case 'set-cover': return { method: 'SET_PARAMETER', url, contentType: 'image/jpeg', body: Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), ctx.random.bytes(60), Buffer.from([0xff, 0xd9])]) };
    case 'flush': return { method: 'FLUSH', url, headers: [['RTP-Info', 'seq=100;rtptime=35200']] };
    case 'feedback': return { method: 'POST', url: '/feedback' };
    case 'teardown-mirror': return { method: 'TEARDOWN', url, contentType: PLIST, plist: { streams: [{ type: 110 }] } };
    case 'teardown-audio': return { method: 'TEARDOWN', url, contentType: PLIST, plist: { streams: [{ type: 96 }] } };
    case 'teardown': return { method: 'TEARDOWN', url };
    case 'audio-mode': return { method: 'POST', url: '/audioMode', contentType: PLIST, plist: { audioMode: 'default' } };
    case 'options': return { method: 'OPTIONS', url: '*' };
    case 'pair-pin-start': return { method: 'POST', url: '/pair-pin-start' };
    case 'pair-setup-pin': return { method: 'POST', url: '/pair-setup-pin', contentType: PLIST, plist: { method: 'pin', user: 'AA:BB:CC:DD:EE:FF' } };
    default: throw new Error(`no request ${name}`);
  }
}

const ANY_REQUEST = [
  'info', 'pair-setup', 'pair-verify-1', 'pair-verify-2', 'fp-setup-1', 'fp-setup-2', 'setup-session', 'setup-mirror', 'setup-audio',
  'record', 'get-parameter', 'set-volume', 'set-progress', 'set-metadata', 'set-cover', 'flush', 'feedback', 'teardown-mirror',
  'teardown-audio', 'teardown', 'audio-mode', 'options', 'pair-pin-start', 'pair-setup-pin',
];

// ---- mutations -----------------------------------------------------------

const ODD_VALUES = [
  ['empty string', ''], ['long string', 'x'.repeat(5000)], ['-1', -1], ['0', 0], ['2^31', 2 ** 31], ['2^32+1', 2 ** 32 + 1],
  ['2^63-1', 2n ** 63n - 1n], ['-2^63', -(2n ** 63n)], ['true', true], ['NaN real', new Real(NaN)], ['1e300 real', new Real(1e300)],
  ['no data', Buffer.alloc(0)], ['1 data byte', Buffer.alloc(1)], ['4000 data bytes', Buffer.alloc(4000, 0x41)],
  ['empty array', []], ['empty dict', {}], ['array of dict', [{}]], ['string', 'NTP'],
];

const STREAM_LISTS = [
  ['[]', []], ['dict', { type: 110 }], ['int', 5], ['[int]', [5]], ['[{}]', [{}]], ['[string]', ['x']],
  ...[0, 1, 95, 97, 109, 111, 120, 130, -1, 2 ** 32, 2 ** 31 - 1].map((type) => [`[{type: ${type}}]`, [{ type }]]),
  ['[{type: "110"}]', [{ type: '110' }]],
  ['two mirror streams', [{ type: 110, streamConnectionID: 1n }, { type: 110, streamConnectionID: 2n }]],
  ['mirror without id', [{ type: 110 }]],
  ['mirror id string', [{ type: 110, streamConnectionID: 'x' }]],
  ['audio ct 0', [{ type: 96, ct: 0 }]], ['audio ct 8 no spf', [{ type: 96, ct: 8 }]], ['audio ct 255', [{ type: 96, ct: 255, spf: 352 }]],
  ['audio spf 0', [{ type: 96, ct: 2, spf: 0, controlPort: 1 }]], ['audio spf 2^31', [{ type: 96, ct: 2, spf: 2 ** 31, controlPort: 1 }]],
  ['audio sr 0', [{ type: 96, ct: 2, spf: 352, sr: 0, controlPort: 1 }]], ['audio format -1', [{ type: 96, ct: 2, audioFormat: -1 }]],
  ['audio controlPort 70000', [{ type: 96, ct: 2, spf: 352, controlPort: 70000 }]],
];

const CONTENT_TYPES = [
  null, '', 'text/parameters', PLIST, OCTETS, 'image/jpeg', 'image/png', 'application/x-dmap-tagged', 'text/plain', '\u00ff\u00fe',
];

const AUTHORIZATIONS = [
  '', 'Digest', 'Basic QWlyUGxheToxMjM0', 'Digest username="AirPlay"', 'Digest nonce="0"', 'Digest nonce="', 'Digest username="',
  'Digest username="AirPlay", realm="raop", nonce="', 'Digest username="AirPlay", realm="raop", nonce="00", uri="x", response="00"',
  'Digest username="AirPlay", realm="raop", nonce="00", uri="x", qop=auth, response="00"',
  'Digest username=AirPlay, realm=raop, nonce=00, uri=x, response=00', `Digest username="${'A'.repeat(1000)}"`,
  `Digest nonce="${'9'.repeat(1000)}", username="x"`, 'Digest response="", uri="", nonce="", realm="", username=""',
  'Digest ,,,,,,', 'Digest username="AirPlay" realm="raop" nonce="1" uri="/" response="1"',
];

/** Changes the request `request` (made by phoneRequest) in one way; answers a description. */
function mutate(request, random, ctx) {
  const kinds = ['drop-header', 'content-type', 'content-length', 'body', 'authorization', 'cseq', 'request-line'];
  if (request.plist) kinds.push('plist-field', 'plist-field', 'plist-bytes');
  if (request.url === '/fp-setup') kinds.push('fp-bytes', 'fp-bytes');
  if (request.contentType === 'text/parameters' || request.contentType === 'application/x-dmap-tagged') kinds.push('parameter-body', 'parameter-body');
  if (ctx.mode === 'password' && request.method === 'SETUP') kinds.push('authorization', 'authorization');
  const kind = random.pick(kinds);
  switch (kind) {
    case 'drop-header': {
      const name = random.pick(['CSeq', 'User-Agent', 'Content-Type', 'Content-Length']);
      request.drop = name;
      return `without ${name}`;
    }
    case 'content-type': {
      const type = random.pick(CONTENT_TYPES);
      request.contentType = type;
      if (!request.body && !request.plist) request.body = random.bytes(random.int(40));
      return type === null ? 'without Content-Type' : `Content-Type "${type}"`;
    }
    case 'content-length': {
      const [what, value] = random.pick([
        ['2^31-1', '2147483647'], ['2^31', '2147483648'], ['2^32+4', '4294967300'], ['-1', '-1'], ['1e3', '1e3'], ['huge', '9'.repeat(30)],
        ['body+100', 'BODY+100'], ['body-1', 'BODY-1'], ['"abc"', 'abc'], ['two', 'TWO'],
      ]);
      request.contentLength = value;
      return `Content-Length ${what}`;
    }
    case 'body': {
      const body = bodyOf(request);
      const [what, changed] = random.pick([
        ['empty body', () => Buffer.alloc(0)],
        ['body cut', () => body.subarray(0, random.int(Math.max(1, body.length)))],
        ['bytes flipped', () => {
          const copy = Buffer.from(body.length ? body : random.bytes(16));
          for (let i = 0, n = 1 + random.int(8); i < n; i++) copy[random.int(copy.length)] ^= 1 << random.int(8);
          return copy;
        }],
        ['garbage body', () => random.bytes(random.int(300))],
        ['64 KiB body', () => Buffer.alloc(65536, 0x5a)],
        ['body doubled', () => Buffer.concat([body, body])],
      ]);
      request.body = changed();
      delete request.plist;
      return what;
    }
    case 'authorization': {
      const value = random.pick([...AUTHORIZATIONS, 'VALID-WRONG-CODE', 'VALID-NO-CHALLENGE']);
      request.authorization = value;
      return `Authorization ${JSON.stringify(value.length > 60 ? `${value.slice(0, 40)}…(${value.length})` : value)}`;
    }
    case 'cseq': {
      const value = random.pick(['-1', '0', '4294967296', 'abc', '', '99999999999999999999', '1 2', '0x10']);
      request.cseq = value;
      return `CSeq "${value}"`;
    }
    case 'request-line': {
      const [what, change] = random.pick([
        ['HTTP/1.1', (r) => { r.protocol = 'HTTP/1.1'; }],
        ['RTSP/2.0', (r) => { r.protocol = 'RTSP/2.0'; }],
        ['unknown method', (r) => { r.method = 'FROB'; }],
        ['lower-case method', (r) => { r.method = r.method.toLowerCase(); }],
        ['long url', (r) => { r.url = `/${'u'.repeat(3000)}`; }],
        ['url with %00', (r) => { r.url = `${r.url}%00x`; }],
        ['empty-ish url', (r) => { r.url = '/'; }],
        ['info query', (r) => { r.url = '/info?txtAirPlay?txtRAOP'; }],
        ['30 headers', (r) => { r.headers = [...(r.headers ?? []), ...Array.from({ length: 30 }, (_, i) => [`X-H${i}`, 'v'])]; }],
        ['long header value', (r) => { r.headers = [...(r.headers ?? []), ['X-Long', 'v'.repeat(2000)]]; }],
        ['X-Apple-Session-ID', (r) => { r.headers = [...(r.headers ?? []), ['X-Apple-Session-ID', '1']]; }],
      ]);
      change(request);
      return what;
    }
    case 'plist-field': {
      const plist = request.plist;
      const streams = Array.isArray(plist.streams) ? plist.streams[0] : null;
      if (plist.streams !== undefined && random.chance(0.5)) {
        const [what, list] = random.pick(STREAM_LISTS);
        plist.streams = structuredClone(list);
        return `streams ${what}`;
      }
      const target = streams && random.chance(0.5) ? streams : plist;
      const keys = Object.keys(target);
      const key = random.pick(keys);
      if (random.chance(0.3)) {
        delete target[key];
        return `plist without ${key}`;
      }
      const [what, value] = random.pick(ODD_VALUES);
      target[key] = value;
      return `plist ${key} = ${what}`;
    }
    case 'plist-bytes': {
      const bytes = encode(request.plist);
      delete request.plist;
      const [what, change] = random.pick([
        ['plist trailer garbled', (b) => { for (let i = 0; i < 4; i++) b[b.length - 1 - random.int(32)] = random.int(256); }],
        ['plist offset table garbled', (b) => { b[b.length - 33 - random.int(16)] = random.int(256); }],
        ['plist object marker garbled', (b) => { b[8 + random.int(Math.max(1, b.length - 40))] = random.int(256); }],
        ['plist top object out of range', (b) => { b.writeUInt32BE(0xfffffff0, b.length - 12); }],
        ['plist offset size 0', (b) => { b[b.length - 26] = 0; }],
        ['plist ref size 0', (b) => { b[b.length - 25] = 0; }],
        ['plist object count huge', (b) => { b.writeUInt32BE(0x7fffffff, b.length - 20); }],
      ]);
      change(bytes);
      request.body = bytes;
      return what;
    }
    case 'fp-bytes': {
      const body = bodyOf(request);
      const [what, changed] = random.pick([
        ['fp-setup mode out of range', () => { const b = Buffer.from(body); b[14] = 4 + random.int(252); return b; }],
        ['fp-setup version not 3', () => { const b = Buffer.from(body); b[4] = random.int(256); return b; }],
        ['fp-setup length off by one', () => (random.chance(0.5) ? body.subarray(0, body.length - 1) : Buffer.concat([body, Buffer.alloc(1)]))],
        ['fp-setup message 3 garbled', () => { const b = Buffer.from(fairplay.message3); for (let i = 0; i < 8; i++) b[5 + random.int(159)] = random.int(256); return b; }],
        ['fp-setup 16 bytes of zero', () => Buffer.alloc(16)],
      ]);
      request.body = changed();
      if (what === 'fp-setup mode out of range') request.expectNoEcho = request.body[14];
      return `${what}${request.body.length >= 15 ? ` (byte 14 = ${request.body[14]})` : ''}`;
    }
    case 'parameter-body': {
      const [what, body] = random.pick([
        ['"volume: "', 'volume: \r\n'], ['"volume: nan"', 'volume: nan\r\n'], ['"volume: 1e40"', 'volume: 1e40\r\n'],
        ['"progress: " without numbers', 'progress: \r\n'], ['"progress: 4294967295/0/1"', 'progress: 4294967295/0/1\r\n'],
        ['"progress: 1/2"', 'progress: 1/2\r\n'], ['"volume" without newline', 'volume'], ['text without a colon', 'garbage text'],
        ['dmap listing length too long', Buffer.concat([Buffer.from('mlit'), Buffer.from([0, 0, 0x10, 0]), Buffer.from('minm\0\0\0\x05x')])],
        ['dmap item length too long', dmapItem('mlit', Buffer.concat([Buffer.from('minm'), Buffer.from([0x7f, 0xff, 0xff, 0xff]), Buffer.from('x')]))],
        ['dmap item length 2^32-1', dmapItem('mlit', Buffer.concat([Buffer.from('asar'), Buffer.from([0xff, 0xff, 0xff, 0xff]), Buffer.from('xy')]))],
        ['dmap cut inside a tag', dmapItem('mlit', Buffer.from('min'))],
        ['dmap only a tag', Buffer.from('mlit')],
        ['dmap nested 5 bytes', dmapItem('mlit', Buffer.from('minm\0'))],
      ]);
      request.body = Buffer.isBuffer(body) ? body : Buffer.from(body, 'latin1');
      return `body ${what}`;
    }
    default: throw new Error(kind);
  }
}

function bodyOf(request) {
  if (request.plist) return encode(request.plist);
  return request.body ?? Buffer.alloc(0);
}

/** The request's bytes as they go on the wire, with its mutations. */
function wireBytes(request, cseq, ctx) {
  const body = bodyOf(request);
  const headers = [['CSeq', request.cseq ?? String(cseq)], ['User-Agent', USER_AGENT], ...(request.headers ?? [])];
  if (request.contentType !== undefined && request.contentType !== null && (body.length || request.contentLength)) headers.push(['Content-Type', request.contentType]);
  let length = String(body.length);
  if (request.contentLength === 'BODY+100') length = String(body.length + 100);
  else if (request.contentLength === 'BODY-1') length = String(Math.max(0, body.length - 1));
  else if (request.contentLength !== undefined && request.contentLength !== 'TWO') length = request.contentLength;
  headers.push(['Content-Length', length]);
  if (request.contentLength === 'TWO') headers.push(['Content-Length', String(body.length + 7)]);
  let authorization = request.authorization ?? (request.method === 'SETUP' ? ctx.sender.authorization('SETUP')?.Authorization : undefined);
  if (authorization === 'VALID-WRONG-CODE' || authorization === 'VALID-NO-CHALLENGE') {
    const challenge = authorization === 'VALID-WRONG-CODE' && ctx.sender.challenge ? ctx.sender.challenge : { realm: 'raop', nonce: 'f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0' };
    authorization = `Digest username="AirPlay", realm="${challenge.realm}", nonce="${challenge.nonce}", uri="${request.url}", response="${'0'.repeat(32)}"`;
  }
  if (authorization !== undefined) headers.push(['Authorization', authorization]);
  const kept = headers.filter(([name]) => name !== request.drop);
  const head = `${request.method} ${request.url} ${request.protocol ?? 'RTSP/1.0'}\r\n${kept.map(([n, v]) => `${n}: ${v}\r\n`).join('')}\r\n`;
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

// ---- mirror data ---------------------------------------------------------

const SPS = Buffer.from('6764001fac2ca4014016ec0440', 'hex');
const PPS = Buffer.from('68ebe3cb22c0', 'hex');

// Real pictures for the normal part of a session: made-up slices send
// GStreamer's rtph264pay in UxPlay into a loop that keeps a core busy (seen
// with 1.73.6 and GStreamer 1.22), which would slow every case after it.
let media = null;
function pictures(random, count) {
  media ??= readAccessUnits(makeH264({ width: 320, height: 240, frames: 30, keyInterval: 10 }));
  const first = 10 * random.int(2);
  return media.slice(first, first + count);
}

/** Mirror packets with one thing wrong; answers [description, packets]. */
function mirrorMutation(random, sender) {
  const stamp = ntpNow();
  const good = () => pictures(random, 2).flatMap((unit) => sender.framer.accessUnitPackets(unit, stamp));
  const withHeader = (fields, payload) => Buffer.concat([packetHeader({ timestamp: stamp, width: 1280, height: 720, ...fields }), payload]);
  const badSize = random.pick([0x80000000, 0xffffffff, 0xfffffff0, 0x7fffffff, 0x10000000]);
  const codecWith = (sps, pps, spsLength, ppsLength) => {
    const payload = avcC(sps, pps);
    if (spsLength !== undefined) payload.writeUInt16BE(spsLength, 6);
    if (ppsLength !== undefined) payload.writeUInt16BE(ppsLength, 9 + sps.length);
    return withHeader({ size: payload.length, type: PACKET.codec, option: 0x0116 }, payload);
  };
  const cases = [
    [`header size 0x${badSize.toString(16)}`, () => [withHeader({ size: badSize, type: random.pick([0, 1, 2, 5]) }, random.bytes(64))]],
    ['video before any codec packet', () => [sender.framer.videoPacket([Buffer.concat([Buffer.from([0x65]), random.bytes(100)])], stamp)]],
    ['codec SPS length beyond the payload', () => [codecWith(SPS, PPS, 0x100 + random.int(0x7e00))]],
    ['codec SPS length negative as a short', () => [codecWith(SPS, PPS, 0x8000 + random.int(0x7fff))]],
    ['codec PPS length beyond the payload', () => [codecWith(SPS, PPS, undefined, 0x100 + random.int(0x7e00))]],
    ['codec PPS length negative as a short', () => [codecWith(SPS, PPS, undefined, 0x8000 + random.int(0x7fff))]],
    ['codec payload of 1..10 bytes', () => { const n = 1 + random.int(10); return [withHeader({ size: n, type: PACKET.codec, option: 0x0116 }, random.bytes(n))]; }],
    ['codec payload garbage', () => { const n = 12 + random.int(200); return [withHeader({ size: n, type: PACKET.codec, option: 0x0116 }, random.bytes(n))]; }],
    ['codec hvc1 payload garbage', () => { const p = Buffer.concat([Buffer.from([1, 2, 3, 4]), Buffer.from('hvc1'), random.bytes(8 + random.int(200))]); return [withHeader({ size: p.length, type: PACKET.codec, option: 0x011e }, p)]; }],
    ['codec hvc1 with huge VPS length', () => {
      const p = Buffer.concat([Buffer.from([1, 2, 3, 4]), Buffer.from('hvc1'), Buffer.alloc(0x75 - 8), Buffer.from([0xa0, 0x00, 0x01, 0x00, 0x7f, 0xf0]), random.bytes(20)]);
      return [withHeader({ size: p.length, type: PACKET.codec, option: 0x011e }, p)];
    }],
    ['video NAL length beyond the payload', () => { const p = sender.framer.cipher.update(Buffer.concat([Buffer.from([0x7f, 0, 0, 0]), random.bytes(60)])); return [...good(), withHeader({ size: p.length, type: PACKET.video }, p)]; }],
    ['video payload of 3 bytes', () => { const p = sender.framer.cipher.update(random.bytes(3)); return [...good(), withHeader({ size: 3, type: PACKET.video }, p)]; }],
    ['report packet garbage plist', () => { const n = 8 + random.int(100); return [withHeader({ size: n, type: 5 }, random.bytes(n))]; }],
    ['report packet over 25000 bytes', () => [withHeader({ size: 26000, type: 5 }, random.bytes(26000))]],
    ['unknown packet type', () => { const n = random.int(64); return [...good(), withHeader({ size: n, type: 3 + random.int(250) }, random.bytes(n))]; }],
    ['header cut short', () => [packetHeader({ size: 10, type: 0 }).subarray(0, 1 + random.int(127))]],
    ['payload cut short', () => [withHeader({ size: 5000, type: PACKET.video }, random.bytes(100))]],
  ];
  const [what, make] = random.pick(cases);
  return [what, make()];
}

// ---- one case ------------------------------------------------------------

/** Brings a fresh sender to `stage` the way a phone does. */
async function reach(stage, ctx) {
  const s = ctx.sender;
  const steps = {
    info: () => s.info(),
    'pair-setup': () => s.call('POST', '/pair-setup', { body: s.identity.publicKey, contentType: OCTETS }),
    paired: () => s.pair(),
    'fp-setup-1': async () => { if (!s.shared) await s.pair(); await s.call('POST', '/fp-setup', { body: fairplaySetup1(0), contentType: OCTETS }); },
    fairplay: async () => { if (!s.shared) await s.pair(); await s.fairplaySetup(); },
  };
  const order = ['info', 'pair-setup', 'paired', 'fp-setup-1', 'fairplay'];
  if (order.includes(stage)) {
    await steps[stage]();
    return;
  }
  if (stage === 'none') return;
  await s.pair();
  await s.fairplaySetup();
  await s.setupSession();
  if (stage === 'mirror' || stage === 'record') await s.setupMirror({ width: 1280, height: 720 });
  if (stage === 'audio') await s.setupAudio();
  if (stage === 'record' || stage === 'audio') await s.record();
}

/** The description of case `index` and what it does, without running it. */
function makeCase(seed, mode, index) {
  const random = caseRandom(seed, mode, index);
  const stage = random.pick(STAGES);
  const mirror = (stage === 'mirror' || stage === 'record') && random.chance(0.35);
  const requestName = mirror ? null : (random.chance(0.5) ? random.pick(NEXT[stage]) : random.pick(ANY_REQUEST));
  const carryOn = random.chance(0.5);
  return { random, stage, mirror, requestName, carryOn };
}

async function runCase(c, ctx) {
  const { random } = c;
  let description = `after "${c.stage}": `;
  let requests = 0;
  let oddity = null;
  const sender = await MirrorSender.connect({ port: ctx.port, hashWithoutPairing: false, password: ctx.mode === 'password' ? PASSWORD : undefined });
  ctx.sender = sender;
  ctx.random = random;
  ctx.note = () => description;
  // Timing requests answered, as by a phone: else UxPlay waits for them
  // seconds after each session, and answers no one meanwhile.
  const timing = dgram.createSocket('udp4');
  timing.on('message', (message, peer) => {
    if (message.length >= 32 && message[1] === 0xd2) timing.send(timingReply(message, ntpNow(), ntpNow()), peer.port, peer.address);
  });
  timing.bind(0);
  await once(timing, 'listening');
  ctx.timingPort = timing.address().port;
  try {
    try {
      await reach(c.stage, ctx);
    } catch (error) {
      description += `[the way there failed: ${error.message}] `;
    }
    requests += sender.rtsp.cseq;
    if (c.mirror) {
      if (!sender.framer) return { description: `${description}no mirror stream`, requests };
      const [what, packets] = mirrorMutation(random, sender);
      description += `mirror data: ${what}`;
      for (const packet of packets) sender.data.write(packet);
      await sleep(150);
      return { description, requests: requests + packets.length };
    }
    const request = phoneRequest(c.requestName, ctx);
    const what = mutate(request, random, ctx);
    description += `${c.requestName} ${what}`;
    const reply = await rawRequest(sender.rtsp, wireBytes(request, ++sender.rtsp.cseq, ctx));
    requests += 1;
    if (request.expectNoEcho !== undefined && reply.status === 200 && reply.body?.length === 142) {
      oddity = 'answered a FairPlay mode outside its table with 142 bytes';
    }
    if (c.carryOn && !reply.timeout && !reply.closed) {
      const at = STAGES.indexOf(c.stage);
      const before = sender.rtsp.cseq;
      description += ', then the rest of a session';
      try {
        if (at < STAGES.indexOf('fairplay')) await sender.fairplaySetup();
        if (at < STAGES.indexOf('session')) await sender.setupSession();
        if (!sender.framer) await sender.setupMirror({ width: 1280, height: 720 });
        await sender.record();
        for (const unit of pictures(random, 3)) await sender.sendAccessUnit(unit);
        await sleep(50);
      } catch (error) {
        description += ` (stopped: ${error.message.slice(0, 60)})`;
      }
      requests += sender.rtsp.cseq - before;
    }
    return { description, requests, oddity };
  } finally {
    sender.close();
    timing.close();
  }
}

// ---- the run -------------------------------------------------------------

/** A case's description without the way there and the numbers that vary: one line per kind of fault. */
function faultOf(description) {
  return description
    .replace(/^after "[^"]*": (\[[^\]]*\] )?/, '')
    .replace(/, then the rest of a session.*$/, '')
    .replace(/ \(byte 14 = \d+\)|0x[0-9a-f]+/g, '');
}

async function fuzzMode(mode, options, binary) {
  const figures = { mode, cases: 0, requests: 0, deaths: 0, locks: 0, faults: new Map(), oddities: new Map(), seconds: 0 };
  const password = mode === 'password' ? PASSWORD : undefined;
  let uxplay = await startUxplay({ binary, password });
  const started = performance.now();
  const replay = options.cases;
  for (let i = 0; replay ? i < replay.length : performance.now() - started < options.seconds * 1000; i++) {
    const caseIndex = replay ? replay[i] : i;
    const c = makeCase(options.seed, mode, caseIndex);
    const ctx = { mode, port: uxplay.port };
    const cpuBefore = cpuSeconds(uxplay.child.pid);
    const caseStarted = performance.now();
    let result;
    try {
      result = await Promise.race([
        runCase(c, ctx),
        sleep(4000).then(() => ({ description: `${ctx.note?.() ?? c.stage} (the case took over 4 s)`, requests: 0 })),
      ]);
      ctx.sender?.close();
    } catch (error) {
      result = { description: `after "${c.stage}": ${c.requestName ?? 'mirror'} (${error.message})`, requests: 0 };
    }
    figures.cases += 1;
    figures.requests += result.requests;
    if (options.verbose) {
      const cpu = cpuSeconds(uxplay.child.pid) - cpuBefore;
      const idleFrom = cpuSeconds(uxplay.child.pid);
      await sleep(500);
      const idle = (cpuSeconds(uxplay.child.pid) - idleFrom) / 0.5;
      console.log(`${mode} #${caseIndex}: ${result.description} [${((performance.now() - caseStarted) / 1000).toFixed(2)} s, UxPlay CPU ${cpu.toFixed(2)} s, then ${(idle * 100).toFixed(0)}% of a core]`);
    }
    if (result.oddity) {
      const key = result.oddity;
      if (!figures.oddities.has(key)) {
        console.log(`! ${mode} case ${caseIndex}: ${result.description}: ${result.oddity}`);
        console.log(`  replay: bash bench/fuzz_uxplay.sh --mode ${mode} --seed ${options.seed} --case ${caseIndex}`);
      }
      figures.oddities.set(key, (figures.oddities.get(key) ?? 0) + 1);
    }
    // A busy machine can hold an answer back for seconds: only ten without one count.
    let alive = false;
    for (const until = performance.now() + 10000; !alive && !uxplay.exit && performance.now() < until;) alive = await answers(uxplay.port, 2000);
    if (!alive && !uxplay.exit) await Promise.race([uxplay.exited, sleep(1000)]);
    // Alive is not enough: it must still let a phone mirror.
    const served = alive ? await servesPhone(uxplay, password) : null;
    if (served === 'locked') {
      // Wrong answers to the password lock it until UxPlay starts again (our patch): as the app does.
      figures.locks += 1;
      await stopUxplay(uxplay);
      uxplay = await startUxplay({ binary, password });
    } else if (served !== 'served') {
      const how = uxplay.exit
        ? (uxplay.exit.signal ? `killed by ${uxplay.exit.signal}` : `exited with status ${uxplay.exit.code}`)
        : (alive ? `no longer lets a phone mirror (${served})` : 'stopped answering');
      const logTail = uxplay.log.slice(process.env.VISTREL_FUZZ_LOG_LINES ? -Number(process.env.VISTREL_FUZZ_LOG_LINES) : -3).join(' | ');
      figures.deaths += 1;
      const key = `${faultOf(result.description)} → ${how}`;
      const seen = figures.faults.get(key);
      figures.faults.set(key, { count: (seen?.count ?? 0) + 1, first: seen?.first ?? caseIndex });
      console.log(`✗ ${mode} case ${caseIndex}: ${result.description} → UxPlay ${how}`);
      console.log(`  replay: bash bench/fuzz_uxplay.sh --mode ${mode} --seed ${options.seed} --case ${caseIndex}`);
      console.log(`  UxPlay's last lines: ${logTail}`);
      await stopUxplay(uxplay);
      uxplay = await startUxplay({ binary, password });
    }
  }
  figures.seconds = (performance.now() - started) / 1000;
  await stopUxplay(uxplay);
  return figures;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const binary = process.env.VISTREL_UXPLAY ?? path.join(root, 'build', 'uxplay', 'uxplay');
  if (!existsSync(binary)) {
    console.error(`no UxPlay at ${binary} (build it: ninja -C build uxplay_build, or set VISTREL_UXPLAY)`);
    process.exit(2);
  }
  console.log(`fuzzing ${binary}, seed ${options.seed}, ${options.cases ? `case ${options.cases.join(',')}` : `${options.seconds} s`} per mode`);
  const all = [];
  for (const mode of options.modes) all.push(await fuzzMode(mode, options, binary));
  console.log('');
  console.log('| mode | seconds | cases | requests | UxPlay deaths | distinct faults | memory shown | password locks |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const f of all) {
    console.log(`| ${f.mode} | ${f.seconds.toFixed(0)} | ${f.cases} | ${f.requests} | ${f.deaths} | ${f.faults.size} | ${[...f.oddities.values()].reduce((a, b) => a + b, 0)} | ${f.locks} |`);
  }
  for (const f of all) {
    for (const [key, { count, first }] of f.faults) console.log(`  ${f.mode}: ${count}x ${key} (first: case ${first})`);
    for (const [key, count] of f.oddities) console.log(`  ${f.mode}: ${count}x ${key}`);
  }
  process.exit(0);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`the fuzzing could not run: ${error.stack ?? error}`);
    process.exit(2);
  });
}
