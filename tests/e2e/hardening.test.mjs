// Hostile and careless clients against the real host in browser mode: frame
// channels that end in the middle of a write, deeply nested JSON, descriptor
// exhaustion, endless keep-alive, a command client that never reads, and
// other processes on the video port. Each group runs its own host, so one
// fault never hides the next. Loads are bounded in count and time and stay
// on 127.0.0.1.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync, chmodSync, mkdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import WebSocket from 'ws';
import { binary, startHost, serveHost, scratchDir, standInUxplayDir, bonjourProbe, waitFor } from './support.mjs';

// Generous ceilings that only a fault crosses: the host idles at a few tens of MB.
const rssCeilingMb = 400;

// ---- the host as a process ----

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

/** User plus system CPU time of a process, in clock ticks. */
function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // After the command name (which may hold spaces): state is field 3, utime 14, stime 15.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function rssMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/^VmRSS:\s+(\d+) kB$/m)[1]) / 1024;
}

/** Samples the host's resident size until stopped; `peak()` is the largest seen. */
function watchRss(host) {
  let peak = 0;
  const sample = () => {
    try {
      peak = Math.max(peak, rssMb(host.child.pid));
    } catch {
      // gone: the liveness checks report that
    }
  };
  sample();
  const timer = setInterval(sample, 50);
  return {
    peak: () => (sample(), peak),
    stop: () => clearInterval(timer),
  };
}

function assertAlive(host, what) {
  const { exitCode, signalCode } = host.child;
  assert.ok(exitCode === null && signalCode === null, `${what}: the host ended (${signalCode ?? `status ${exitCode}`})`);
}

/** The host is running and a fresh command connection still gets answers. */
async function assertServing(host, what) {
  await sleep(300); // a crash takes a moment to show
  assertAlive(host, what);
  const client = await bridge(host);
  try {
    assert.deepEqual(await client.call('test_echo', { value: what }), { id: 1, ok: true, value: what }, what);
  } finally {
    client.socket.terminate();
  }
}

/** `vistrel --serve --test-commands` with at most `limit` open descriptors. */
async function startHostWithDescriptorLimit(limit) {
  const home = scratchDir('vistrel-home-');
  mkdirSync(path.join(home, 'data'), { recursive: true });
  return serveHost('bash', ['-c', `ulimit -n ${limit}; exec "$0" "$@"`, binary, '--serve', '--test-commands'], {
    env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data') },
  });
}

// ---- clients ----

/** A command connection: `call` answers the reply to its request, `events(name)` the payloads so far. */
async function bridge(host) {
  const socket = new WebSocket(`ws://127.0.0.1:${host.port}/bridge?token=${host.token}`, { origin: host.origin });
  socket.on('error', () => {});
  await once(socket, 'open');
  const replies = [];
  const events = [];
  socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    if ('event' in message) events.push(message);
    else replies.push(message);
  });
  const reply = (id, what, ms) =>
    waitFor(() => {
      const index = replies.findIndex((message) => message.id === id);
      if (index >= 0) return replies.splice(index, 1)[0];
      if (socket.readyState !== WebSocket.OPEN) {
        const { exitCode, signalCode } = host.child;
        const state = exitCode === null && signalCode === null ? 'running' : `ended: ${signalCode ?? `status ${exitCode}`}`;
        throw new Error(`the command connection closed before ${what} (host ${state})`);
      }
      return null;
    }, what, ms);
  let lastId = 0;
  return {
    socket,
    events: (name) => events.filter((message) => message.event === name).map((message) => message.payload),
    /** Sends `text` as it is and waits for the reply with `id`. */
    send(text, id, ms = 10000) {
      socket.send(text);
      return reply(id, `the reply to ${text.slice(0, 40)}…`, ms);
    },
    call(cmd, args, ms) {
      const id = ++lastId;
      return this.send(JSON.stringify({ id, cmd, args }), id, ms);
    },
  };
}

/** A WebSocket frame channel; `messages` fills as it delivers, `ended` once the host ended it. */
async function openChannel(host, id) {
  const socket = new WebSocket(`ws://127.0.0.1:${host.port}/channel?token=${host.token}&id=${id}`, { origin: host.origin });
  socket.on('error', () => {});
  const channel = { socket, ref: { __channel: id }, messages: [], ended: false };
  socket.on('message', (data) => channel.messages.push(data));
  socket.on('close', () => (channel.ended = true));
  await once(socket, 'open');
  return channel;
}

