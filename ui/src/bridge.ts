// The page's side of the host bridge: commands (`invoke`), events
// (`listen`) and frame channels (`Channel`), carried over WebSockets to the
// host on 127.0.0.1. In the window the host injects where to connect; in
// browser mode the address is the page's own and the token is in the URL's
// fragment.

export interface BridgeInfo {
  url: string;
  token: string;
}

declare global {
  interface Window {
    __VISTREL_BRIDGE__?: BridgeInfo;
    __VISTREL_FRAMES__?: FrameReader;
  }
}

/** True when the page runs in the application's own window (not a browser tab). */
export function inWindowShell(): boolean {
  return typeof window !== 'undefined' && window.__VISTREL_BRIDGE__ !== undefined;
}

function bridgeInfo(): BridgeInfo {
  if (window.__VISTREL_BRIDGE__) return window.__VISTREL_BRIDGE__;
  const fragment = new URLSearchParams(location.hash.slice(1));
  return { url: `ws://${location.host}`, token: fragment.get('token') ?? '' };
}

function endpoint(path: string, extra: Record<string, string> = {}): string {
  const info = bridgeInfo();
  const query = new URLSearchParams({ token: info.token, ...extra });
  return `${info.url}${path}?${query}`;
}

/**
 * Where the page fetches a cover the host named by its path on the bridge
 * ("/cover?receiver=1&n=3"): the bridge's own address over HTTP, with the
 * page's token. Null for a path that would lead anywhere else.
 */
export function coverUrl(cover: string, info: BridgeInfo = bridgeInfo()): string | null {
  if (!cover.startsWith('/')) return null;
  let url: URL;
  let origin: string;
  try {
    const bridge = new URL(info.url.replace(/^ws/, 'http'));
    origin = bridge.origin;
    url = new URL(cover, bridge);
  } catch {
    return null;
  }
  // "//elsewhere/x" is a path only in name.
  if (url.origin !== origin) return null;
  url.searchParams.set('token', info.token);
  return url.href;
}

type EventHandler = (payload: unknown) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
}

const LOST = 'The connection to the host was lost.';

class Connection {
  private socket: WebSocket;
  private pending = new Map<number, Pending>();
  private handlers = new Map<string, Set<EventHandler>>();
  private nextId = 1;
  readonly opened: Promise<void>;

  constructor() {
    this.socket = new WebSocket(endpoint('/bridge'));
    this.opened = new Promise((resolve, reject) => {
      this.socket.addEventListener('open', () => resolve(), { once: true });
      this.socket.addEventListener('close', () => reject(LOST), { once: true });
    });
    this.opened.catch(() => undefined);
    this.socket.addEventListener('message', (event) => this.receive(String(event.data)));
    this.socket.addEventListener('close', () => {
      for (const waiting of this.pending.values()) waiting.reject(LOST);
      this.pending.clear();
    });
  }

  async call(command: string, args: Record<string, unknown>): Promise<unknown> {
    await this.opened;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, cmd: command, args }));
    });
  }

  on(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  private receive(text: string) {
    let message: { id?: number; ok?: boolean; value?: unknown; error?: string; event?: string; payload?: unknown };
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message.event === 'string') {
      for (const handler of [...(this.handlers.get(message.event) ?? [])]) handler(message.payload);
      return;
    }
    if (typeof message.id !== 'number') return;
    const waiting = this.pending.get(message.id);
    if (!waiting) return;
    this.pending.delete(message.id);
    if (message.ok) waiting.resolve(message.value ?? null);
    else waiting.reject(message.error ?? 'Unknown error.');
  }
}

let connection: Connection | undefined;
function shared(): Connection {
  return (connection ??= new Connection());
}

/**
 * Invokes a host command with named arguments. Resolves with the command's
 * JSON value; rejects with the host's error text (a string, shown as is).
 * Channels among the arguments (or in arrays among them) are passed by
 * reference, once the host has taken each.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channels = Object.values(args).flatMap((value) => (Array.isArray(value) ? value : [value]));
  await Promise.all(channels.map((value) => (value instanceof Channel ? value.ready : undefined)));
  return (await shared().call(command, args)) as T;
}

/** Listens to a host event; the returned function stops listening. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const connection = shared();
  const stop = connection.on(event, handler as EventHandler);
  await connection.opened.catch(() => undefined);
  return stop;
}

function channelId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * An ordered stream of binary messages from the host. Every message reaches
 * `onmessage` as an ArrayBuffer with exactly the bytes the host sent, in send
 * order; `onend` runs once when the host has released the channel (or the
 * connection is gone), after which no message arrives.
 */
