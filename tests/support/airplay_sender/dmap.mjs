// DMAP, as a phone sends a track's text in SET_PARAMETER
// (application/x-dmap-tagged): one `mlit` listing item holding items of a
// 4-byte tag, a 4-byte big-endian length and the value (UTF-8 text here).
// UxPlay refuses a body whose `mlit` length is not exactly the rest of it.

// The tags of the fields a phone sends for a track.
export const DMAP_TAGS = { title: 'minm', artist: 'asar', album: 'asal' };

/** One DMAP item: tag, length, bytes. */
export function dmapItem(tag, value) {
  if (Buffer.byteLength(tag, 'latin1') !== 4) throw new Error(`a DMAP tag has four characters: ${tag}`);
  const bytes = Buffer.isBuffer(value) ? value : Buffer.from(String(value), 'utf8');
  const header = Buffer.alloc(8);
  header.write(tag, 0, 'latin1');
  header.writeUInt32BE(bytes.length, 4);
  return Buffer.concat([header, bytes]);
}

/** A track's `mlit` from { title, artist, album } (absent fields left out). */
export function trackListing(fields) {
  const items = Object.entries(DMAP_TAGS)
    .filter(([field]) => fields[field] !== undefined)
    .map(([field, tag]) => dmapItem(tag, fields[field]));
  return dmapItem('mlit', Buffer.concat(items));
}

/** The items of a DMAP body, as { tag, value (Buffer) }; nested `mlit` taken apart. */
export function readDmap(body) {
  const items = [];
  for (let at = 0; at + 8 <= body.length;) {
    const tag = body.toString('latin1', at, at + 4);
    const length = body.readUInt32BE(at + 4);
    const value = body.subarray(at + 8, at + 8 + length);
    if (value.length !== length) throw new Error(`DMAP item ${tag} is cut short`);
    if (tag === 'mlit') items.push(...readDmap(value));
    else items.push({ tag, value });
    at += 8 + length;
  }
  return items;
}
