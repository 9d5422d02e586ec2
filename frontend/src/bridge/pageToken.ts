/**
 * The loopback bridge's token in browser mode. The page is opened at
 * http://127.0.0.1:<port>/?token=<token>, and the bridge wants the token in the query of every
 * WebSocket it accepts (the cookie it sets only lets a reload fetch the page's files again).
 *
 * The token moves from the address into this tab's session storage: storage belongs to this
 * origin, port included, so no other program's page on 127.0.0.1 can read it, unlike the cookie;
 * it lives only as long as the tab; and a reload, or an address that lost its query, still finds
 * it. The address itself no longer shows it, so it stays out of the browser history, bookmarks
 * and screenshots. Where storage is refused, the token stays in the address, which keeps reloads
 * working all the same.
 */

export const kTokenKey = 'velmor.bridgeToken';

export interface PageAddress {
  search: string;
  pathname: string;
  hash: string;
}

export interface AddressBar {
  readonly state: unknown;
  replaceState(data: unknown, unused: string, url?: string): void;
}

/** Reads the token from the address (moving it to `storage`) or, failing that, from `storage`. */
export function takePageToken(address: PageAddress, storage: Storage | null, bar: AddressBar): string | null {
  const params = new URLSearchParams(address.search);
  const fromAddress = params.get('token');
  if (!fromAddress) return recall(storage);
  if (!remember(storage, fromAddress)) return fromAddress;
  params.delete('token');
  const query = params.toString();
  bar.replaceState(bar.state, '', `${address.pathname}${query ? `?${query}` : ''}${address.hash}`);
  return fromAddress;
}

/** The tab's session storage, or null where the browser refuses it (storage disabled). */
export function sessionStorageOrNull(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function remember(storage: Storage | null, token: string): boolean {
  if (!storage) return false;
  try {
    storage.setItem(kTokenKey, token);
    return storage.getItem(kTokenKey) === token;
  } catch {
    return false;
  }
}

function recall(storage: Storage | null): string | null {
  try {
    return storage?.getItem(kTokenKey) || null;
  } catch {
    return null;
  }
}
