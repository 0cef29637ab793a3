// The simulated iPhone's own pieces against independent readers and the
// measured facts: its binary plists as Python's plistlib reads them, its
// keys, its mirror stream's framing and encryption, its access units as
// FFmpeg counts them, and the discovery record as avahi-browse prints it.
//
//   node --test tests/support/airplay_sender/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { encode, decode, Real } from './bplist.mjs';
import { fairplay, fairplaySetup1, wrapKey, sessionKey, mirrorStreamKeys, sha512 } from './keys.mjs';
import { MirrorFramer, readHeader, HEADER_SIZE, PACKET, ntpFromMs } from './mirror_stream.mjs';
import { accessUnits, splitAnnexB, NAL } from './h264.mjs';
import { alacToneFrame, encryptAudioPayload } from './audio_stream.mjs';
import { timingReply } from './sender.mjs';
import { parseRaopRecords } from './discover.mjs';
import { trackListing, readDmap, dmapItem } from './dmap.mjs';
import { makeH264, readAccessUnits } from './media.mjs';

const python = (script, input) => execFileSync('python3', ['-c', script], { input });

test('binary plists: Python reads what we write, and we read what Python writes', () => {
  const setup = {
    ekey: crypto.randomBytes(72),
    timingProtocol: 'NTP',
    name: 'Zoë’s iPhone',
    timingPort: 54321,
    small: 7,
    wide: 70000,
    beyond32: 2 ** 40,
    streamConnectionID: 2n ** 63n - 1n,
    negative: -2,
    isScreenMirroringSession: true,
    off: false,
    ratio: new Real(1.5),
    streams: [{ type: 110, streamConnectionID: 12345678901234n }, { type: 96, ct: 2 }],
    long: 'x'.repeat(300),
  };
  const read = JSON.parse(python(
    'import plistlib,sys,json,base64\n'
    + 'v=plistlib.loads(sys.stdin.buffer.read())\n'
    + 'def j(o):\n'
    + ' if isinstance(o,bytes): return {"data":base64.b64encode(o).decode()}\n'
    + ' if isinstance(o,int) and not isinstance(o,bool): return {"int":str(o)}\n'
    + ' if isinstance(o,dict): return {k:j(x) for k,x in o.items()}\n'
    + ' if isinstance(o,list): return [j(x) for x in o]\n'
    + ' return o\n'
    + 'print(json.dumps(j(v)))',
    encode(setup),
  ));
  assert.equal(Buffer.from(read.ekey.data, 'base64').toString('hex'), setup.ekey.toString('hex'));
  assert.equal(read.name, setup.name);
  assert.equal(read.long, setup.long);
  assert.deepEqual(
    ['timingPort', 'small', 'wide', 'beyond32', 'streamConnectionID', 'negative'].map((k) => read[k].int),
    ['54321', '7', '70000', String(2 ** 40), String(2n ** 63n - 1n), '-2'],
  );
  assert.equal(read.isScreenMirroringSession, true);
  assert.equal(read.off, false);
  assert.equal(read.ratio, 1.5);
  assert.deepEqual(read.streams, [{ type: { int: '110' }, streamConnectionID: { int: '12345678901234' } }, { type: { int: '96' }, ct: { int: '2' } }]);

  const fromPython = python(
    'import plistlib,sys\n'
    + 'sys.stdout.buffer.write(plistlib.dumps({"streams":[{"type":110,"dataPort":7100}],"eventPort":0,"big":2**62,"pk":bytes(range(32)),"ok":True,"n":"Ünï"},fmt=plistlib.FMT_BINARY))',
  );
  assert.deepEqual(decode(fromPython), {
    streams: [{ type: 110, dataPort: 7100 }], eventPort: 0, big: 2n ** 62n, pk: Buffer.from([...Array(32).keys()]), ok: true, n: 'Ünï',
  });
});

test('binary plists: malformed input is refused with a reason', () => {
  const good = encode({ a: [1, 2] });
  for (const [bytes, reason] of [
    [Buffer.from('not a plist at all, not even close to one'), /not a binary plist/],
    [good.subarray(0, good.length - 1), /out of range|not a binary plist/],
    [Buffer.concat([good.subarray(0, 8), Buffer.alloc(40)]), /reference|marker|range/],
  ]) {
    assert.throws(() => decode(bytes), reason);
  }
});

