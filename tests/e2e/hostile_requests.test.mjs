// What a hostile peer on the network did to UxPlay 1.73.6 (killed it, made
// it answer with memory it should not show, or kept the next phone's
// pictures from coming through), one case per fault our patches in
// third_party/uxplay/patches fix, against the UxPlay the application ships
// (build/uxplay/uxplay, or VISTREL_UXPLAY), run directly as the host runs it
// (tests/support/uxplay_under_test.mjs starts it). After each, UxPlay must have
// refused (an error status, or the connection closed), still run as the
// same process, and still let a normal phone mirror, its pictures coming out.
//
//   cd tests/e2e && node --test hostile_requests.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startUxplay, stopUxplay, answers, rawRequest, servesPhone } from '../support/uxplay_under_test.mjs';
import { MirrorSender } from '../support/airplay_sender/sender.mjs';
import { USER_AGENT } from '../support/airplay_sender/rtsp.mjs';
import { encode } from '../support/airplay_sender/bplist.mjs';
import { wrapKey } from '../support/airplay_sender/keys.mjs';
import { packetHeader, PACKET, ntpNow } from '../support/airplay_sender/mirror_stream.mjs';
import { avcC } from '../support/airplay_sender/h264.mjs';
import { makeH264, readAccessUnits } from '../support/airplay_sender/media.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const uxplayBinary = process.env.VISTREL_UXPLAY ?? path.join(root, 'build', 'uxplay', 'uxplay');

const SPS = Buffer.from('6764001fac2ca4014016ec0440', 'hex');
const PPS = Buffer.from('68ebe3cb22c0', 'hex');
const pictures = readAccessUnits(makeH264({ width: 320, height: 240, frames: 30, keyInterval: 10 }));

/** One request as raw bytes: the headers as given (none added), then the body. */
function wire(method, url, headers, body = Buffer.alloc(0)) {
  const head = `${method} ${url} RTSP/1.0\r\n${headers.map(([n, v]) => `${n}: ${v}\r\n`).join('')}Content-Length: ${body.length}\r\n\r\n`;
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

/** Writes `packets` to the mirror data connection; answers whether UxPlay closed it within 5 s. */
async function dataClosedAfter(phone, packets) {
  // A reset counts as closed too (UxPlay closes with our bytes unread).
  const closed = once(phone.data, 'close').then(() => true, () => true);
  phone.data.resume();
  for (const packet of packets) phone.data.write(packet);
  return Promise.race([closed, sleep(5000).then(() => false)]);
}

const codecPacket = (spsLength) => {
  const payload = avcC(SPS, PPS);
  payload.writeUInt16BE(spsLength, 6);
  const header = packetHeader({ size: payload.length, type: PACKET.codec, option: 0x0116, timestamp: ntpNow(), width: 1280, height: 720 });
  return Buffer.concat([header, payload]);
};

// [fault, what the phone does first, the hostile request and its check]
const cases = [
  ['POST /audioMode whose body is no plist (before any pairing)', 'nothing', async (phone) => {
    const reply = await rawRequest(phone.rtsp, wire('POST', '/audioMode', [['CSeq', '1'], ['User-Agent', USER_AGENT], ['Content-Type', 'application/x-apple-binary-plist']], Buffer.from('not a plist')), 3000);
    assert.ok(reply.closed || reply.status >= 400, `answered ${reply.status}`);
  }],
  ['the first SETUP without a User-Agent', 'fairplay', async (phone) => {
    const body = encode({
      deviceID: phone.deviceId, name: 'Hostile', model: 'iPhone14,2', timingProtocol: 'NTP', timingPort: 9, ekey: wrapKey(phone.aesKey), eiv: phone.eiv,
    });
    const reply = await rawRequest(phone.rtsp, wire('SETUP', phone.url, [['CSeq', '9'], ['Content-Type', 'application/x-apple-binary-plist']], body), 3000);
    assert.ok(reply.closed || reply.status >= 400, `answered ${reply.status}`);
  }],
  ['fp-setup with FairPlay mode 200 (byte 14)', 'nothing', async (phone) => {
    const message = Buffer.from([0x46, 0x50, 0x4c, 0x59, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 200, 0xbb]);
    const reply = await rawRequest(phone.rtsp, wire('POST', '/fp-setup', [['CSeq', '1'], ['User-Agent', USER_AGENT], ['Content-Type', 'application/octet-stream']], message), 3000);
    assert.ok(reply.closed || reply.status >= 400, `answered ${reply.status} with ${reply.body?.length} bytes`);
  }],
  ['a mirror packet header giving 2^31 bytes', 'mirror', async (phone) => {
    const header = packetHeader({ size: 0x80000000, type: PACKET.video, timestamp: ntpNow() });
    assert.ok(await dataClosedAfter(phone, [header, Buffer.alloc(64)]), 'the data connection stayed open');
  }],
  ['a codec packet whose SPS length runs past its payload', 'mirror', async (phone) => {
    assert.ok(await dataClosedAfter(phone, [codecPacket(0xfff0)]), 'the data connection stayed open');
  }],
  ['a second key SETUP on a connection whose mirror stream runs', 'mirror', async (phone) => {
    await phone.setupSession();
  }],
  ['sessions that end as their first pictures arrive (the video pipeline fails to start)', 'nothing', async (phone, port) => {
    for (let round = 0; round < 4; round++) {
      let quick = null;
      try {
        quick = await MirrorSender.connect({ port, hashWithoutPairing: false });
        await quick.startMirroring({ width: 1280, height: 720 });
        for (const unit of pictures.slice(0, 2)) await quick.sendAccessUnit(unit);
        await quick.teardown();
      } catch {
        // UxPlay may drop such a session (or restart its server meanwhile); it must not go down with it
      } finally {
        quick?.close();
      }
    }
  }],
];

for (const [fault, before, hostile] of cases) {
  test(`UxPlay withstands ${fault}: it keeps running and still mirrors a phone`, async () => {
    const uxplay = await startUxplay({ binary: uxplayBinary, name: `Hostile-${process.pid}` });
    try {
      const pid = uxplay.child.pid;
      const phone = await MirrorSender.connect({ port: uxplay.port, hashWithoutPairing: false });
      try {
        if (before !== 'nothing') {
          await phone.pair();
          await phone.fairplaySetup();
        }
        if (before === 'mirror') {
          await phone.setupSession();
          await phone.setupMirror({ width: 1280, height: 720 });
          await phone.record();
        }
        await hostile(phone, uxplay.port);
      } finally {
        phone.close();
      }
      await sleep(200);
      assert.equal(uxplay.exit, null, `UxPlay ended: ${JSON.stringify(uxplay.exit)}; its last lines:\n${uxplay.log.slice(-5).join('\n')}`);
      assert.equal(uxplay.child.pid, pid);
      let answering = false;
      for (const until = Date.now() + 10000; !answering && uxplay.exit === null && Date.now() < until;) answering = await answers(uxplay.port, 2000);
      assert.ok(answering, 'UxPlay answers again');
      // A whole session whose pictures come out of UxPlay (it may drop the
      // first tries while it restarts its server after a dropped stream).
      assert.equal(await servesPhone(uxplay), 'served', 'a normal phone mirrors');
      assert.equal(uxplay.exit, null, 'UxPlay still runs after the normal session');
    } finally {
      await stopUxplay(uxplay);
    }
  });
}