/** A raw TCP connection; resolves once connected or failed (then already closed). */
function connect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.once('connect', () => resolve(socket));
    socket.once('close', () => resolve(socket));
  });
}

/** Reads up to the end of an HTTP response head; the rest stays unread. */
async function readHead(socket) {
  let head = '';
  while (!head.includes('\r\n\r\n')) {
    const [chunk] = await once(socket, 'data');
    head += chunk.toString('latin1');
  }
  socket.pause();
  return head;
}

/** The stream form of a channel, read only up to its response head. */
async function openUnreadStreamChannel(host, id) {
  const socket = await connect(host.port);
  socket.write(
    `GET /frames?token=${host.token}&id=${id} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nOrigin: ${host.origin}\r\n\r\n`,
  );
  assert.match(await readHead(socket), /^HTTP\/1\.1 200 /);
  return socket;
}

/** A WebSocket channel whose socket is not read after the handshake. */
async function openUnreadWebSocketChannel(host, id) {
  const channel = await openChannel(host, id);
  channel.socket._socket.pause();
  return channel.socket;
}

/** Resolves on 'drain', on 'close' or after `ms`, whichever comes first. */
function drained(socket, ms) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      socket.off('drain', done);
      socket.off('close', done);
      resolve();
    };
    const timer = setTimeout(done, Math.max(ms, 0));
    socket.once('drain', done);
    socket.once('close', done);
  });
}