test('keys: the wrapped key, the session key of either release and the stream keys', () => {
  const key = Buffer.from('000102030405060708090a0b0c0d0e0f', 'hex');
  const ekey = wrapKey(key);
  assert.equal(ekey.length, 72);
  // The receiver unwraps PAD XOR ekey[16..32]; only the tail is fixed besides.
  assert.deepEqual(Buffer.from(ekey.subarray(16, 32).map((b, i) => b ^ fairplay.pad[i])), key);
  assert.deepEqual(ekey.subarray(56), fairplay.ekeyTail);
  assert.equal(fairplay.message3.length, 164);
  assert.equal(fairplay.message3[4], 3);
  assert.equal(fairplaySetup1(2)[4], 3);
  assert.equal(fairplaySetup1(2)[14], 2);
  // Above 3 UxPlay answers with memory it should not show.
  assert.throws(() => fairplaySetup1(4), RangeError);

  const shared = Buffer.alloc(32, 0xab);
  const zero = Buffer.alloc(32);
  const cases = [
    // [what, shared secret, receiver hashes without pairing, session key]
    ['paired, any release', shared, false, sha512(key, shared).subarray(0, 16)],
    ['1.62 without pairing', null, true, sha512(key, zero).subarray(0, 16)],
    ['1.73 without pairing', null, false, key],
  ];
  for (const [what, secret, hashWithoutPairing, expected] of cases) {
    assert.deepEqual(sessionKey(key, secret, { hashWithoutPairing }), expected, what);
  }
  // The connection id is written as an unsigned 64-bit decimal, also above 2^63.
  const session = Buffer.alloc(16, 7);
  const { key: streamKey, iv } = mirrorStreamKeys(session, -1n);
  assert.deepEqual(streamKey, sha512(Buffer.from('AirPlayStreamKey18446744073709551615'), session).subarray(0, 16));
  assert.deepEqual(iv, sha512(Buffer.from('AirPlayStreamIV18446744073709551615'), session).subarray(0, 16));
});

test('mirror stream: codec packet before each key frame, one keystream, no payload under 16 bytes', () => {
  const sps = Buffer.from('6764001fac2ca4014016ec0440', 'hex');
  const pps = Buffer.from('68ebe3cb22c0', 'hex');
  const idr = Buffer.concat([Buffer.from([0x65, 0x88]), crypto.randomBytes(500)]);
  const tiny = Buffer.from([0x41, 0x9a, 0x02, 0x03, 0x04]);
  const units = accessUnits([sps, pps, idr, tiny, idr]);
  assert.deepEqual(units.map((u) => [u.key, u.nals.length]), [[true, 3], [false, 1], [true, 1]]);

  const keys = { key: crypto.randomBytes(16), iv: crypto.randomBytes(16) };
  const framer = new MirrorFramer({ ...keys, width: 1280, height: 720 });
  const stamp = ntpFromMs(1_800_000_000_123);
  const packets = units.flatMap((unit) => framer.accessUnitPackets(unit, stamp));
  const headers = packets.map(readHeader);
  assert.deepEqual(headers.map((h) => h.type), [PACKET.codec, PACKET.video, PACKET.video, PACKET.codec, PACKET.video]);
  headers.forEach((h, i) => assert.equal(h.size, packets[i].length - HEADER_SIZE));
  assert.ok(headers.every((h) => h.timestamp === stamp), 'a codec packet carries its picture\'s time');
  assert.equal(stamp >> 32n, 1_800_000_000n);
  const codec = headers[0];
  assert.equal(codec.option, 0x0116);
  assert.deepEqual(codec.sizes, [[1280, 720], [1280, 720], [1280, 720]]);
  // avcC: version 1, profile/compat/level from the SPS, one SPS, one PPS.
  const avcc = packets[0].subarray(HEADER_SIZE);
  assert.deepEqual([...avcc.subarray(0, 6)], [1, 0x64, 0x00, 0x1f, 0xff, 0xe1]);
  assert.deepEqual(avcc.subarray(8, 8 + sps.length), sps);
  assert.deepEqual(packets[3].subarray(HEADER_SIZE), avcc, 'a key frame without parameter sets repeats the last ones');

  // The video payloads decrypt as one AES-CTR stream, codec packets taking none of it.
  const video = packets.filter((_, i) => headers[i].type === PACKET.video).map((p) => p.subarray(HEADER_SIZE));
  assert.ok(video.every((payload) => payload.length >= 16));
  const clear = crypto.createDecipheriv('aes-128-ctr', keys.key, keys.iv).update(Buffer.concat(video));
  const nals = [];
  for (let at = 0; at < clear.length; at += 4 + clear.readUInt32BE(at)) nals.push(clear.subarray(at + 4, at + 4 + clear.readUInt32BE(at)));
  assert.deepEqual(nals.map((n) => n[0] & 0x1f), [NAL.idr, NAL.slice, NAL.filler, NAL.idr]);
  assert.deepEqual(nals[1], tiny);
  assert.equal(nals[2].at(-1), 0x80, 'the filler ends with its stop bit');

  assert.throws(() => new MirrorFramer({ ...keys, width: 2, height: 2 }).accessUnitPackets(units[2], stamp), /before any parameter sets/);
});

