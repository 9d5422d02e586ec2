import type { Transport, TransportHandlers } from './transport';

const kWebChannelScript = 'qrc:///qtwebchannel/qwebchannel.js';

interface QtBridgeObject {
  send(text: string): void;
  message: { connect(cb: (text: string) => void): void };
}

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: new (
      transport: unknown,
      ready: (channel: { objects: { bridge: QtBridgeObject } }) => void,
    ) => unknown;
  }
}

/** True inside the desktop window, where Qt WebEngine provides the channel transport. */
export function isWindowMode(): boolean {
  return typeof window !== 'undefined' && !!(window.qt && window.qt.webChannelTransport);
}

function loadChannelScript(): Promise<void> {
  if (window.QWebChannel) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = kWebChannelScript;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error('load qwebchannel.js'));
    document.head.appendChild(script);
  });
}

/** The in-window bridge: a QWebChannel object `bridge` with `send(text)` and a `message(text)` signal. */
export class WebChannelTransport implements Transport {
  private bridge: QtBridgeObject | null = null;

  connect(handlers: TransportHandlers): void {
    loadChannelScript()
      .then(() => {
        const Channel = window.QWebChannel;
        if (!Channel) throw new Error('QWebChannel missing');
        new Channel(window.qt!.webChannelTransport, (channel) => {
          const bridge = channel.objects.bridge;
          bridge.message.connect((text) => handlers.onMessage(text));
          this.bridge = bridge;
          handlers.onOpen();
        });
      })
      .catch((err) => console.error('bridge: web channel', err));
  }

  send(text: string): void {
    this.bridge?.send(text);
  }
}
