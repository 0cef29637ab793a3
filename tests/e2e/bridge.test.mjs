// The bridge between the real host (browser mode) and the real page in
// Chromium: commands, events, frame channels, and the refusals that keep
// anything but our page out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import WebSocket from 'ws';
import { startHost, launchChromium, channelDeliveryInPage, assertExactDelivery } from './support.mjs';

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  const code = await host?.stop();
  assert.equal(code, 0, 'the host ends with status 0 on SIGTERM');
});

test('a command answers, an event arrives and a channel delivers exact bytes in order, then ends', async () => {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => window.__vistrel !== undefined);
  const result = await page.evaluate(async () => {
    const { invoke, listen, Channel } = window.__vistrel;
    const echoed = await invoke('test_echo', { value: { list: [1, 'two', null], text: 'é<>&' } });

    const events = [];
    const gotEvent = new Promise((resolve) => {
      listen('test-event', (payload) => {
        events.push(payload);
        resolve();
      });
    });
    await invoke('test_emit', { event: 'test-event', payload: { n: 1 } });
    await gotEvent;

    return { echoed, events };
  });
  assert.deepEqual(result.echoed, { list: [1, 'two', null], text: 'é<>&' });
  assert.deepEqual(result.events, [{ n: 1 }]);
  assertExactDelivery(await page.evaluate(channelDeliveryInPage));
  await page.close();
});

// ---- raw WebSocket clients, to present what no page of ours would ----