test('access units: one per picture, as FFmpeg counts them, with one or two slices each', () => {
  for (const slices of [1, 2]) {
    const file = makeH264({ width: 320, height: 240, frames: 30, slices });
    const units = readAccessUnits(file);
    const packets = execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_packets', '-of', 'csv=p=0', file], { encoding: 'utf8' });
    assert.equal(units.length, Number(packets.trim()), `${slices} slice(s)`);
    const slicesPerUnit = units.map((u) => u.nals.filter((n) => [NAL.slice, NAL.idr].includes(n[0] & 0x1f)).length);
    assert.ok(slicesPerUnit.every((n) => n === slices), `${slices} slice(s): ${slicesPerUnit}`);
    assert.ok(units[0].key && units[0].sps && units[0].pps);
  }
  // Three- and four-byte start codes alike, and no start code's zero left on a NAL unit.
  assert.deepEqual(splitAnnexB(Buffer.from('000001670000000168aa000001650011', 'hex')).map((n) => n.toString('hex')), ['67', '68aa', '650011']);
});

test('timing: the reply echoes the request time and carries ours', () => {
  const request = Buffer.alloc(32);
  request[0] = 0x80;
  request[1] = 0xd2;
  request.writeBigUInt64BE(0x1122334455667788n, 24);
  const reply = timingReply(request, 5n << 32n, 6n << 32n);
  assert.deepEqual([...reply.subarray(0, 4)], [0x80, 0xd3, 0x00, 0x07]);
  assert.equal(reply.readBigUInt64BE(8), 0x1122334455667788n);
  assert.equal(reply.readBigUInt64BE(16), 5n << 32n);
  assert.equal(reply.readBigUInt64BE(24), 6n << 32n);
});

test('audio: an uncompressed ALAC frame of 352 stereo samples, whole blocks encrypted, the tail clear', () => {
  const frame = alacToneFrame(0);
  assert.equal(frame[0], 0x20);
  // 23 header bits, 352 x 2 x 16 sample bits and a 3-bit end tag, rounded up.
  assert.equal(frame.length, Math.ceil((23 + 352 * 32 + 3) / 8));
  const key = crypto.randomBytes(16);
  const iv = crypto.randomBytes(16);
  const sealed = encryptAudioPayload(frame, key, iv);
  const whole = frame.length - (frame.length % 16);
  assert.deepEqual(sealed.subarray(whole), frame.subarray(whole));
  const opened = crypto.createDecipheriv('aes-128-cbc', key, iv).setAutoPadding(false).update(sealed.subarray(0, whole));
  assert.deepEqual(opened, frame.subarray(0, whole));
});

test("discovery: avahi-browse's record, escapes undone", () => {
  const output = [
    '+;lo;IPv4;2A641DFEDD44\\064Phone\\032Test\\0321\\.62;AirTunes Remote Audio;local',
    '=;lo;IPv4;2A641DFEDD44\\064Phone\\032Test\\0321\\.62;AirTunes Remote Audio;local;vm.local;127.0.0.1;36975;"pk=b077" "vs=220.68" "pw=false"',
  ].join('\n');
  assert.deepEqual(parseRaopRecords(output), [{
    iface: 'lo', protocol: 'IPv4', hostName: 'vm.local', address: '127.0.0.1', port: 36975,
    txt: { pk: 'b077', vs: '220.68', pw: 'false' }, deviceId: '2A641DFEDD44', name: 'Phone Test 1.62',
  }]);
});

test("music: a track's DMAP listing is one mlit item whose length is the rest, each item tag and big-endian length", () => {
  const body = trackListing({ title: 'Hé', artist: 'A', album: '' });
  // mlit, 8 + 3 + 8 + 1 + 8 + 0 = 28 bytes; minm "Hé" (3 bytes of UTF-8), asar "A", asal "".
  assert.equal(body.toString('hex'),
    '6d6c69740000001c' + '6d696e6d00000003' + '48c3a9' + '6173617200000001' + '41' + '6173616c00000000');
  assert.deepEqual(readDmap(body).map(({ tag, value }) => [tag, value.toString('utf8')]), [['minm', 'Hé'], ['asar', 'A'], ['asal', '']]);
  assert.deepEqual(readDmap(trackListing({ title: 'x'.repeat(70000) }))[0].value.length, 70000);
  assert.throws(() => readDmap(dmapItem('minm', 'abc').subarray(0, 9)), /cut short/);
});