/** Resolves true once `socket` has closed, false after `ms`. */
function closedWithin(socket, ms) {
  if (socket.destroyed) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    socket.once('close', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/** A masked client text frame (RFC 6455) carrying `text`. */
function maskedTextFrame(text) {
  const payload = Buffer.from(text);
  const mask = randomBytes(4);
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header.writeUInt16BE(payload.length, 2);
    header[1] = 0x80 | 126;
  } else {
    header = Buffer.alloc(10);
    header.writeBigUInt64BE(BigInt(payload.length), 2);
    header[1] = 0x80 | 127;
  }
  header[0] = 0x81;
  for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
  return Buffer.concat([header, mask, payload]);
}

/** One RFC 4571 record: 2-byte length, then an RTP packet (payload type 96) around `payload`. */
function rtpRecord({ payload, seq = 0, timestamp = 90000, marker = false }) {
  const record = Buffer.alloc(2 + 12 + payload.length);
  record.writeUInt16BE(12 + payload.length, 0);
  record[2] = 0x80;
  record[3] = (marker ? 0x80 : 0) | 96;
  record.writeUInt16BE(seq & 0xffff, 4);
  record.writeUInt32BE(timestamp, 6);
  record.writeUInt32BE(0x5eed, 10);
  payload.copy(record, 14);
  return record;
}

// ---- 1. channels ending mid-write ----

describe('a frame channel whose reader goes while a message is being written', () => {
  // 8 MB is more than the loopback buffers hold, so the write is still under way.
  const big = 8 * 1024 * 1024;
  const endings = [
    {
      name: 'the stream reader sends a byte',
      open: openUnreadStreamChannel,
      end: (socket) => socket.write(Buffer.from([0])),
      drop: (socket) => socket.destroy(),
    },
    {
      name: 'the stream reader shuts down its sending side',
      open: openUnreadStreamChannel,
      end: (socket) => socket.end(),
      drop: (socket) => socket.destroy(),
    },
    {
      name: 'the WebSocket reader shuts down its sending side, then closes',
      open: openUnreadWebSocketChannel,
      end: (socket) => socket._socket.end(),
      drop: (socket) => socket.terminate(),
    },
  ];
  for (const ending of endings) {
    it(`leaves the host serving when ${ending.name}, five times over`, { timeout: 120000 }, async () => {
      const host = await startHost();
      try {
        const control = await bridge(host);
        for (let round = 1; round <= 5; round++) {
          const id = `mid-write-${round}`;
          const reader = await ending.open(host, id);
          const reply = await control.call('test_send', { frames: { __channel: id }, sizes: [big] });
          assert.equal(reply.ok, true, reply.error);
          await sleep(300); // the buffers are full by now and the write waits on the reader
          ending.end(reader);
          await sleep(300);
          ending.drop(reader);
          await assertServing(host, `${ending.name}, round ${round}`);
        }
        control.socket.terminate();
      } finally {
        await host.stop();
      }
    });
  }
});

// ---- 2. nesting ----

describe('deeply nested JSON on the command connection', () => {
  const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
  const refusal = { id: null, ok: false, error: 'Malformed request: nested too deeply.' };
  const requests = [
    ['140,000 levels as the id', `{"id":${nested(140000)}}`],
    ['140,000 levels in the args', `{"id":1,"cmd":"test_echo","args":{"value":${nested(140000)}}}`],
  ];
  for (const [name, text] of requests) {
    it(`refuses ${name} and serves on`, { timeout: 60000 }, async () => {
      const host = await startHost();
      try {
        const client = await bridge(host);
        assert.deepEqual(await client.send(text, null), refusal);
        assert.deepEqual(await client.call('test_echo', { value: 'next' }), { id: 1, ok: true, value: 'next' });
        client.socket.terminate();
        await assertServing(host, name);
      } finally {
        await host.stop();
      }
    });
  }

  it('still takes a value 60 levels deep (62 with the request and its args)', async () => {
    const host = await startHost();
    try {
      const client = await bridge(host);
      let value = ['bottom'];
      for (let depth = 1; depth < 60; depth++) value = [value];
      assert.deepEqual(await client.call('test_echo', { value }), { id: 1, ok: true, value });
      client.socket.terminate();
    } finally {
      await host.stop();
    }
  });
});

// ---- 3. descriptors ----

describe('a host short of descriptors, with 400 idle connections held', () => {
  let host;
  const held = [];
  let closedByHost = 0;

  before(async () => {
    host = await startHostWithDescriptorLimit(256);
    for (let i = 0; i < 400; i++) {
      const socket = await connect(host.port);
      socket.once('close', () => (closedByHost += 1));
      held.push(socket);
    }
  });

  after(async () => {
    for (const socket of held) socket.destroy();
    await host?.stop();
  });

  it('does not spin on accept', async () => {
    await sleep(500);
    const ticks = cpuTicks(host.child.pid);
    const started = Date.now();
    await sleep(3000);
    const cpu = (cpuTicks(host.child.pid) - ticks) / ticksPerSecond;
    const wall = (Date.now() - started) / 1000;
    assert.ok(cpu < 0.3 * wall, `the host used ${cpu.toFixed(2)} s of CPU in ${wall.toFixed(2)} s`);
    assertAlive(host, 'while the connections are held');
  });

  it('drops connections that send no request, and then serves the page again', { timeout: 60000 }, async () => {
    await sleep(12000 - 3500);
    const status = await new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port: host.port, path: '/', agent: false, timeout: 8000 }, (response) => {
        response.resume();
        resolve(response.statusCode);
      });
      request.on('timeout', () => request.destroy());
      request.on('error', () => resolve('no answer'));
    });
    assert.equal(status, 200, `a fresh GET / after 12 s (${closedByHost} of 400 idle connections closed by the host)`);
    assert.ok(closedByHost > 0, 'the host closed none of the idle connections');
    assertAlive(host, 'after the idle connections');
  });
});

// ---- 4. keep-alive ----

