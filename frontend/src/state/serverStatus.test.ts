import { describe, expect, it } from 'vitest';
import type { ServerStatus } from '../types';
import { AppStore } from './appState';
import { ServerStatusStore, footerDotColour, homeDotColour } from './serverStatus';
import { fakeBridge } from './testing';

const status = (latencyMs: number, isConnected = true): ServerStatus => ({
  name: 'main',
  endpoint: 'wss://main',
  latencyMs,
  isAvailable: latencyMs >= 0,
  isCurrent: true,
  isConnected,
});

describe('server status dots', () => {
  it.each<[boolean, ServerStatus | null, string, string]>([
    [false, status(10), 'danger', 'dim'],
    [true, null, 'danger', 'dim'],
    [true, status(0), 'success', 'success'],
    [true, status(99), 'success', 'success'],
    [true, status(100), 'warning', 'warning'],
    [true, status(-1), 'warning', 'dim'],
    [true, status(299), 'warning', 'warning'],
    [true, status(300), 'danger', 'danger'],
  ])('connected %s, %j: home %s, footer %s', (connected, st, home, footer) => {
    expect(homeDotColour(connected, st)).toBe(home);
    expect(footerDotColour(connected, st)).toBe(footer);
  });
});

describe('server status refresh', () => {
  it('stores the answer and keeps it when a later call fails', async () => {
    let fail = false;
    const { bridge } = fakeBridge({
      GetCurrentServer: () => {
        if (fail) throw new Error('probe failed');
        return status(42);
      },
    });
    const app = new AppStore(null);
    const st = new ServerStatusStore(bridge, app, null);
    await st.refresh();
    expect(st.get().current?.latencyMs).toBe(42);
    expect(st.get().probing).toBe(false);
    expect(st.get().lastProbeAt).toBeGreaterThan(0);
    fail = true;
    await st.refresh();
    expect(st.get().current?.latencyMs).toBe(42);
  });

  it('learns a connection that registered before the page listened', async () => {
    const { bridge } = fakeBridge({ GetCurrentServer: () => status(5, true) });
    const app = new AppStore(null);
    await new ServerStatusStore(bridge, app, null).refresh();
    expect(app.get().wsConnected).toBe(true);
  });

  it('skips the refresh while the document is hidden', async () => {
    const { bridge, calls } = fakeBridge({ GetCurrentServer: () => status(5) });
    const doc = { hidden: true, addEventListener: () => {} };
    await new ServerStatusStore(bridge, new AppStore(null), doc).refresh();
    expect(calls).toEqual([]);
  });
});
