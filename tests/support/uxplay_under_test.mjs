// A private UxPlay run as the application runs it, for the tests and the
// benchmark that send it hostile requests: started on free ports with its
// video and sound handed over as RTP on TCP (to ports that drop them),
// a password through its own UXPLAYRC; asked whether it still answers, and
// whether a normal phone can still mirror through it. Every UxPlay started
// here is killed when the process exits.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import dgram from 'node:dgram';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { MirrorSender } from './airplay_sender/sender.mjs';
import { USER_AGENT } from './airplay_sender/rtsp.mjs';
import { makeH264, readAccessUnits } from './airplay_sender/media.mjs';

/**
 * Sends `bytes` as one request on the sender's control connection and
 * answers its reply, { timeout } or { closed }. It goes through the
 * connection's own reply reader, so normal requests can follow it.
 */
export function rawRequest(rtsp, bytes, timeoutMs = 500) {
  return new Promise((resolve) => {
    if (!rtsp.isOpen) {
      resolve({ closed: true });
      return;
    }
    const timer = setTimeout(() => {
      rtsp.waiting = null;
      resolve({ timeout: true });
    }, timeoutMs);
    rtsp.waiting = {
      resolve: (reply) => { clearTimeout(timer); resolve(reply); },
      reject: () => { clearTimeout(timer); resolve({ closed: true }); },
    };
    rtsp.socket.write(bytes);
    rtsp.deliver();
  });
}

async function portsFree(base) {
  for (let p = base; p < base + 3; p++) {
    const tcp = net.createServer();
    const okTcp = await new Promise((resolve) => { tcp.once('error', () => resolve(false)); tcp.listen(p, () => resolve(true)); });
    if (okTcp) await new Promise((resolve) => tcp.close(resolve));
    const udp = dgram.createSocket('udp4');
    const okUdp = await new Promise((resolve) => { udp.once('error', () => resolve(false)); udp.bind(p, () => resolve(true)); });
    if (okUdp) udp.close();
    if (!okTcp || !okUdp) return false;
  }
  return true;
}

async function freeBase() {
  for (;;) {
    const base = 20000 + 3 * crypto.randomInt(10000);
    if (await portsFree(base)) return base;
  }
}

/** CPU seconds process `pid` has used (user and system), or 0 once it is gone. */
export function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0;
  }
}

/** Process `pid` and its descendants (UxPlay may run under a wrapper, such as gdb). */
function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [child, parent] of parents) {
      if (tree.has(parent) && !tree.has(child)) {
        tree.add(child);
        grew = true;
      }
    }
  }
  return tree;
}

/** The TCP ports process `pid` (or one under it) listens on. */
function listeningPorts(pid) {
  const tree = processTree(pid);
  const out = execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' });
  return [...new Set(out.split('\n')
    .filter((line) => [...line.matchAll(/pid=(\d+),/g)].some(([, p]) => tree.has(Number(p))))
    .map((line) => Number(line.trim().split(/\s+/)[3].split(':').pop())))];
}

/** A status line from UxPlay's control port within `timeoutMs`: any status counts as answering. */
export async function answers(port, timeoutMs = 3000) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    let data = '';
    const done = (ok) => { clearTimeout(timer); socket.destroy(); resolve(ok); };
    const timer = setTimeout(() => done(false), timeoutMs);
    socket.on('error', () => done(false));
    socket.on('connect', () => socket.write(`GET /info RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: ${USER_AGENT}\r\nContent-Length: 0\r\n\r\n`));
    socket.on('data', (chunk) => { data += chunk.toString('latin1'); if (/^RTSP\/1\.0 \d{3}/.test(data)) done(true); });
  });
}

// The UxPlay processes this run started: none may outlive it.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

/**
 * A TCP port that takes and drops whatever is sent to it, as the app's relay
 * takes UxPlay's video and sound (with a fakesink instead, UxPlay 1.73.6
 * fails to restart its video pipeline after a TEARDOWN: g_error, SIGTRAP).
 */
async function drain() {
  const counted = { port: 0, bytes: 0 };
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.on('data', (chunk) => { counted.bytes += chunk.length; });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  server.unref();
  counted.port = server.address().port;
  return counted;
}

/**
 * Starts UxPlay as the app does (its video and sound handed over as RTP on
 * TCP, here to a port that drops them); `password` through a private UXPLAYRC.
 */
