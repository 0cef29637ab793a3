// A simulated iPhone that mirrors its screen to an AirPlay receiver, for
// tests: it pairs, sets FairPlay up, hands over its key, answers the
// receiver's timing requests, streams H.264 access units (and, if asked, an
// ALAC tone), sends feedback every 2 s, and ends with TEARDOWN, or vanishes
// without one as a phone that leaves the network does.
//
//   const phone = await MirrorSender.connect({ host, port });
//   await phone.startMirroring({ width: 1280, height: 720 });
//   await phone.sendAccessUnits(units, { fps: 30 });
//   await phone.teardown();
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import net from 'node:net';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { encode, decode } from './bplist.mjs';
import {
  fairplay, fairplaySetup1, wrapKey, sessionKey, mirrorStreamKeys, pairVerifyKeys, newIdentity, newAgreement, verifyEd25519,
} from './keys.mjs';
import { MirrorFramer, ntpNow, ntpFromMs } from './mirror_stream.mjs';
import { RtspConnection } from './rtsp.mjs';
import {
  alacToneFrame, encryptAudioPayload, rtpPacket, syncPacket, SAMPLES_PER_FRAME, SAMPLE_RATE, ALAC_44100_16_2,
} from './audio_stream.mjs';
import { trackListing } from './dmap.mjs';

const PLIST = 'application/x-apple-binary-plist';
const OCTETS = 'application/octet-stream';
const MIRROR_STREAM = 110;
const AUDIO_STREAM = 96;

/** The 32-byte reply to a timing request (`80 d2`), all times in NTP form. */
export function timingReply(request, receivedAt, sentAt) {
  const reply = Buffer.alloc(32);
  reply[0] = 0x80;
  reply[1] = 0xd3;
  reply.writeUInt16BE(7, 2);
  request.copy(reply, 8, 24, 32);
  reply.writeBigUInt64BE(receivedAt, 16);
  reply.writeBigUInt64BE(sentAt, 24);
  return reply;
}

/** Answers the receiver's timing requests on a UDP port of its own. */
class TimingResponder {
  constructor() {
    this.socket = dgram.createSocket('udp4');
    this.answering = true;
    this.requests = 0;
    this.socket.on('message', (message, peer) => {
      const receivedAt = ntpNow();
      if (message.length < 32 || message[1] !== 0xd2) return;
      this.requests += 1;
      if (this.answering) this.socket.send(timingReply(message, receivedAt, ntpNow()), peer.port, peer.address);
    });
  }

  async listen() {
    this.socket.bind(0);
    await once(this.socket, 'listening');
    return this.socket.address().port;
  }

  close() {
    try {
      this.socket.close();
    } catch {
      // already closed
    }
  }
}

/** The fields of a `WWW-Authenticate: Digest …` challenge ({ realm, nonce, … }), or null for another scheme. */
export function parseDigestChallenge(header) {
  const match = /^\s*Digest\s+(.*)$/is.exec(header ?? '');
  if (!match) return null;
  const fields = {};
  for (const [, name, quoted, bare] of match[1].matchAll(/([A-Za-z-]+)\s*=\s*(?:"([^"]*)"|([^\s,]+))/g)) {
    fields[name.toLowerCase()] = quoted ?? bare;
  }
  return fields.nonce !== undefined ? fields : null;
}

const md5 = (text) => crypto.createHash('md5').update(text, 'utf8').digest('hex');

/**
 * The `Authorization` value answering a Digest challenge (RFC 2617, MD5):
 * response = MD5(MD5(username:realm:password):nonce[:nc:cnonce:qop]:MD5(method:uri)),
 * with qop=auth only when the challenge offers it. The fields go in the
 * order iOS sends them; UxPlay reads them in that order.
 */
