// H.264 as a phone hands it to the mirror stream: an Annex B file cut into
// NAL units and access units, the avcC record of its parameter sets, and
// AVCC payloads (a 4-byte big-endian length before each NAL unit).

export const NAL = { slice: 1, idr: 5, sei: 6, sps: 7, pps: 8, aud: 9, filler: 12 };

export const nalType = (nal) => nal[0] & 0x1f;

/** The NAL units of an Annex B byte stream, without their start codes. */
export function splitAnnexB(bytes) {
  const starts = [];
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  return starts.map((start, n) => {
    let end = n + 1 < starts.length ? starts[n + 1] - 3 : bytes.length;
    // A four-byte start code's leading zero belongs to no NAL unit.
    while (end > start && bytes[end - 1] === 0 && n + 1 < starts.length) end -= 1;
    return bytes.subarray(start, end);
  });
}

// A slice whose first_mb_in_slice is 0 starts a new picture: that ue(v) is
// the single bit 1, the top bit of the byte after the NAL header.
const firstSliceOfPicture = (nal) => (nalType(nal) === NAL.slice || nalType(nal) === NAL.idr) && (nal[1] & 0x80) !== 0;
const isSlice = (nal) => nalType(nal) === NAL.slice || nalType(nal) === NAL.idr;

/**
 * NAL units grouped into access units (one picture each): a new one begins
 * at a delimiter, parameter set or SEI, or at a picture's first slice, once
 * the current one holds a slice.
 */
export function accessUnits(nals) {
  const units = [];
  let current = [];
  let hasSlice = false;
  for (const nal of nals) {
    const type = nalType(nal);
    const opensUnit = [NAL.aud, NAL.sps, NAL.pps, NAL.sei].includes(type) || firstSliceOfPicture(nal);
    if (hasSlice && opensUnit) {
      units.push(current);
      current = [];
      hasSlice = false;
    }
    current.push(nal);
    if (isSlice(nal)) hasSlice = true;
  }
  if (current.length > 0) units.push(current);
  return units.map((unit) => ({
    nals: unit,
    key: unit.some((nal) => nalType(nal) === NAL.idr),
    sps: unit.find((nal) => nalType(nal) === NAL.sps),
    pps: unit.find((nal) => nalType(nal) === NAL.pps),
  }));
}

/** The avcC record (ISO 14496-15) of one SPS and one PPS, 4-byte lengths. */
export function avcC(sps, pps) {
  const out = Buffer.alloc(11 + sps.length + pps.length);
  out[0] = 1;
  out[1] = sps[1];
  out[2] = sps[2];
  out[3] = sps[3];
  out[4] = 0xff;
  out[5] = 0xe1;
  out.writeUInt16BE(sps.length, 6);
  Buffer.from(sps).copy(out, 8);
  out[8 + sps.length] = 1;
  out.writeUInt16BE(pps.length, 9 + sps.length);
  Buffer.from(pps).copy(out, 11 + sps.length);
  return out;
}

/**
 * NAL units as AVCC. A payload shorter than `minimum` bytes gets a filler
 * NAL unit, which every decoder skips.
 */
export function avccPayload(nals, minimum = 16) {
  const parts = [];
  let size = 0;
  for (const nal of nals) {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(nal.length);
    parts.push(length, Buffer.from(nal));
    size += 4 + nal.length;
  }
  if (size < minimum) {
    // Length, header 0x0c, at least one 0xff, and the stop bit.
    const fillerSize = Math.max(3, minimum - size - 4);
    const filler = Buffer.alloc(4 + fillerSize, 0xff);
    filler.writeUInt32BE(fillerSize);
    filler[4] = NAL.filler;
    filler[filler.length - 1] = 0x80;
    parts.push(filler);
  }
  return Buffer.concat(parts);
}