function open(pathAndQuery, origin) {
  return new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${host.port}${pathAndQuery}`, { origin });
    socket.once('open', () => resolve({ socket, status: 101 }));
    socket.once('unexpected-response', (request, response) => {
      let body = '';
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    socket.once('error', () => {});
  });
}

async function control() {
  const { socket, status } = await open(`/bridge?token=${host.token}`, host.origin);
  assert.equal(status, 101);
  const replies = [];
  const waiters = [];
  socket.on('message', (data) => {
    replies.push(JSON.parse(String(data)));
    waiters.splice(0).forEach((wake) => wake());
  });
  const next = async () => {
    while (replies.length === 0) await new Promise((resolve) => waiters.push(resolve));
    return replies.shift();
  };
  let id = 0;
  return {
    socket,
    next,
    raw: async (text) => {
      socket.send(text);
      return next();
    },
    call: async (cmd, args) => {
      socket.send(JSON.stringify({ id: ++id, cmd, args }));
      return next();
    },
  };
}

test('connections without the token, from another origin or to no endpoint are refused', async () => {
  const cases = [
    { name: 'wrong token', path: `/bridge?token=${'0'.repeat(64)}`, origin: host.origin, body: /wrong or missing token/ },
    { name: 'no token', path: '/bridge', origin: host.origin, body: /wrong or missing token/ },
    { name: 'token prefix', path: `/bridge?token=${host.token.slice(0, 32)}`, origin: host.origin, body: /token/ },
    { name: 'foreign origin', path: `/bridge?token=${host.token}`, origin: 'http://evil.example', body: /origin/ },
    { name: 'other port origin', path: `/bridge?token=${host.token}`, origin: 'http://127.0.0.1:1', body: /origin/ },
    { name: 'no origin', path: `/bridge?token=${host.token}`, origin: undefined, body: /origin/ },
    { name: 'channel without id', path: `/channel?token=${host.token}`, origin: host.origin, body: /id/ },
    { name: 'unknown endpoint', path: `/admin?token=${host.token}`, origin: host.origin, body: /endpoint/ },
    // A browser saves pictures as downloads: only the window's host takes them.
    { name: 'picture in browser mode', path: `/picture?token=${host.token}`, origin: host.origin, body: /endpoint/ },
  ];
  for (const c of cases) {
    const { status, body } = await open(c.path, c.origin);
    assert.equal(status, 403, c.name);
    assert.match(body, c.body, c.name);
  }
  const still = await control();
  assert.deepEqual(await still.call('test_echo', { value: 7 }), { id: 1, ok: true, value: 7 });
  still.socket.close();
});

test('malformed requests and unknown commands get clear errors and the host keeps serving', async () => {
  const client = await control();
  const malformed = [
    ['not json', /Malformed request: not a JSON object/],
    ['[1,2]', /Malformed request: not a JSON object/],
    ['{"cmd":"test_echo"}', /Malformed request: it has no id/],
    ['{"id":5}', /Malformed request: it names no command/],
    ['{"id":6,"cmd":"test_echo","args":[1]}', /Malformed request: its args are not an object/],
  ];
  for (const [text, error] of malformed) {
    const reply = await client.raw(text);
    assert.equal(reply.ok, false, text);
    assert.match(reply.error, error, text);
  }
  assert.deepEqual(await client.call('nope', {}), { id: 1, ok: false, error: 'Unknown command `nope`.' });
  assert.deepEqual(await client.call('test_echo', { value: 'alive' }), { id: 2, ok: true, value: 'alive' });
  client.socket.close();
  assert.equal(host.child.exitCode, null);
});

test('start options are read strictly before the command runs', async () => {
  const client = await control();
  const channel = async () => {
    const id = Math.random().toString(16).slice(2);
    const { socket, status } = await open(`/channel?token=${host.token}&id=${id}`, host.origin);
    assert.equal(status, 101);
    return { ref: { __channel: id }, socket };
  };
  const refused = [
    ['fps 60.5', { name: 'x', audio: true, fps: 60.5 }, /`options`.*`uxplay_start`.*fps/],
    ['fps -1', { name: 'x', audio: true, fps: -1 }, /`options`.*`uxplay_start`.*fps/],
    ['fps too large', { name: 'x', audio: true, fps: 4294967296 }, /`options`.*`uxplay_start`.*fps/],
    ['fps as text', { name: 'x', audio: true, fps: '60' }, /`options`.*`uxplay_start`.*fps/],
    ['audio missing', { name: 'x' }, /`options`.*`uxplay_start`.*missing field `audio`/],
    ['audio as text', { name: 'x', audio: 'true' }, /`options`.*`uxplay_start`.*audio/],
    ['name missing', { audio: true }, /`options`.*`uxplay_start`.*missing field `name`/],
    ['name a number', { name: 5, audio: true }, /`options`.*`uxplay_start`.*name/],
    ['options not an object', 'x', /`options`.*`uxplay_start`/],
  ];
  for (const [label, options, error] of refused) {
    const frames = await channel();
    const reply = await client.call('uxplay_start', { options, frames: frames.ref });
    assert.equal(reply.ok, false, label);
    assert.match(reply.error, error, label);
    frames.socket.close();
  }
  const missingOptions = await client.call('uxplay_start', {});
  assert.match(missingOptions.error, /`options`.*`uxplay_start`/);

  // Accepted shapes reach the command's own checks (the empty name comes first).
  const accepted = [
    { name: '  ', audio: true, fps: null, autoStart: true },
    { name: '  ', audio: false },
    { name: '\u3000', audio: true, fps: 4294967295, extra: [1] },
    { name: '', audio: true, fps: 0 },
  ];
  for (const options of accepted) {
    const frames = await channel();
    const reply = await client.call('uxplay_start', { options, frames: frames.ref });
    assert.equal(reply.error, 'The device name must not be empty.', JSON.stringify(options));
  }
  const noFrames = await client.call('uxplay_start', { options: { name: 'x', audio: true } });
  assert.match(noFrames.error, /`frames`.*`uxplay_start`/);

  const status = await client.call('uxplay_status', {});
  // The UxPlay found here is the system's; Debian 12's (1.62) cannot ask for a code, and the status says so.
  const { codeUnavailable, ...always } = status.value;
  assert.deepEqual(Object.keys(always), ['running', 'available', 'bonjourMissing']);
  if (codeUnavailable !== undefined) assert.match(codeUnavailable, /^The installed UxPlay \(version 1\.\d+\) cannot ask/);
  assert.equal(status.value.running, false);
  client.socket.close();
});

// ---- the stream form of a channel (what the window's frame reader speaks) ----

/** GET on the bridge as a plain request; resolves with the status and the response. */
function getStream(pathAndQuery, origin) {
  return new Promise((resolve, reject) => {
    const headers = origin ? { origin } : {};
    const request = http.get({ host: '127.0.0.1', port: host.port, path: pathAndQuery, headers }, (response) =>
      resolve({ status: response.statusCode, response }),
    );
    request.on('error', reject);
  });
}

/** Every length-prefixed message of a stream response, once it has ended. */
async function readRecords(response) {
  const chunks = [];
  for await (const chunk of response) chunks.push(chunk);
  const all = Buffer.concat(chunks);
  const records = [];
  let at = 0;
  while (at + 4 <= all.length) {
    const size = all.readUInt32BE(at);
    records.push(all.subarray(at + 4, at + 4 + size));
    at += 4 + size;
  }
  return { records, leftover: all.length - at };
}

test('the stream form of a channel delivers length-prefixed messages and is refused like the others', async () => {
  const refusals = [
    { name: 'wrong token', path: `/frames?token=${'0'.repeat(64)}&id=a`, origin: host.origin, body: /token/ },
    { name: 'foreign origin', path: `/frames?token=${host.token}&id=a`, origin: 'http://evil.example', body: /origin/ },
    { name: 'no origin', path: `/frames?token=${host.token}&id=a`, origin: undefined, body: /origin/ },
    { name: 'no id', path: `/frames?token=${host.token}`, origin: host.origin, body: /id/ },
  ];
  for (const c of refusals) {
    const { status, response } = await getStream(c.path, c.origin);
    let body = '';
    for await (const chunk of response) body += chunk;
    assert.equal(status, 403, c.name);
    assert.match(body, c.body, c.name);
  }
  // Each form only as itself: no WebSocket upgrade to it.
  const upgraded = await open(`/frames?token=${host.token}&id=b`, host.origin);
  assert.equal(upgraded.status, 403);
  assert.match(upgraded.body, /endpoint/);

  const id = 'stream-test';
  const { status, response } = await getStream(`/frames?token=${host.token}&id=${id}`, host.origin);
  assert.equal(status, 200);
  const client = await control();
  const sizes = [3, 1_200_000, 0, 70_000];
  const reply = await client.call('test_send', { frames: { __channel: id }, sizes, repeat: 2 });
  assert.equal(reply.ok, true, reply.error);
  const { records, leftover } = await readRecords(response); // ends once the host released it
  assert.equal(leftover, 0);
  assert.deepEqual(records.map((record) => record.length), [...sizes, ...sizes]);
  records.forEach((record, index) => {
    if (record.length >= 5) {
      assert.equal(record.readUInt32BE(0), index);
      assert.equal(record[4], (index * 7 + 4 * 13) & 0xff);
    }
  });
  client.socket.close();
});