describe('HTTP keep-alive', () => {
  it('ends a connection after at most 100 requests', { timeout: 60000 }, async () => {
    const host = await startHost();
    const socket = await connect(host.port);
    try {
      let buffered = Buffer.alloc(0);
      let ended = false;
      let wake = () => {};
      socket.on('data', (chunk) => {
        buffered = Buffer.concat([buffered, chunk]);
        wake();
      });
      socket.on('close', () => {
        ended = true;
        wake();
      });
      // One whole response (head plus Content-Length bytes), or null once the host ended the connection.
      const nextResponse = async () => {
        for (;;) {
          const headEnd = buffered.indexOf('\r\n\r\n');
          if (headEnd >= 0) {
            const head = buffered.subarray(0, headEnd).toString('latin1');
            const length = Number(head.match(/^content-length:\s*(\d+)$/im)?.[1] ?? 0);
            if (buffered.length >= headEnd + 4 + length) {
              buffered = buffered.subarray(headEnd + 4 + length);
              return head;
            }
          }
          if (ended) return null;
          await new Promise((resolve) => (wake = resolve));
        }
      };
      let answered = 0;
      // Well past the limit: a host that never ends the connection shows it.
      while (answered < 150) {
        if (!ended) socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\n\r\n`);
        const head = await nextResponse();
        if (head === null) break;
        assert.match(head, /^HTTP\/1\.1 200 /);
        answered += 1;
        if (/^connection:\s*close$/im.test(head)) break;
      }
      const closed = await closedWithin(socket, 5000);
      assert.ok(closed && answered <= 100, `${answered} requests answered, connection ${closed ? 'ended' : 'still open'}`);
      assert.ok(answered >= 1);
      assertAlive(host, 'after the keep-alive connection');
    } finally {
      socket.destroy();
      await host.stop();
    }
  });
});

// ---- 5. a command client that never reads ----

describe('a command client with the token that never reads its replies', () => {
  it('is dropped before its replies pile up, and the host serves on', { timeout: 180000 }, async () => {
    const host = await startHost();
    const socket = await connect(host.port);
    const rss = watchRss(host);
    try {
      socket.write(
        `GET /bridge?token=${host.token} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nOrigin: ${host.origin}\r\n` +
          `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n` +
          'Sec-WebSocket-Version: 13\r\n\r\n',
      );
      assert.match(await readHead(socket), /^HTTP\/1\.1 101 /);

      // Each request just fits the message limit (1 MiB); its error reply repeats the name.
      const name = 'x'.repeat(1024 * 1024 - 64);
      const frame = maskedTextFrame(JSON.stringify({ id: 1, cmd: name, args: {} }));
      const deadline = Date.now() + 90000;
      let sent = 0;
      // Stops early once the fault shows, so a faulty host is not pushed further.
      while (sent < 1000 && !socket.destroyed && Date.now() < deadline && rss.peak() < rssCeilingMb) {
        if (!socket.write(frame)) await drained(socket, deadline - Date.now());
        sent += 1;
      }
      await sleep(2000);
      const peak = rss.peak();
      assert.ok(peak < rssCeilingMb, `the host grew to ${peak.toFixed(0)} MB after ${sent} requests`);

      // Reading now drains what was held back; a dropped connection then ends.
      socket.on('data', () => {});
      socket.resume();
      assert.ok(await closedWithin(socket, 20000), `the host kept the connection open after ${sent} requests`);
      await assertServing(host, 'after the client that never read');
    } finally {
      rss.stop();
      socket.destroy();
      await host.stop();
    }
  });
});

// ---- 6. the video port ----

describe('connections to the video port from other processes', () => {
  let host;
  let client;
  let receiver; // { channel, port }
  let streamFile;
  const foreign = [];

  // The stand-in behind a switch, so that one host can run it silent first
  // and streaming later (it takes its settings from the host's environment).
  function switchableStandIn() {
    const inner = standInUxplayDir();
    const dir = scratchDir('vistrel-switch-');
    streamFile = path.join(dir, 'stream');
    const program = path.join(dir, 'uxplay');
    writeFileSync(
      program,
      `#!/bin/bash\nif [ -s '${streamFile}' ]; then export STANDIN_UXPLAY_STREAM=$(cat '${streamFile}'); fi\nexec '${inner.program}' "$@"\n`,
    );
    chmodSync(program, 0o755);
    return program;
  }

  let started = 0;
  async function startReceiver() {
    const channel = await openChannel(host, `video-${++started}`);
    const logged = client.events('uxplay-log').length;
    const reply = await client.call('uxplay_start', { options: { name: 'Vistrel', audio: false }, frames: channel.ref });
    assert.equal(reply.ok, true, reply.error);
    const port = await waitFor(
      () => client.events('uxplay-log').slice(logged).map((line) => /^\$ .* port=(\d+)/.exec(line)?.[1]).find(Boolean),
      'the command line with the video port',
    );
    return { channel, port: Number(port) };
  }

  before(async () => {
    host = await startHost({
      env: { VISTREL_UXPLAY: switchableStandIn() },
      args: ['--bonjour-probe', bonjourProbe(true)],
    });
    client = await bridge(host);
    receiver = await startReceiver();
  });

  after(async () => {
    for (const socket of foreign) socket.destroy();
    client?.socket.terminate();
    await host?.stop();
  });

  const videoCloses = () => client.events('video-close').length;

  it('a single key frame from another process reaches neither the page nor the video state', async () => {
    const closes = videoCloses();
    const socket = await connect(receiver.port);
    foreign.push(socket);
    socket.write(rtpRecord({ marker: true, payload: Buffer.from([0x65, 0x88, 0x84, 0x00, 0x33, 0xff, 0x12, 0x34]) }));
    await sleep(500);
    socket.end();
    await closedWithin(socket, 2000);
    socket.destroy();
    await sleep(1000);
    assert.deepEqual(
      { frameMessages: receiver.channel.messages.length, videoCloses: videoCloses() - closes },
      { frameMessages: 0, videoCloses: 0 },
    );
    assertAlive(host, 'after the foreign packet');
  });

  it('1,000 connections opened and closed raise no "video-close"', { timeout: 120000 }, async () => {
    const closes = videoCloses();
    const frames = receiver.channel.messages.length;
    for (let batch = 0; batch < 50; batch++) {
      const sockets = await Promise.all(Array.from({ length: 20 }, () => connect(receiver.port)));
      for (const socket of sockets) socket.destroy();
    }
    await sleep(1500);
    assert.deepEqual(
      { frameMessages: receiver.channel.messages.length - frames, videoCloses: videoCloses() - closes },
      { frameMessages: 0, videoCloses: 0 },
    );
    assertAlive(host, 'after 1,000 connections');
  });

  it('120 unfinished large units do not grow the host', { timeout: 120000 }, async () => {
    // 4 MB each: 120 of them would hold 480 MB, far under the 16 MB unit cap.
    const perConnection = 4 * 1024 * 1024;
    const body = Buffer.alloc(60000, 0x11);
    const rss = watchRss(host);
    const deadline = Date.now() + 20000;
    const sockets = [];
    try {
      await Promise.all(
        Array.from({ length: 120 }, async () => {
          const socket = await connect(receiver.port);
          sockets.push(socket);
          // FU-A (type 28) start of an IDR slice, then continuations, never the end.
          let seq = 0;
          let sent = 0;
          while (sent < perConnection && !socket.destroyed && Date.now() < deadline) {
            const fuHeader = seq === 0 ? 0x85 : 0x05;
            const record = rtpRecord({ seq, payload: Buffer.concat([Buffer.from([0x7c, fuHeader]), body]) });
            seq += 1;
            sent += record.length;
            if (!socket.write(record)) await drained(socket, deadline - Date.now());
          }
        }),
      );
      await sleep(1000);
      const peak = rss.peak();
      assert.ok(peak < rssCeilingMb, `the host grew to ${peak.toFixed(0)} MB`);
    } finally {
      rss.stop();
      for (const socket of sockets) socket.destroy();
    }
    assertAlive(host, 'after the unfinished units');
  });

  it('a foreign connection held open does not keep the channel from ending on Stop', async () => {
    const socket = await connect(receiver.port);
    foreign.push(socket);
    await sleep(300);
    const reply = await client.call('uxplay_stop', {});
    assert.equal(reply.ok, true, reply.error);
    try {
      await waitFor(() => receiver.channel.ended, 'the channel to end after Stop', 5000);
    } finally {
      socket.destroy();
    }
  });

  it("UxPlay's own stream still reaches the channel", { timeout: 60000 }, async () => {
    writeFileSync(streamFile, '30');
    receiver = await startReceiver();
    const { messages } = receiver.channel;
    await waitFor(() => messages.length >= 30, "the stream's 30 frames", 30000);
    assert.equal(messages[0][0], 0x01, 'the first frame is a key frame');
    assert.equal((await client.call('uxplay_stop', {})).ok, true);
    await waitFor(() => receiver.channel.ended, 'the channel to end after Stop', 5000);
    assertAlive(host, 'after the stream');
  });
});
