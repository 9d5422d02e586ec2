import { BridgeClient } from './client';
import type { Transport } from './transport';
import { UnavailableTransport } from './unavailableTransport';
import { WebChannelTransport, isWindowMode } from './webChannelTransport';
import { WebSocketTransport, bridgeUrl } from './websocketTransport';

export { isWindowMode } from './webChannelTransport';

function chooseTransport(): Transport {
  if (isWindowMode()) return new WebChannelTransport();
  const { protocol } = window.location;
  if (protocol !== 'http:' && protocol !== 'https:') return new UnavailableTransport();
  const token = new URLSearchParams(window.location.search).get('token');
  return new WebSocketTransport(bridgeUrl(window.location, token));
}

let client: BridgeClient | null = null;

function bridge(): BridgeClient {
  if (!client) client = new BridgeClient(chooseTransport());
  return client;
}

/** Calls a bound backend operation; rejects with an Error whose message is the backend's text. */
export function call(name: string, ...args: unknown[]): Promise<any> {
  return bridge().call(name, ...args);
}

/** Subscribes to a backend event; returns the unsubscribe function. */
export function on(event: string, cb: (payload: any) => void): () => void {
  return bridge().on(event, cb);
}

/** The two operations every consumer needs, for code that takes the bridge as a parameter. */
export interface Bridge {
  call(name: string, ...args: unknown[]): Promise<any>;
  on(event: string, cb: (payload: any) => void): () => void;
}

export const appBridge: Bridge = { call, on };
