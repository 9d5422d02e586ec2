import { BridgeClient, type EventCallback } from './client';
import type { EventName, OperationArgs, OperationName, OperationResult } from './contract.gen';
import type { Transport } from './transport';
import { sessionStorageOrNull, takePageToken } from './pageToken';
import { UnavailableTransport } from './unavailableTransport';
import { WebChannelTransport, isWindowMode } from './webChannelTransport';
import { WebSocketTransport, bridgeUrl } from './websocketTransport';

export { isWindowMode } from './webChannelTransport';
export type * from './contract.gen';

function chooseTransport(): Transport {
  if (isWindowMode()) return new WebChannelTransport();
  const { protocol } = window.location;
  if (protocol !== 'http:' && protocol !== 'https:') return new UnavailableTransport();
  // Without the token the bridge refuses every connection: answer at once instead of retrying.
  const token = takePageToken(window.location, sessionStorageOrNull(), window.history);
  if (!token) return new UnavailableTransport();
  return new WebSocketTransport(bridgeUrl(window.location, token));
}

let client: BridgeClient | null = null;

function bridge(): BridgeClient {
  if (!client) client = new BridgeClient(chooseTransport());
  return client;
}

/** Calls a bound backend operation; rejects with an Error whose message is the backend's text. */
export function call<N extends OperationName>(name: N, ...args: OperationArgs<N>): Promise<OperationResult<N>> {
  return bridge().call(name, ...args);
}

/** Subscribes to a backend event; returns the unsubscribe function. */
export function on<E extends EventName>(event: E, cb: EventCallback<E>): () => void {
  return bridge().on(event, cb);
}

/**
 * The two operations every consumer needs, for code that takes the bridge as a parameter. Both
 * are typed by the bridge contract (contract.gen.ts, generated from app/bridge/contract.json).
 */
export interface Bridge {
  call<N extends OperationName>(name: N, ...args: OperationArgs<N>): Promise<OperationResult<N>>;
  on<E extends EventName>(event: E, cb: EventCallback<E>): () => void;
}

export const appBridge: Bridge = { call, on };
