// The control connection: RTSP/1.0 framing over one TCP connection, one
// request at a time: a request made while another waits for its reply is
// sent after that reply (the feedback timer and TEARDOWN may meet). Replies
// carry Content-Length only with a body.
import net from 'node:net';
import { once } from 'node:events';

export const USER_AGENT = 'AirPlay/550.10';

export class RtspConnection {
  constructor(socket) {
    this.socket = socket;
    this.cseq = 0;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    this.queue = Promise.resolve();
    this.queued = 0;
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.deliver();
    });
    socket.on('error', () => {});
    socket.once('close', () => {
      this.waiting?.reject(new Error('the receiver closed the control connection'));
      this.waiting = null;
    });
  }

  static async open(host, port) {
    const socket = net.connect({ host, port });
    socket.setNoDelay(true);
    await once(socket, 'connect');
    return new RtspConnection(socket);
  }

  get localAddress() {
    return this.socket.localAddress;
  }

  get isOpen() {
    return !this.socket.destroyed && this.socket.readyState === 'open';
  }

  /** True while a request waits to be sent or for its reply. */
  get busy() {
    return this.queued > 0;
  }

  /** Sends one request after those before it; resolves with { status, reason, headers, body }. */
  request(method, url, options = {}) {
    this.queued += 1;
    const turn = this.queue.then(() => this.send(method, url, options));
    this.queue = turn.catch(() => {}).finally(() => {
      this.queued -= 1;
    });
    return turn;
  }

  send(method, url, { body, contentType, headers = {} }) {
    if (!this.isOpen) return Promise.reject(new Error('the receiver closed the control connection'));
    this.cseq += 1;
    const lines = [`${method} ${url} RTSP/1.0`, `CSeq: ${this.cseq}`, `User-Agent: ${USER_AGENT}`];
    for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
    if (body) {
      if (contentType) lines.push(`Content-Type: ${contentType}`);
      lines.push(`Content-Length: ${body.length}`);
    } else {
      lines.push('Content-Length: 0');
    }
    const promise = new Promise((resolve, reject) => {
      this.waiting = { resolve, reject };
    });
    this.socket.write(Buffer.concat([Buffer.from(`${lines.join('\r\n')}\r\n\r\n`, 'latin1'), body ?? Buffer.alloc(0)]));
    this.deliver();
    return promise;
  }

  deliver() {
    if (!this.waiting) return;
    const end = this.buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const [statusLine, ...headerLines] = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
    const headers = {};
    for (const line of headerLines) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const length = Number(headers['content-length'] ?? 0);
    if (this.buffer.length < end + 4 + length) return;
    const body = Buffer.from(this.buffer.subarray(end + 4, end + 4 + length));
    this.buffer = this.buffer.subarray(end + 4 + length);
    const match = statusLine.match(/^\S+ (\d{3}) ?(.*)$/);
    const waiting = this.waiting;
    this.waiting = null;
    if (!match) waiting.reject(new Error(`not an RTSP reply: ${statusLine}`));
    else waiting.resolve({ status: Number(match[1]), reason: match[2], headers, body });
  }

  close() {
    this.socket.end();
  }

  /** Drops the connection without a goodbye, as a phone that leaves does. */
  abandon() {
    this.socket.pause();
  }

  destroy() {
    this.socket.destroy();
  }
}
