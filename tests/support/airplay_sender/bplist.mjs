// Apple's binary property list ("bplist00"), as far as AirPlay's control
// messages need it: dictionaries, arrays, strings, integers (BigInt for the
// full 64 bits), booleans, reals and data (Buffer). `encode` writes one,
// `decode` reads the receiver's replies back.

const OFFSET_SIZE = 4;

/** A float64 in a plist, so that 1.0 is not written as the integer 1. */
export class Real {
  constructor(value) {
    this.value = value;
  }
}

function intBytes(value) {
  // Non-negative integers below 2^63 take 1, 2, 4 or 8 bytes; negative ones
  // and anything else take 8 (signed), as Apple's writer does.
  const big = BigInt(value);
  if (big >= 0n && big < 0x100n) return Buffer.from([Number(big)]);
  if (big >= 0n && big < 0x10000n) {
    const b = Buffer.alloc(2);
    b.writeUInt16BE(Number(big));
    return b;
  }
  if (big >= 0n && big < 0x100000000n) {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(Number(big));
    return b;
  }
  const b = Buffer.alloc(8);
  if (big < 0n) b.writeBigInt64BE(big);
  else b.writeBigUInt64BE(big);
  return b;
}

/** The marker byte and the size field that follows it, for a count. */
function header(kind, count) {
  if (count < 15) return Buffer.from([(kind << 4) | count]);
  const size = intBytes(count);
  return Buffer.concat([Buffer.from([(kind << 4) | 0x0f, 0x10 | Math.log2(size.length)]), size]);
}

export function encode(root) {
  const objects = [];
  const refSizeFor = (count) => (count < 0x100 ? 1 : count < 0x10000 ? 2 : 4);

  // Flatten depth-first: each container's children get indices after it.
  function add(value) {
    const index = objects.length;
    objects.push(null);
    if (value === null || value === undefined) throw new TypeError('a plist cannot hold null');
    if (Array.isArray(value)) {
      objects[index] = { kind: 'array', refs: value.map(add) };
    } else if (Buffer.isBuffer(value) || value instanceof Uint8Array) {
      objects[index] = { kind: 'data', value: Buffer.from(value) };
    } else if (value instanceof Real) {
      objects[index] = { kind: 'real', value: value.value };
    } else if (typeof value === 'object') {
      const keys = Object.keys(value);
      const keyRefs = keys.map(add);
      objects[index] = { kind: 'dict', keyRefs, valueRefs: keys.map((key) => add(value[key])) };
    } else {
      objects[index] = { kind: typeof value, value };
    }
    return index;
  }
  add(root);
  const refSize = refSizeFor(objects.length);
  const ref = (n) => {
    const b = Buffer.alloc(refSize);
    b.writeUIntBE(n, 0, refSize);
    return b;
  };

  const parts = [Buffer.from('bplist00', 'latin1')];
  const offsets = [];
  let at = 8;
  for (const object of objects) {
    let bytes;
    switch (object.kind) {
      case 'boolean':
        bytes = Buffer.from([object.value ? 0x09 : 0x08]);
        break;
      case 'number':
        if (Number.isInteger(object.value)) {
          const v = intBytes(object.value);
          bytes = Buffer.concat([Buffer.from([0x10 | Math.log2(v.length)]), v]);
        } else {
          bytes = Buffer.alloc(9);
          bytes[0] = 0x23;
          bytes.writeDoubleBE(object.value, 1);
        }
        break;
      case 'bigint': {
        const v = intBytes(object.value);
        bytes = Buffer.concat([Buffer.from([0x10 | Math.log2(v.length)]), v]);
        break;
      }
      case 'real':
        bytes = Buffer.alloc(9);
        bytes[0] = 0x23;
        bytes.writeDoubleBE(object.value, 1);
        break;
      case 'string':
        // ASCII strings are one byte per character; others UTF-16 big-endian.
        if (/^[\x00-\x7f]*$/.test(object.value)) {
          bytes = Buffer.concat([header(0x5, object.value.length), Buffer.from(object.value, 'latin1')]);
        } else {
          const utf16 = Buffer.from(object.value, 'utf16le').swap16();
          bytes = Buffer.concat([header(0x6, utf16.length / 2), utf16]);
        }
        break;
      case 'data':
        bytes = Buffer.concat([header(0x4, object.value.length), object.value]);
        break;
      case 'array':
        bytes = Buffer.concat([header(0xa, object.refs.length), ...object.refs.map(ref)]);
        break;
      case 'dict':
        bytes = Buffer.concat([header(0xd, object.keyRefs.length), ...object.keyRefs.map(ref), ...object.valueRefs.map(ref)]);
        break;
      default:
        throw new TypeError(`a plist cannot hold a ${object.kind}`);
    }
    offsets.push(at);
    parts.push(bytes);
    at += bytes.length;
  }
  const offsetTable = Buffer.alloc(objects.length * OFFSET_SIZE);
  offsets.forEach((offset, i) => offsetTable.writeUInt32BE(offset, i * OFFSET_SIZE));
  const trailer = Buffer.alloc(32);
  trailer[6] = OFFSET_SIZE;
  trailer[7] = refSize;
  trailer.writeBigUInt64BE(BigInt(objects.length), 8);
  trailer.writeBigUInt64BE(0n, 16);
  trailer.writeBigUInt64BE(BigInt(at), 24);
  return Buffer.concat([...parts, offsetTable, trailer]);
}

