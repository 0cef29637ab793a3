// The mirror data connection's packets: a 128-byte little-endian header
// (payload size, type, flag, option, the sending time in the timing clock)
// and a payload. Codec packets (type 1) carry the avcC in the clear; video
// packets (type 0) carry AVCC access units encrypted with one AES-128-CTR
// keystream that runs on from packet to packet.
import crypto from 'node:crypto';
import { avcC, avccPayload, NAL, nalType } from './h264.mjs';

export const HEADER_SIZE = 128;
export const PACKET = { video: 0, codec: 1, heartbeat: 2 };
const CODEC_OPTION = 0x0116;

/** Unix time (the sender's clock; no 1900 offset) as 32.32 fixed point. */
export function ntpFromMs(ms) {
  const seconds = Math.floor(ms / 1000);
  const fraction = Math.floor(((ms - seconds * 1000) / 1000) * 2 ** 32);
  return (BigInt(seconds) << 32n) | BigInt(fraction);
}

export const ntpNow = () => ntpFromMs(performance.timeOrigin + performance.now());

export function packetHeader({ size, type, flag = 0, option = 0, timestamp = 0n, width, height }) {
  const header = Buffer.alloc(HEADER_SIZE);
  header.writeUInt32LE(size, 0);
  header[4] = type;
  header[5] = flag;
  header.writeUInt16LE(option, 6);
  header.writeBigUInt64LE(BigInt.asUintN(64, timestamp), 8);
  if (width !== undefined) {
    // The source size, and twice the shown size, as the phone writes them.
    for (const at of [16, 40, 56]) {
      header.writeFloatLE(width, at);
      header.writeFloatLE(height, at + 4);
    }
  }
  return header;
}

/**
 * Builds the packets of one mirror stream. `key`/`iv` are the stream's
 * (keys.mirrorStreamKeys); the keystream is shared by every video packet.
 */
export class MirrorFramer {
  constructor({ key, iv, width, height }) {
    this.cipher = crypto.createCipheriv('aes-128-ctr', key, iv);
    this.width = width;
    this.height = height;
    this.codec = null;
  }

  /** The codec packet for an SPS and PPS, stamped like the picture after it. */
  codecPacket(sps, pps, timestamp) {
    const payload = avcC(sps, pps);
    const header = packetHeader({
      size: payload.length, type: PACKET.codec, option: CODEC_OPTION, timestamp, width: this.width, height: this.height,
    });
    return Buffer.concat([header, payload]);
  }

  /** The encrypted video packet of the given NAL units (no parameter sets). */
  videoPacket(nals, timestamp) {
    const payload = this.cipher.update(avccPayload(nals));
    return Buffer.concat([packetHeader({ size: payload.length, type: PACKET.video, timestamp }), payload]);
  }

  /**
   * The packets that carry one access unit: a codec packet first when it is
   * a key frame (parameter sets move there; a key frame without its own
   * reuses the last ones), then the video packet.
   */
  accessUnitPackets(unit, timestamp) {
    const packets = [];
    if (unit.sps && unit.pps) this.codec = { sps: unit.sps, pps: unit.pps };
    if (unit.key) {
      if (!this.codec) throw new Error('a key frame before any parameter sets');
      packets.push(this.codecPacket(this.codec.sps, this.codec.pps, timestamp));
    }
    const rest = unit.nals.filter((nal) => ![NAL.sps, NAL.pps, NAL.aud].includes(nalType(nal)));
    packets.push(this.videoPacket(rest, timestamp));
    return packets;
  }
}

/** Reads a packet header back (for tests and the stand-in's checks). */
export function readHeader(bytes) {
  return {
    size: bytes.readUInt32LE(0),
    type: bytes[4],
    flag: bytes[5],
    option: bytes.readUInt16LE(6),
    timestamp: bytes.readBigUInt64LE(8),
    sizes: [16, 40, 56].map((at) => [bytes.readFloatLE(at), bytes.readFloatLE(at + 4)]),
  };
}
