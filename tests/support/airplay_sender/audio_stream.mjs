// The optional audio stream: ALAC frames of a tone in RTP packets over UDP.
// Each packet's whole 16-byte blocks are AES-128-CBC encrypted with the
// session key and the `eiv` of the session's SETUP, restarted per packet;
// the tail stays in the clear.
import crypto from 'node:crypto';

export const SAMPLES_PER_FRAME = 352;
export const SAMPLE_RATE = 44100;
// ALAC, 44100 Hz, 16 bits, 2 channels: the format word of the audio SETUP.
export const ALAC_44100_16_2 = 0x40000;

class BitWriter {
  constructor(size) {
    this.bytes = Buffer.alloc(size);
    this.bit = 0;
  }

  write(value, bits) {
    for (let i = bits - 1; i >= 0; i--) {
      if ((value >>> i) & 1) this.bytes[this.bit >> 3] |= 0x80 >> (this.bit & 7);
      this.bit += 1;
    }
  }

  done() {
    return this.bytes.subarray(0, (this.bit + 7) >> 3);
  }
}

/**
 * One uncompressed ALAC frame (the "escape" form every decoder reads) of a
 * stereo sine tone, starting at sample `first`.
 */
export function alacToneFrame(first, { hz = 440, amplitude = 8000 } = {}) {
  const writer = new BitWriter(8 + SAMPLES_PER_FRAME * 4);
  writer.write(1, 3); // a channel pair element
  writer.write(0, 4); // its instance tag
  writer.write(0, 12); // unused
  writer.write(0, 1); // no partial frame (the frame holds 352 samples)
  writer.write(0, 2); // no shifted bytes
  writer.write(1, 1); // escape: samples in the clear
  for (let i = 0; i < SAMPLES_PER_FRAME; i++) {
    const sample = Math.round(amplitude * Math.sin((2 * Math.PI * hz * (first + i)) / SAMPLE_RATE)) & 0xffff;
    writer.write(sample, 16);
    writer.write(sample, 16);
  }
  writer.write(7, 3); // end of frame
  return writer.done();
}

/** Encrypts the whole 16-byte blocks of a payload; the rest stays clear. */
export function encryptAudioPayload(payload, key, iv) {
  const whole = payload.length - (payload.length % 16);
  const cipher = crypto.createCipheriv('aes-128-cbc', key, iv).setAutoPadding(false);
  return Buffer.concat([cipher.update(payload.subarray(0, whole)), cipher.final(), payload.subarray(whole)]);
}

export function rtpPacket({ seq, timestamp, ssrc, payload, marker = false }) {
  const header = Buffer.alloc(12);
  header[0] = 0x80;
  header[1] = (marker ? 0x80 : 0) | 0x60;
  header.writeUInt16BE(seq & 0xffff, 2);
  header.writeUInt32BE(timestamp >>> 0, 4);
  header.writeUInt32BE(ssrc >>> 0, 8);
  return Buffer.concat([header, payload]);
}

/**
 * A sync packet for the control port: the RTP time now playing, the timing
 * clock's time for it (NTP form, big-endian) and the RTP time of the next
 * packet. The first of a stream carries the extension bit.
 */
export function syncPacket({ first, rtpNow, ntp, rtpNext }) {
  const packet = Buffer.alloc(20);
  packet[0] = first ? 0x90 : 0x80;
  packet[1] = 0xd4;
  packet.writeUInt16BE(7, 2);
  packet.writeUInt32BE(rtpNow >>> 0, 4);
  packet.writeBigUInt64BE(ntp, 8);
  packet.writeUInt32BE(rtpNext >>> 0, 16);
  return packet;
}