export async function startUxplay({ binary, password, name = `FuzzTarget-${process.pid}` }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'vistrel-fuzz-'));
  const sink = (port) => `rtpstreampay ! tcpclientsink host=127.0.0.1 port=${port} sync=false`;
  const [video, sound] = [await drain(), await drain()];
  const rc = path.join(dir, 'uxplayrc');
  writeFileSync(rc, password ? `pw ${password}\n` : '');
  let lastLog = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freeBase();
    // Line-buffered, so that the last lines before a crash are not lost in a pipe buffer.
    const child = spawn('stdbuf', ['-oL', '-eL', binary,
      '-n', name, '-nh', '-p', String(port),
      '-vrtp', `config-interval=-1 mtu=60000 ! ${sink(video.port)}`,
      '-artp', `pt=96 ! ${sink(sound.port)}`,
    ], { env: { ...process.env, UXPLAYRC: rc }, stdio: ['ignore', 'pipe', 'pipe'] });
    // videoBytes(): what UxPlay has handed on of the pictures so far.
    const uxplay = { child, port: null, dir, log: [], exit: null, videoBytes: () => video.bytes };
    running.add(child);
    child.once('exit', () => running.delete(child));
    const keep = (chunk) => {
      uxplay.log.push(...chunk.toString('utf8').split('\n').filter(Boolean));
      if (uxplay.log.length > 200) uxplay.log.splice(0, uxplay.log.length - 200);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    uxplay.exited = new Promise((resolve) => child.once('exit', (code, signal) => { uxplay.exit = { code, signal }; resolve(uxplay.exit); }));
    // Of its TCP ports UxPlay takes the control port as it likes (n+1 here): ask.
    for (let i = 0; i < 100 && !uxplay.exit; i++) {
      uxplay.port = listeningPorts(child.pid)[0];
      if (uxplay.port && await answers(uxplay.port, 500)) return uxplay;
      await sleep(100);
    }
    if (!uxplay.exit) child.kill('SIGKILL');
    await uxplay.exited;
    lastLog = [...uxplay.log.slice(-4), JSON.stringify(uxplay.exit)];
  }
  rmSync(dir, { recursive: true, force: true });
  throw new Error(`UxPlay (${binary}) did not start: ${lastLog.join(" | ")}`);
}

export async function stopUxplay(uxplay) {
  if (!uxplay.exit) {
    uxplay.child.kill('SIGTERM');
    await Promise.race([uxplay.exited, sleep(3000)]);
    if (!uxplay.exit) {
      uxplay.child.kill('SIGKILL');
      await uxplay.exited;
    }
  }
  rmSync(uxplay.dir, { recursive: true, force: true });
}

// Real pictures for a normal phone: made-up slices send GStreamer's
// rtph264pay in UxPlay into a loop that keeps a core busy.
let media = null;

/**
 * Whether a normal phone can still mirror: a session up to two pictures,
 * and its end; answers 'served', 'locked' (the password takes no more
 * answers after wrong ones, as it should) or why not. While UxPlay still
 * holds the case's connection (409, one client at a time) or restarts its
 * server after a dropped stream (the connection closed or refused), the
 * phone tries again, for up to 8 s.
 */
export async function servesPhone(uxplay, password) {
  const { port } = uxplay;
  for (const until = performance.now() + 8000; ;) {
    let phone = null;
    const attempt = (async () => {
      phone = await MirrorSender.connect({ port, hashWithoutPairing: false, password });
      await phone.pair();
      await phone.fairplaySetup();
      await phone.setupSession();
      await phone.setupMirror({ width: 320, height: 240 });
      await phone.record();
      const before = uxplay.videoBytes();
      media ??= readAccessUnits(makeH264({ width: 320, height: 240, frames: 30, keyInterval: 10 }));
      for (const unit of media.slice(0, 2)) await phone.sendAccessUnit(unit);
      // The pictures must come out of UxPlay (decrypted and handed on), which
      // also keeps the TEARDOWN from coming right after the first ones: that is
      // itself a fault (the video pipeline fails to start, fixed by our patch).
      for (let i = 0; i < 30 && uxplay.videoBytes() === before; i++) await sleep(100);
      if (uxplay.videoBytes() === before) return 'no picture handed on in 3 s';
      await sleep(100);
      await phone.teardown();
      return 'served';
    })().catch((error) => (error.status === 401 && password ? 'locked' : error.message));
    const outcome = await Promise.race([attempt, sleep(5000).then(() => 'no answer in 5 s')]);
    phone?.close();
    if (outcome === 'served' || outcome === 'locked' || performance.now() > until) return outcome;
    await sleep(200);
  }
}
