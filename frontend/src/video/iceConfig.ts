/** Converts the backend's ICE server list (entries {urls, username?, credential?}) for the browser. */
export function toIceServers(list: unknown): RTCIceServer[] {
  if (!Array.isArray(list)) return [];
  const out: RTCIceServer[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as { urls?: unknown; username?: unknown; credential?: unknown };
    const urls = Array.isArray(e.urls) ? e.urls.filter((u) => typeof u === 'string' && u !== '') : e.urls;
    if (typeof urls !== 'string' && !Array.isArray(urls)) continue;
    if ((typeof urls === 'string' && urls === '') || (Array.isArray(urls) && urls.length === 0)) continue;
    const server: RTCIceServer = { urls: urls as string | string[] };
    if (typeof e.username === 'string' && e.username !== '') server.username = e.username;
    if (typeof e.credential === 'string' && e.credential !== '') server.credential = e.credential;
    out.push(server);
  }
  return out;
}

/** Parses a signal text received through the backend; null when it is not JSON. */
export function parseSignal<T>(data: unknown): T | null {
  if (typeof data !== 'string') return data && typeof data === 'object' ? (data as T) : null;
  try {
    return JSON.parse(data) as T;
  } catch {
    return null;
  }
}
