// The stand-in UxPlay's video sender for a capture of what a real UxPlay
// wrote to the video port:
//
//   node rtp_replay.mjs FILE PORT FPS [HOLD]
//
// connects to 127.0.0.1:PORT and sends FILE's RFC 4571 records (2-byte
// big-endian length, one RTP packet) unchanged, one access unit (up to and
// including a packet with the marker bit) per frame interval, then closes
// the connection HOLD seconds after the last one (default 1; -1: never), as
// a phone's stop reaches UxPlay a while after its last frame. Timestamps are
// never looked at: UxPlay 1.73 sends one constant value for a whole stream.
// Exits 1 when the connection fails, as gst-launch does when its
// tcpclientsink cannot connect or write; SIGTERM ends it at once.
import { readFileSync } from 'node:fs';
import { once } from 'node:events';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

function fail(text, code = 1) {
  process.stderr.write(`rtp_replay: ${text}\n`);
  process.exit(code);
}

/** The file cut into access units: views on whole records, ending at a marker. */
function accessUnits(bytes, file) {
  const units = [];
  let start = 0;
  let at = 0;
  while (at < bytes.length) {
    if (bytes.length - at < 2) fail(`${file}: ends inside a record length at byte ${at}`, 2);
    const end = at + 2 + bytes.readUInt16BE(at);
    if (end > bytes.length) fail(`${file}: the record at byte ${at} is cut short`, 2);
    if (end - at < 2 + 12) fail(`${file}: the record at byte ${at} is too short for RTP`, 2);
    if (bytes[at + 3] & 0x80) {
      units.push(bytes.subarray(start, end));
      start = end;
    }
    at = end;
  }
  // Packets after the last marker still go out, as a unit of their own.
  if (start < bytes.length) units.push(bytes.subarray(start));
  return units;
}

const [file, port, fpsText = '30', holdText = '1'] = process.argv.slice(2);
const fps = Number(fpsText);
const hold = Number(holdText);
if (!file || !/^\d+$/.test(port ?? '') || !(fps > 0) || !(hold >= 0 || hold === -1)) {
  fail('usage: rtp_replay.mjs FILE PORT FPS [HOLD]', 2);
}

let units;
try {
  units = accessUnits(readFileSync(file), file);
} catch (error) {
  fail(`${file}: ${error.message}`, 2);
}

const socket = net.connect({ host: '127.0.0.1', port: Number(port) });
socket.on('error', (error) => fail(`127.0.0.1:${port}: ${error.message}`));
await once(socket, 'connect');
socket.setNoDelay(true);

// Each unit at its own time from the start, so that a late write does not
// push back the ones after it.
const interval = 1000 / fps;
const started = performance.now();
for (let i = 0; i < units.length; i++) {
  const wait = started + i * interval - performance.now();
  if (wait > 0) await sleep(wait);
  if (!socket.write(units[i])) await once(socket, 'drain');
}
if (hold === -1) {
  // Open until SIGTERM, or until the receiver ends it: a failure, as a write would be.
  socket.resume();
  await once(socket, 'close');
  fail(`127.0.0.1:${port}: closed by the receiver`);
}
await sleep(hold * 1000);
await new Promise((resolve) => socket.end(resolve));
socket.destroy();
