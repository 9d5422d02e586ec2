import type { ConnectionConfig, ProxyEntry, ServerStatus } from '../../bridge';
import type { DotColour } from '../../state/serverStatus';

export type ConnectionMode = 'auto' | 'direct' | 'proxy' | 'hybrid';
export const kConnectionModes: ConnectionMode[] = ['auto', 'direct', 'proxy', 'hybrid'];

/** The connection section's own copy of the stored record, as the form edits it. */
export interface ConnectionForm {
  mode: string;
  proxyUrl: string;
  proxyFingerprint: string;
  servers: string[];
}

/** The form for a loaded record: the server list, else the main URL alone, else one empty row. */
export function formFromConfig(c: Partial<ConnectionConfig> | null | undefined): ConnectionForm {
  const urls = Array.isArray(c?.server_urls) ? c!.server_urls.filter((u) => typeof u === 'string') : [];
  const main = typeof c?.main_url === 'string' ? c.main_url : '';
  return {
    mode: typeof c?.mode === 'string' && c.mode !== '' ? c.mode : 'auto',
    proxyUrl: typeof c?.proxy_url === 'string' ? c.proxy_url : '',
    proxyFingerprint: typeof c?.proxy_fingerprint === 'string' ? c.proxy_fingerprint : '',
    servers: urls.length > 0 ? urls : main !== '' ? [main] : [''],
  };
}

/** The record Save stores: trimmed server URLs without the empty ones, the first also as main URL. */
export function configFromForm(f: ConnectionForm): ConnectionConfig {
  const urls = f.servers.map((u) => u.trim()).filter((u) => u !== '');
  return {
    mode: f.mode,
    proxy_url: f.proxyUrl,
    proxy_fingerprint: f.proxyFingerprint,
    main_url: urls[0] ?? '',
    server_urls: urls,
  };
}

export function addServerRow(servers: string[]): string[] {
  return [...servers, ''];
}

/** Removes row `index`; the last row left stays (its remove button is disabled). */
export function removeServerRow(servers: string[], index: number): string[] {
  if (servers.length <= 1 || index < 0 || index >= servers.length) return servers;
  return servers.filter((_, i) => i !== index);
}

export function setServerRow(servers: string[], index: number, value: string): string[] {
  return servers.map((u, i) => (i === index ? value : u));
}

/** Proxy fields are shown only where the mode uses a proxy, discovery where it may look for one. */
export function modeShowsProxyFields(mode: string): boolean {
  return mode === 'proxy' || mode === 'hybrid';
}
export function modeShowsDiscovery(mode: string): boolean {
  return mode === 'auto' || mode === 'proxy' || mode === 'hybrid';
}

/** The address a discovered proxy is reached at: its IPv4 address, else its host name. */
export function proxyAddress(p: ProxyEntry): string {
  return `${p.AddrV4 || p.Host}:${p.Port}`;
}

/** Choosing a discovered proxy: its wss address, its fingerprint when it has one, mode "proxy". */
export function formWithProxy(f: ConnectionForm, p: ProxyEntry): ConnectionForm {
  return {
    ...f,
    mode: 'proxy',
    proxyUrl: `wss://${proxyAddress(p)}`,
    proxyFingerprint: p.Fingerprint ? p.Fingerprint : f.proxyFingerprint,
  };
}

/** A probed server's dot: danger when unreachable, else by latency. */
export function probeDotColour(s: ServerStatus): DotColour {
  if (!s.isAvailable) return 'danger';
  if (s.latencyMs < 100) return 'success';
  if (s.latencyMs < 300) return 'warning';
  return 'danger';
}