function readUInt(bytes, at, size) {
  let value = 0n;
  for (let i = 0; i < size; i++) value = (value << 8n) | BigInt(bytes[at + i]);
  return value;
}

/**
 * Reads a binary plist. Integers come back as numbers when they are safe
 * ones, else as BigInt; data as Buffer. Throws on anything malformed.
 */
export function decode(buffer) {
  const bytes = Buffer.from(buffer);
  if (bytes.length < 40 || bytes.subarray(0, 8).toString('latin1') !== 'bplist00') {
    throw new Error('not a binary plist');
  }
  const trailer = bytes.subarray(bytes.length - 32);
  const offsetSize = trailer[6];
  const refSize = trailer[7];
  const count = Number(trailer.readBigUInt64BE(8));
  const top = Number(trailer.readBigUInt64BE(16));
  const tableAt = Number(trailer.readBigUInt64BE(24));
  if (tableAt + count * offsetSize > bytes.length - 32) throw new Error('plist offset table out of range');
  const offsetOf = (n) => {
    if (n >= count) throw new Error(`plist reference ${n} out of range`);
    return Number(readUInt(bytes, tableAt + n * offsetSize, offsetSize));
  };
  const depthLimit = 64;

  function read(n, depth) {
    if (depth > depthLimit) throw new Error('plist nested too deeply');
    let at = offsetOf(n);
    const marker = bytes[at];
    const kind = marker >> 4;
    let size = marker & 0x0f;
    const sized = () => {
      if (size !== 0x0f) return;
      const intMarker = bytes[at + 1];
      const length = 1 << (intMarker & 0x0f);
      size = Number(readUInt(bytes, at + 2, length));
      at += 1 + length;
    };
    switch (kind) {
      case 0x0:
        if (marker === 0x08) return false;
        if (marker === 0x09) return true;
        throw new Error(`unsupported plist marker 0x${marker.toString(16)}`);
      case 0x1: {
        const length = 1 << size;
        if (length === 8) {
          const v = bytes.readBigInt64BE(at + 1);
          return v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : v;
        }
        return Number(readUInt(bytes, at + 1, length));
      }
      case 0x2:
        return size === 2 ? bytes.readFloatBE(at + 1) : bytes.readDoubleBE(at + 1);
      case 0x4:
        sized();
        return Buffer.from(bytes.subarray(at + 1, at + 1 + size));
      case 0x5:
        sized();
        return bytes.subarray(at + 1, at + 1 + size).toString('latin1');
      case 0x6:
        sized();
        return Buffer.from(bytes.subarray(at + 1, at + 1 + size * 2)).swap16().toString('utf16le');
      case 0xa: {
        sized();
        const list = [];
        for (let i = 0; i < size; i++) list.push(read(Number(readUInt(bytes, at + 1 + i * refSize, refSize)), depth + 1));
        return list;
      }
      case 0xd: {
        sized();
        const dict = {};
        for (let i = 0; i < size; i++) {
          const key = read(Number(readUInt(bytes, at + 1 + i * refSize, refSize)), depth + 1);
          dict[key] = read(Number(readUInt(bytes, at + 1 + (size + i) * refSize, refSize)), depth + 1);
        }
        return dict;
      }
      default:
        throw new Error(`unsupported plist marker 0x${marker.toString(16)}`);
    }
  }
  return read(top, 0);
}
