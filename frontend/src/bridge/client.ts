import type { EventName, EventPayload, OperationArgs, OperationName, OperationResult } from './contract.gen';
import type { Transport } from './transport';

export type EventCallback<E extends EventName = EventName> = (payload: EventPayload<E>) => void;

/** The error text used when the carrier drops while a call is waiting for its answer. */
export const kLostConnection = 'bridge connection lost';

interface PendingCall {
  resolve(value: any): void;
  reject(error: Error): void;
}

/**
 * Calls backend operations by name and dispatches backend events to subscribers.
 * Every screen goes through one instance; the carrier (WebSocket or Qt WebChannel) is injected.
 */
export class BridgeClient {
  private nextId = 1;
  private open = false;
  private readonly waiting: Array<{ id: number; text: string }> = [];
  private readonly pending = new Map<number, PendingCall>();
  // Keyed by name; each set holds callbacks of that one event's payload type.
  private readonly listeners = new Map<string, Set<(payload: any) => void>>();

  constructor(private readonly transport: Transport) {
    transport.connect({
      onOpen: () => this.handleOpen(),
      onMessage: (text) => this.handleMessage(text),
      onClose: () => this.handleClose(),
    });
  }

  /** Calls an operation of the bridge contract; `tsc` refuses names and arguments it does not list. */
  call<N extends OperationName>(name: N, ...args: OperationArgs<N>): Promise<OperationResult<N>> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, call: name, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      if (this.open) {
        this.transport.send(text);
      } else {
        this.waiting.push({ id, text });
      }
    });
  }

  /** Subscribes to an event of the bridge contract; returns the unsubscribe function. */
  on<E extends EventName>(event: E, cb: EventCallback<E>): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(cb);
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(cb);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  private handleOpen(): void {
    this.open = true;
    const queued = this.waiting.splice(0);
    for (const { text } of queued) this.transport.send(text);
  }

  private handleClose(): void {
    this.open = false;
    // Calls not yet sent stay queued for the next connection; calls already sent will never
    // get their answer from a new connection, so they fail now.
    const queuedIds = new Set(this.waiting.map((entry) => entry.id));
    for (const [id, call] of this.pending) {
      if (queuedIds.has(id)) continue;
      this.pending.delete(id);
      call.reject(new Error(kLostConnection));
    }
  }

  handleMessage(text: string): void {
    let msg: any;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') {
      this.dispatch(msg.event, msg.payload);
      return;
    }
    if (typeof msg.id !== 'number') return;
    const call = this.pending.get(msg.id);
    if (!call) return;
    this.pending.delete(msg.id);
    if (msg.ok === true) {
      call.resolve(msg.result);
    } else {
      call.reject(new Error(typeof msg.error === 'string' ? msg.error : String(msg.error ?? '')));
    }
  }

  private dispatch(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    // A copy, so a callback that unsubscribes (or subscribes) does not disturb this round.
    for (const cb of Array.from(set)) {
      try {
        cb(payload);
      } catch (err) {
        console.error(`event ${event}`, err);
      }
    }
  }
}
