import type { Transport, TransportHandlers } from './transport';

/** Error text of every call made when the page was opened without any bridge. */
export const kNoBridge = 'bridge unavailable';

/**
 * Stands in when the page was opened without a bridge (no window channel, no token in its address
 * or in the tab's storage): it answers every call with an error at once, so the UI shows its empty
 * states instead of waiting forever.
 */
export class UnavailableTransport implements Transport {
  private handlers: TransportHandlers | null = null;

  connect(handlers: TransportHandlers): void {
    this.handlers = handlers;
    handlers.onOpen();
  }

  send(text: string): void {
    let id: unknown;
    try {
      id = (JSON.parse(text) as { id?: unknown }).id;
    } catch {
      return;
    }
    const answer = JSON.stringify({ id, ok: false, error: kNoBridge });
    queueMicrotask(() => this.handlers?.onMessage(answer));
  }
}