export class Channel {
  readonly id = channelId();
  onmessage: ((message: ArrayBuffer) => void) | null = null;
  onend: (() => void) | null = null;
  readonly ready: Promise<void>;
  private closeTransport: () => void;

  constructor(onmessage?: (message: ArrayBuffer) => void) {
    this.onmessage = onmessage ?? null;
    let opened!: () => void;
    let lost!: (reason: string) => void;
    this.ready = new Promise((resolve, reject) => {
      opened = resolve;
      lost = reject;
    });
    this.ready.catch(() => undefined);
    const deliver = (message: ArrayBuffer) => this.onmessage?.(message);
    const ended = () => {
      lost(LOST); // no effect once opened
      const end = this.onend;
      this.onmessage = null;
      this.onend = null;
      end?.();
    };
    const reader = frameReader();
    if (reader) {
      const info = bridgeInfo();
      const port = Number(new URL(info.url.replace(/^ws/, 'http')).port);
      let handle: { close(): void } | undefined;
      try {
        handle = reader.open(port, info.token, this.id, opened, deliver, ended);
      } catch {
        queueMicrotask(ended); // could not connect: lost, as a WebSocket would report it
      }
      this.closeTransport = () => {
        handle?.close();
        queueMicrotask(ended); // as a WebSocket's close event would
      };
    } else {
      const socket = new WebSocket(endpoint('/channel', { id: this.id }));
      socket.binaryType = 'arraybuffer';
      socket.addEventListener('open', () => opened(), { once: true });
      socket.addEventListener('message', (event) => deliver(event.data as ArrayBuffer));
      socket.addEventListener('close', ended);
      this.closeTransport = () => socket.close();
    }
  }

  /** Lets the page drop the channel early; the host's sends then fail. */
  close() {
    this.closeTransport();
  }

  toJSON() {
    return { __channel: this.id };
  }
}

/**
 * The window's frame reader, when the web process has it: it reads a
 * channel's messages from the host directly, past the WebSocket path. It
 * calls `onopen` once the host has taken the channel, `onmessage` with each
 * message, and `onend` once after the last (or when the host refused).
 */
export interface FrameReader {
  open(
    port: number,
    token: string,
    id: string,
    onopen: () => void,
    onmessage: (message: ArrayBuffer) => void,
    onend: () => void,
  ): { close(): void };
}

function frameReader(): FrameReader | undefined {
  return inWindowShell() ? window.__VISTREL_FRAMES__ : undefined;
}

/** Where the host saved a picture. */
export interface SavedPicture {
  file: string;
  folder: string;
}

/**
 * Hands a PNG to the host, which saves it in the user's Pictures folder
 * (window mode only), with the phone's name in the file's name when one is
 * given. Resolves with where it went; rejects with the host's sentence
 * saying why it did not.
 */
export function savePictureInWindow(png: Blob, phoneName?: string): Promise<SavedPicture> {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(endpoint('/picture', phoneName === undefined ? {} : { name: phoneName }));
    socket.binaryType = 'arraybuffer';
    let answered = false;
    socket.addEventListener('open', () => {
      void png.arrayBuffer().then((bytes) => socket.send(bytes));
    });
    socket.addEventListener('message', (event) => {
      answered = true;
      try {
        const answer = JSON.parse(String(event.data)) as Partial<SavedPicture> & { error?: string };
        if (typeof answer.file === 'string') resolve({ file: answer.file, folder: String(answer.folder ?? '') });
        else reject(typeof answer.error === 'string' ? answer.error : 'Could not save the picture.');
      } catch {
        reject('Could not save the picture.');
      }
      socket.close();
    });
    socket.addEventListener('close', () => {
      if (!answered) reject('Could not save the picture: ' + LOST.charAt(0).toLowerCase() + LOST.slice(1));
    });
  });
}

/** Switches the application window's full screen (window mode only). */
export function setWindowFullscreen(on: boolean): Promise<void> {
  return invoke('set_fullscreen', { fullscreen: on });
}

declare global {
  interface Window {
    __vistrel?: { invoke: typeof invoke; listen: typeof listen; Channel: typeof Channel };
  }
}

// The same three operations for scripted checks of a running page (the
// end-to-end tests and benchmarks drive the real host through them).
if (typeof window !== 'undefined') window.__vistrel = { invoke, listen, Channel };
