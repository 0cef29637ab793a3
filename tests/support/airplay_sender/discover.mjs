// Finds an AirPlay receiver as a phone does: by its `_raop._tcp` record
// ("<MAC>@<name>") through the Avahi daemon. Its port is the control port;
// the `_airplay._tcp` record's is not (UxPlay 1.62 listens on neither port
// it names there).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

const run = promisify(execFile);

/** avahi-browse -p writes some characters as \DDD (decimal), and '.' and '\' as \. and \\. */
export const unescapeAvahi = (text) =>
  text.replace(/\\(\d{3}|.)/g, (_, code) => (code.length === 3 ? String.fromCharCode(Number(code)) : code));

/** The resolved `_raop._tcp` records in avahi-browse's parsable output. */
export function parseRaopRecords(output) {
  const records = [];
  for (const line of output.split('\n')) {
    const fields = line.split(';');
    if (fields[0] !== '=' || fields.length < 10) continue;
    const [, iface, protocol, instance, , , hostName, address, port, ...txtFields] = fields;
    const fullName = unescapeAvahi(instance);
    const at = fullName.indexOf('@');
    const txt = {};
    for (const entry of txtFields.join(';').match(/"[^"]*"/g) ?? []) {
      const [key, ...value] = entry.slice(1, -1).split('=');
      txt[key] = value.join('=');
    }
    records.push({
      iface, protocol, hostName, address, port: Number(port), txt,
      deviceId: at > 0 ? fullName.slice(0, at) : '',
      name: at > 0 ? fullName.slice(at + 1) : fullName,
    });
  }
  return records;
}

/**
 * The receiver advertised under `name`, reachable on this machine's
 * loopback address. Polls Avahi until it appears or `timeoutMs` passes.
 */
export async function findReceiver(name, { timeoutMs = 15000 } = {}) {
  const end = Date.now() + timeoutMs;
  let seen = [];
  for (;;) {
    const { stdout } = await run('avahi-browse', ['--resolve', '--parsable', '--terminate', '_raop._tcp'], { timeout: 20000 });
    seen = parseRaopRecords(stdout);
    const mine = seen.filter((record) => record.name === name && record.protocol === 'IPv4');
    const record = mine.find((r) => r.address === '127.0.0.1') ?? mine[0];
    if (record) return { ...record, host: '127.0.0.1' };
    if (Date.now() > end) {
      throw new Error(`no _raop._tcp receiver named "${name}" (seen: ${seen.map((r) => r.name).join(', ') || 'none'})`);
    }
    await sleep(250);
  }
}
