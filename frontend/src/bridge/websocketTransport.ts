import type { Transport, TransportHandlers } from './transport';

const kFirstRetryMs = 100;
const kMaxRetryMs = 2000;

/** The loopback WebSocket bridge of browser mode; reconnects with backoff when it drops. */
export class WebSocketTransport implements Transport {
  private socket: WebSocket | null = null;
  private retryMs = kFirstRetryMs;

  constructor(private readonly url: string) {}

  connect(handlers: TransportHandlers): void {
    this.dial(handlers);
  }

  send(text: string): void {
    this.socket?.send(text);
  }

  private dial(handlers: TransportHandlers): void {
    let opened = false;
    let socket: WebSocket;
    try {
      socket = new WebSocket(this.url);
    } catch {
      this.retry(handlers);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      opened = true;
      this.retryMs = kFirstRetryMs;
      handlers.onOpen();
    };
    socket.onmessage = (ev) => {
      if (typeof ev.data === 'string') handlers.onMessage(ev.data);
    };
    socket.onclose = () => {
      if (this.socket === socket) this.socket = null;
      if (opened) handlers.onClose();
      this.retry(handlers);
    };
  }

  private retry(handlers: TransportHandlers): void {
    const delay = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, kMaxRetryMs);
    setTimeout(() => this.dial(handlers), delay);
  }
}

/**
 * The bridge address for a page served at http://127.0.0.1:<port>/: the bridge that served the
 * page, with the token in the query, the only place the bridge accepts it from.
 */
export function bridgeUrl(location: { protocol: string; host: string }, token: string): string {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/bridge?token=${encodeURIComponent(token)}`;
}
