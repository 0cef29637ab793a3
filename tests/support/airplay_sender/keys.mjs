// The sender's keys: pairing (Ed25519 identity, X25519 agreement and the
// pair-verify cipher), the FairPlay-wrapped AES key it hands the receiver,
// and the keys derived from it for the mirror and audio streams.
//
// FairPlay needs no Apple secret here: for the one fixed set-up message the
// receiver's unwrapping of `ekey` is "a fixed pad XOR ekey[16..32]" (the
// other bytes do not matter), so any key K is sent as PAD XOR K. The message,
// the ekey tail and the pad are measured values kept in the fixture file.
import crypto from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = JSON.parse(readFileSync(path.join(here, 'fairplay.json'), 'utf8'));

export const fairplay = {
  message3: Buffer.from(fixture.message3, 'hex'),
  ekeyTail: Buffer.from(fixture.ekeyTail, 'hex'),
  pad: Buffer.from(fixture.pad, 'hex'),
};

export const sha512 = (...parts) => crypto.createHash('sha512').update(Buffer.concat(parts)).digest();

/** The first FairPlay set-up message: byte 14 picks one of four canned replies. */
export function fairplaySetup1(mode = 0) {
  if (!(mode >= 0 && mode <= 3)) throw new RangeError('FairPlay mode must be 0..3');
  return Buffer.from([0x46, 0x50, 0x4c, 0x59, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, mode, 0xbb]);
}

/** The 72-byte `ekey` that makes the receiver unwrap the AES key `key`. */
export function wrapKey(key) {
  if (key.length !== 16) throw new RangeError('the AES key is 16 bytes');
  const ekey = Buffer.alloc(72);
  Buffer.from('46504c59010201000000003c00000000', 'hex').copy(ekey, 0);
  for (let i = 0; i < 16; i++) ekey[16 + i] = fairplay.pad[i] ^ key[i];
  fairplay.ekeyTail.copy(ekey, 56);
  return ekey;
}

/**
 * The session key both streams derive from. UxPlay 1.62 always hashes the
 * AES key with the pairing's shared secret (32 zero bytes without pairing);
 * from 1.73 on it hashes only after pairing and else uses the key as it is.
 */
export function sessionKey(aesKey, sharedSecret, { hashWithoutPairing }) {
  if (!sharedSecret && !hashWithoutPairing) return Buffer.from(aesKey);
  return sha512(aesKey, sharedSecret ?? Buffer.alloc(32)).subarray(0, 16);
}

/** Key and IV of the mirror stream with the connection id of its SETUP (an unsigned 64-bit integer). */
export function mirrorStreamKeys(session, streamConnectionId) {
  const id = BigInt.asUintN(64, BigInt(streamConnectionId)).toString(10);
  return {
    key: sha512(Buffer.from(`AirPlayStreamKey${id}`, 'latin1'), session).subarray(0, 16),
    iv: sha512(Buffer.from(`AirPlayStreamIV${id}`, 'latin1'), session).subarray(0, 16),
  };
}

/** Key and IV of pair-verify's AES-128-CTR stream, from the X25519 secret. */
export function pairVerifyKeys(shared) {
  return {
    key: sha512(Buffer.from('Pair-Verify-AES-Key', 'latin1'), shared).subarray(0, 16),
    iv: sha512(Buffer.from('Pair-Verify-AES-IV', 'latin1'), shared).subarray(0, 16),
  };
}

// Keys are made from random bytes as DER, never with generateKeyPairSync and
// exported as JWK: Node 20 can deadlock when the garbage collector frees a
// key generation job while a JWK export of the same key holds its lock
// (seen once in a few hundred sessions of the simulated phone).
const DER_PREFIX = {
  Ed25519: { private: '302e020100300506032b657004220420', public: '302a300506032b6570032100' },
  X25519: { private: '302e020100300506032b656e04220420', public: '302a300506032b656e032100' },
};
const newPrivateKey = (crv) => crypto.createPrivateKey({
  key: Buffer.concat([Buffer.from(DER_PREFIX[crv].private, 'hex'), crypto.randomBytes(32)]), format: 'der', type: 'pkcs8',
});
// The last 32 bytes of a key's SubjectPublicKeyInfo are the raw key.
const rawPublic = (privateKey) => crypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' }).subarray(-32);
const publicFromRaw = (crv, raw) => crypto.createPublicKey({
  key: Buffer.concat([Buffer.from(DER_PREFIX[crv].public, 'hex'), Buffer.from(raw)]), format: 'der', type: 'spki',
});

/** The sender's long-term identity: an Ed25519 key pair. */
export function newIdentity() {
  const privateKey = newPrivateKey('Ed25519');
  return { publicKey: rawPublic(privateKey), sign: (message) => crypto.sign(null, message, privateKey) };
}

/** A fresh X25519 key pair for one pair-verify. */
export function newAgreement() {
  const privateKey = newPrivateKey('X25519');
  return {
    publicKey: rawPublic(privateKey),
    secretWith: (peerRaw) => crypto.diffieHellman({ privateKey, publicKey: publicFromRaw('X25519', peerRaw) }),
  };
}

export function verifyEd25519(publicRaw, message, signature) {
  return crypto.verify(null, message, publicFromRaw('Ed25519', publicRaw), signature);
}