export function digestAuthorization({ username, password, method, uri, challenge, cnonce = crypto.randomBytes(8).toString('hex'), nc = '00000001' }) {
  const { realm = '', nonce } = challenge;
  const qop = (challenge.qop ?? '').split(',').map((value) => value.trim()).includes('auth') ? 'auth' : null;
  const ha1 = md5(`${username}:${realm}:${password}`);
  const ha2 = md5(`${method}:${uri}`);
  const response = md5(qop ? `${ha1}:${nonce}:${nc}:${cnonce}:${qop}:${ha2}` : `${ha1}:${nonce}:${ha2}`);
  const fields = [`username="${username}"`, `realm="${realm}"`, `nonce="${nonce}"`, `uri="${uri}"`];
  if (qop) fields.push(`qop=${qop}`, `nc=${nc}`, `cnonce="${cnonce}"`);
  fields.push(`response="${response}"`);
  if (challenge.opaque !== undefined) fields.push(`opaque="${challenge.opaque}"`);
  return `Digest ${fields.join(', ')}`;
}

const randomMac = () => Array.from(crypto.randomBytes(6), (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(':');

export class MirrorSender {
  /**
   * Opens the control connection. `hashWithoutPairing`: how the receiver
   * derives the session key when no pairing happened (UxPlay 1.62: true).
   * `password`: what the user typed when iOS asked for the AirPlay password
   * (the receiver's 401 on SETUP); without one such a SETUP fails.
   */
  static async connect({ host = '127.0.0.1', port, name = 'Test iPhone', hashWithoutPairing = true, password } = {}) {
    const sender = new MirrorSender();
    sender.host = host;
    sender.name = name;
    sender.hashWithoutPairing = hashWithoutPairing;
    sender.password = password;
    sender.challenge = null;
    sender.rtsp = await RtspConnection.open(host, port);
    sender.url = `rtsp://${sender.rtsp.localAddress}/${BigInt.asUintN(63, crypto.randomBytes(8).readBigUInt64BE())}`;
    sender.identity = newIdentity();
    sender.deviceId = randomMac();
    sender.aesKey = crypto.randomBytes(16);
    sender.eiv = crypto.randomBytes(16);
    sender.shared = null;
    sender.timers = [];
    sender.sockets = [];
    sender.framesSent = 0;
    // A receiver that hangs up ends the session, as it does for a phone:
    // nothing of it is left running (a failed test never hangs on it).
    sender.rtsp.closed.then(() => sender.close());
    return sender;
  }

  get closedByReceiver() {
    return this.rtsp.closed;
  }

  async call(method, url, options = {}) {
    let reply = await this.rtsp.request(method, url, options);
    // Asked for the password: answered once, as iOS does after the user typed it.
    const challenge = reply.status === 401 ? parseDigestChallenge(reply.headers['www-authenticate']) : null;
    if (challenge && this.password !== undefined) {
      this.challenge = challenge;
      reply = await this.rtsp.request(method, url, { ...options, headers: { ...options.headers, ...this.authorization(method, url) } });
    }
    if (reply.status !== 200) {
      const error = new Error(`${method} ${url}: ${reply.status} ${reply.reason}`);
      error.status = reply.status;
      error.headers = reply.headers;
      throw error;
    }
    return reply;
  }

  /** The Authorization header for a request, once the receiver has asked for the password. */
  authorization(method, uri = this.url) {
    if (!this.challenge || this.password === undefined) return {};
    return { Authorization: digestAuthorization({ username: 'AirPlay', password: this.password, method, uri, challenge: this.challenge }) };
  }

  async info() {
    return decode((await this.call('GET', '/info')).body);
  }

  /** pair-setup and pair-verify: an X25519 secret both sides signed for. */
  async pair() {
    const setup = await this.call('POST', '/pair-setup', { body: this.identity.publicKey, contentType: OCTETS });
    if (setup.body.length !== 32) throw new Error(`pair-setup answered ${setup.body.length} bytes, not a public key`);
    const receiverIdentity = setup.body;
    this.receiverIdentity = receiverIdentity;

    const agreement = newAgreement();
    const first = await this.call('POST', '/pair-verify', {
      body: Buffer.concat([Buffer.from([1, 0, 0, 0]), agreement.publicKey, this.identity.publicKey]),
      contentType: OCTETS,
    });
    if (first.body.length !== 96) throw new Error(`pair-verify answered ${first.body.length} bytes, not 96`);
    const receiverPublic = first.body.subarray(0, 32);
    const shared = agreement.secretWith(receiverPublic);
    const { key, iv } = pairVerifyKeys(shared);
    const stream = crypto.createDecipheriv('aes-128-ctr', key, iv);
    const signature = stream.update(first.body.subarray(32));
    if (!verifyEd25519(receiverIdentity, Buffer.concat([receiverPublic, agreement.publicKey]), signature)) {
      throw new Error("pair-verify: the receiver's signature does not verify");
    }
    // Our signature runs on in the same keystream, after its first 64 bytes.
    const ours = stream.update(this.identity.sign(Buffer.concat([agreement.publicKey, receiverPublic])));
    await this.call('POST', '/pair-verify', { body: Buffer.concat([Buffer.from([0, 0, 0, 0]), ours]), contentType: OCTETS });
    this.shared = shared;
  }

  async fairplaySetup(mode = 0) {
    const first = await this.call('POST', '/fp-setup', { body: fairplaySetup1(mode), contentType: OCTETS });
    if (first.body.length !== 142) throw new Error(`fp-setup answered ${first.body.length} bytes, not 142`);
    const second = await this.call('POST', '/fp-setup', { body: fairplay.message3, contentType: OCTETS });
    const expected = fairplay.message3.subarray(144, 164);
    if (!second.body.subarray(12).equals(expected)) throw new Error('fp-setup: the second reply does not echo the message');
  }

  get sessionKey() {
    return sessionKey(this.aesKey, this.shared, { hashWithoutPairing: this.hashWithoutPairing });
  }

  /** SETUP of the session: the wrapped key, and where to send timing requests. */
  async setupSession(extra = {}) {
    // A second session SETUP replaces the first one's timing responder.
    this.timing?.close();
    this.timing = new TimingResponder();
    const timingPort = await this.timing.listen();
    const body = encode({
      deviceID: this.deviceId,
      sessionUUID: crypto.randomUUID().toUpperCase(),
      name: this.name,
      model: 'iPhone14,2',
      macAddress: this.deviceId,
      sourceVersion: '550.10',
      isScreenMirroringSession: true,
      timingProtocol: 'NTP',
      timingPort,
      ekey: wrapKey(this.aesKey),
      eiv: this.eiv,
      ...extra,
    });
    return decode((await this.call('SETUP', this.url, { body, contentType: PLIST, headers: this.authorization?.('SETUP') ?? {} })).body);
  }

  /** SETUP of the mirror stream; connects to its data port. */
  async setupMirror({ width, height }) {
    const id = BigInt.asUintN(63, crypto.randomBytes(8).readBigUInt64BE());
    const reply = decode((await this.call('SETUP', this.url, {
      body: encode({ streams: [{ type: MIRROR_STREAM, streamConnectionID: id }] }),
      contentType: PLIST,
      headers: this.authorization?.('SETUP') ?? {},
    })).body);
    const dataPort = reply.streams?.[0]?.dataPort;
    if (!dataPort) throw new Error(`the mirror SETUP gave no data port: ${JSON.stringify(reply)}`);
    this.framer = new MirrorFramer({ ...mirrorStreamKeys(this.sessionKey, id), width, height });
    this.data = net.connect({ host: this.host, port: dataPort });
    this.data.setNoDelay(true);
    this.data.on('error', () => {});
    this.sockets.push(this.data);
    await once(this.data, 'connect');
    return dataPort;
  }

  async record() {
    await this.call('RECORD', this.url);
  }

  /** Everything up to the first picture, as a phone does it. */
  async startMirroring({ width, height, pair = true }) {
    if (pair && !this.shared) await this.pair();
    await this.fairplaySetup();
    await this.setupSession();
    await this.setupMirror({ width, height });
    await this.record();
    this.timers.push(setInterval(() => {
      if (!this.rtsp.busy && this.rtsp.isOpen) this.rtsp.request('POST', '/feedback').catch(() => {});
    }, 2000));
  }

  /** Writes one access unit to the data connection; resolves once it is handed to TCP. */
  async sendAccessUnit(unit, timestamp = ntpNow()) {
    for (const packet of this.framer.accessUnitPackets(unit, timestamp)) {
      if (!this.data.write(packet)) await Promise.race([once(this.data, 'drain'), once(this.data, 'close')]);
    }
    this.framesSent += 1;
  }

  /**
   * Sends access units at `fps` pictures per second, paced from the start
   * so that a late one does not delay the rest. `onSent(index, sentAtMs)`
   * runs after each.
   */
  async sendAccessUnits(units, { fps = 30, onSent, shouldStop } = {}) {
    const start = performance.now();
    for (let i = 0; i < units.length; i++) {
      if (shouldStop?.()) return i;
      const due = start + (i * 1000) / fps;
      const wait = due - performance.now();
      if (wait > 0) await sleep(wait);
      if (this.data.destroyed) throw new Error('the mirror data connection is closed');
      await this.sendAccessUnit(units[i], ntpFromMs(performance.timeOrigin + performance.now()));
      onSent?.(i, performance.timeOrigin + performance.now());
    }
    return units.length;
  }

  /** SETUP of an ALAC audio stream; answers { dataPort, controlPort }. */
  async setupAudio({ usingScreen = true } = {}) {
    this.audioSocket = dgram.createSocket('udp4');
    this.audioSocket.bind(0);
    await once(this.audioSocket, 'listening');
    const reply = decode((await this.call('SETUP', this.url, {
      body: encode({
        streams: [{
          type: AUDIO_STREAM, ct: 2, spf: SAMPLES_PER_FRAME, audioFormat: ALAC_44100_16_2, sr: SAMPLE_RATE,
          controlPort: this.audioSocket.address().port, usingScreen, isMedia: true,
        }],
      }),
      contentType: PLIST,
      headers: this.authorization?.('SETUP') ?? {},
    })).body);
    const stream = reply.streams?.[0];
    if (!stream?.dataPort) throw new Error(`the audio SETUP gave no data port: ${JSON.stringify(reply)}`);
    this.audio = { dataPort: stream.dataPort, controlPort: stream.controlPort };
    return this.audio;
  }

  /**
   * The audio stream's RTP clock (44.1 kHz): where the next frame sendAudio
   * sends starts. A track's progress is given on this clock.
   */
  get audioRtpNow() {
    this.audioClock ??= { ssrc: crypto.randomBytes(4).readUInt32BE(), seq: crypto.randomBytes(2).readUInt16BE(), rtp: crypto.randomBytes(4).readUInt32BE() & 0x7fffffff, first: true };
    return this.audioClock.rtp;
  }

  /**
   * Sends `seconds` of an ALAC tone of `hz` in real time, going on from
   * where the last call ended on the stream's clock; answers the frames sent.
   */
  async sendAudio(seconds, { shouldStop, hz = 440 } = {}) {
    const frames = Math.round((seconds * SAMPLE_RATE) / SAMPLES_PER_FRAME);
    const firstRtp = this.audioRtpNow;
    const clock = this.audioClock;
    const { ssrc } = clock;
    const firstSeq = clock.seq;
    const start = performance.now();
    let sent = 0;
    for (let i = 0; i < frames; i++) {
      if (shouldStop?.()) break;
      const rtp = (firstRtp + i * SAMPLES_PER_FRAME) >>> 0;
      clock.rtp = (rtp + SAMPLES_PER_FRAME) >>> 0;
      clock.seq = (firstSeq + i + 1) & 0xffff;
      if (i % 125 === 0) {
        const sync = syncPacket({ first: clock.first, rtpNow: rtp, ntp: ntpNow(), rtpNext: rtp });
        clock.first = false;
        this.audioSocket.send(sync, this.audio.controlPort, this.host);
      }
      const payload = encryptAudioPayload(alacToneFrame(i * SAMPLES_PER_FRAME, { hz }), this.sessionKey, this.eiv);
      this.audioSocket.send(rtpPacket({ seq: (firstSeq + i) & 0xffff, timestamp: rtp, ssrc, payload }), this.audio.dataPort, this.host);
      sent += 1;
      const wait = start + ((i + 1) * SAMPLES_PER_FRAME * 1000) / SAMPLE_RATE - performance.now();
      if (wait > 0) await sleep(wait);
    }
    return sent;
  }

  stopTimers() {
    for (const timer of this.timers) clearInterval(timer);
    this.timers = [];
  }

  /**
   * Everything up to a track's sound, as a phone playing music does: the
   * session without a mirror stream, the audio stream, RECORD and the volume.
   */
  async startMusic({ pair = true, volume = -15 } = {}) {
    if (pair && !this.shared) await this.pair();
    await this.fairplaySetup();
    await this.setupSession({ isScreenMirroringSession: false });
    // Music is sound without the screen.
    await this.setupAudio({ usingScreen: false });
    await this.record();
    await this.setVolume(volume);
    this.timers.push(setInterval(() => {
      if (!this.rtsp.busy && this.rtsp.isOpen) this.rtsp.request('POST', '/feedback').catch(() => {});
    }, 2000));
  }

  /** SET_PARAMETER of `contentType` with `body`, as a phone sends a track's facts. */
  async setParameter(contentType, body) {
    return this.call('SET_PARAMETER', this.url, { body: Buffer.from(body), contentType });
  }

  /** The phone's volume, in AirPlay's dB (-30 to 0; -144 is muted). */
  setVolume(db) {
    return this.setParameter('text/parameters', `volume: ${db.toFixed(6)}\r\n`);
  }

  /** The track's title, artist and album (DMAP). */
  sendTrack(fields) {
    return this.setParameter('application/x-dmap-tagged', trackListing(fields));
  }

  /** The track's cover (a JPEG's bytes, or anything a hostile phone sends as one). */
  sendCover(bytes, contentType = 'image/jpeg') {
    return this.setParameter(contentType, bytes);
  }

  /** Where the track is: RTP times on the audio stream's clock (start, now, end). */
  sendProgress({ start, current, end }) {
    return this.setParameter('text/parameters', `progress: ${start >>> 0}/${current >>> 0}/${end >>> 0}\r\n`);
  }

  /** Ends the music as a phone does: TEARDOWN of the audio stream, then of the session. */
  async endMusic() {
    this.stopTimers();
    await this.call('TEARDOWN', this.url, { body: encode({ streams: [{ type: AUDIO_STREAM }] }), contentType: PLIST });
    await this.call('TEARDOWN', this.url).catch(() => {});
    this.close();
  }

  /** Ends mirroring as a phone does: TEARDOWN of the mirror stream, then of the session. */
  async teardown() {
    this.stopTimers();
    await this.call('TEARDOWN', this.url, { body: encode({ streams: [{ type: MIRROR_STREAM }] }), contentType: PLIST });
    await this.call('TEARDOWN', this.url).catch(() => {});
    this.close();
  }

  /**
   * Goes silent as a phone that leaves the network: no TEARDOWN, no more
   * pictures, feedback or timing answers, and no close either.
   */
  vanish() {
    this.stopTimers();
    if (this.timing) this.timing.answering = false;
    this.rtsp.abandon();
    this.data?.pause();
  }

  /** Closes every connection and socket. */
  close() {
    this.stopTimers();
    this.timing?.close();
    try {
      this.audioSocket?.close();
    } catch {
      // already closed
    }
    this.rtsp.destroy();
    for (const socket of this.sockets) socket.destroy();
  }

  /** True once the receiver has closed the control connection or the data connection. */
  receiverHungUp() {
    return !this.rtsp.isOpen || (this.data ? this.data.destroyed || this.data.readableEnded : false);
  }
}
