import type { Bridge } from '../bridge';
import type { ServerStatus } from '../types';
import type { AppStore } from './appState';
import { Store } from './store';

export interface ServerStatusState {
  current: ServerStatus | null;
  probing: boolean;
  lastProbeAt: number;
  /** Host of the main signalling server, shown before a first status is known. */
  mainHost: string;
}

const kRefreshMs = 30_000;

function hostOf(url: unknown): string {
  if (typeof url !== 'string' || url === '') return '';
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

/** The signalling server in use, refreshed for the whole UI by one timer. */
export class ServerStatusStore extends Store<ServerStatusState> {
  private started = false;

  constructor(
    private readonly bridge: Bridge,
    private readonly app: AppStore,
    private readonly doc: { hidden: boolean; addEventListener(type: string, cb: () => void): void } | null,
  ) {
    super({ current: null, probing: false, lastProbeAt: 0, mainHost: '' });
  }

  /** Called by every view that shows server status; only the first call starts anything. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.loadMainHost();
    void this.refresh();
    setInterval(() => void this.refresh(), kRefreshMs);
    this.doc?.addEventListener('visibilitychange', () => {
      if (!this.doc?.hidden) void this.refresh();
    });
  }

  async refresh(): Promise<void> {
    if (this.doc?.hidden) return;
    this.set({ probing: true });
    const generation = this.app.connectedGeneration();
    try {
      const status = (await this.bridge.call('GetCurrentServer')) as ServerStatus | null;
      if (status && typeof status === 'object') {
        this.set({ current: status, lastProbeAt: Date.now() });
        // A page that loaded after the connection registered never saw its event.
        this.app.setConnectedIfUnchanged(generation, !!status.isConnected);
      }
    } catch {
      // The previous status stays.
    } finally {
      this.set({ probing: false });
    }
  }

  private loadMainHost(): void {
    this.bridge
      .call('GetConnectionConfig')
      .then((cfg) => {
        const host = hostOf(cfg?.main_url) || hostOf(Array.isArray(cfg?.server_urls) ? cfg.server_urls[0] : '');
        if (host) this.set({ mainHost: host });
      })
      .catch(() => {});
  }
}

export type DotColour = 'success' | 'warning' | 'danger' | 'dim';

/** The home footer's dot: green when fast, amber when known and usable, red otherwise or when down. */
export function homeDotColour(wsConnected: boolean, current: ServerStatus | null): DotColour {
  if (!wsConnected) return 'danger';
  const latency = current ? current.latencyMs : -1;
  if (current && latency >= 0 && latency < 100) return 'success';
  if (current && latency < 300) return 'warning';
  return 'danger';
}

/** The pages' status footer dot: dim when down or unmeasured, else by latency. */
export function footerDotColour(wsConnected: boolean, current: ServerStatus | null): DotColour {
  if (!wsConnected || !current || current.latencyMs < 0) return 'dim';
  if (current.latencyMs < 100) return 'success';
  if (current.latencyMs < 300) return 'warning';
  return 'danger';
}
