// Senders a stranger on the network could run against a receiver, for the
// tests and benchmarks that show they do no harm: requests whose headers
// carry UxPlay's own failure words, and a guesser of the code.
import crypto from 'node:crypto';
import { RtspConnection } from './rtsp.mjs';
import { encode } from './bplist.mjs';
import { digestAuthorization, parseDigestChallenge } from './sender.mjs';

const PLIST = 'application/x-apple-binary-plist';

/**
 * UxPlay logs every header of a pair-setup-pin request that has a body (1.67
 * and newer): one such request per header value, each on a connection of its
 * own. Resolves with the status of each answer (0 when UxPlay hung up).
 */
export async function sendHeaderWords({ host = '127.0.0.1', port, words }) {
  const statuses = [];
  for (const word of words) {
    const rtsp = await RtspConnection.open(host, port);
    try {
      const reply = await rtsp.request('POST', '/pair-setup-pin', {
        body: encode({ user: 'stranger', method: 'pin' }),
        contentType: PLIST,
        headers: { 'X-Probe': word },
      });
      statuses.push(reply.status);
    } catch {
      statuses.push(0);
    } finally {
      rtsp.destroy();
    }
  }
  return statuses;
}

function randomCode(digits) {
  return String(crypto.randomInt(0, 10 ** digits)).padStart(digits, '0');
}

function setupBody() {
  const deviceId = Array.from(crypto.randomBytes(6), (b) => b.toString(16).padStart(2, '0')).join(':').toUpperCase();
  // With keys it is the session's first SETUP, the one UxPlay asks the password for.
  return encode({
    deviceID: deviceId, name: 'Guesser', model: 'iPhone14,2', sessionUUID: crypto.randomUUID().toUpperCase(),
    ekey: crypto.randomBytes(72), eiv: crypto.randomBytes(16),
  });
}

/**
 * Guesses the code (UxPlay's password) as fast as UxPlay answers, for
 * `seconds`: SETUP without an answer for the challenge, then one SETUP per
 * guess with the Digest answer to the latest challenge; `target()` gives
 * the receiver's { host, port } and is asked again whenever the connection
 * is refused or dropped (a UxPlay that was ended), every `retryMs` at most.
 * Resolves with what it saw:
 * { guesses (answers UxPlay turned away), refusedConnects, admittedWith (the
 * code UxPlay let in, or null) }.
 */
export async function guessCode({ target, seconds, digits = 6, retryMs = 50 }) {
  const result = { guesses: 0, refusedConnects: 0, admittedWith: null };
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline && result.admittedWith === null) {
    let rtsp;
    let url;
    try {
      const { host, port } = await target();
      url = `rtsp://${host}/${BigInt.asUintN(63, crypto.randomBytes(8).readBigUInt64BE())}`;
      rtsp = await RtspConnection.open(host, port);
    } catch {
      result.refusedConnects += 1;
      await new Promise((resolve) => setTimeout(resolve, retryMs));
      continue;
    }
    try {
      let reply = await rtsp.request('SETUP', url, { body: setupBody(), contentType: PLIST });
      while (Date.now() < deadline && reply.status === 401) {
        const challenge = parseDigestChallenge(reply.headers['www-authenticate']);
        if (!challenge) break;
        const guess = randomCode(digits);
        const Authorization = digestAuthorization({ username: 'AirPlay', password: guess, method: 'SETUP', uri: url, challenge });
        reply = await rtsp.request('SETUP', url, { body: setupBody(), contentType: PLIST, headers: { Authorization } });
        if (reply.status === 401) result.guesses += 1;
        else if (reply.status === 200) result.admittedWith = guess;
      }
    } catch {
      // UxPlay went away in between: try again.
    } finally {
      rtsp.destroy();
    }
  }
  return result;
}
