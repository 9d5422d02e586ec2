import { describe, expect, it } from 'vitest';
import { rejectionText } from '../lib/connectText';
import { AppStore } from './appState';
import {
  loadStartupState,
  onConnectResponse,
  onFileEvent,
  onSessionEnded,
  onSessionStarted,
  onUpdateAvailable,
  onWsError,
  subscribeAppEvents,
} from './appEvents';
import { fakeBridge } from './testing';

function connecting(peer = '123-456-789'): AppStore {
  const store = new AppStore(null);
  store.setPeerID(peer);
  store.setScreen('connecting');
  return store;
}

describe('refusal text', () => {
  it('reads exactly the fixed text, with the reason after a colon when there is one', () => {
    expect(rejectionText('')).toBe('Remote device rejected the request');
    expect(rejectionText(undefined)).toBe('Remote device rejected the request');
    expect(rejectionText('busy')).toBe('Remote device rejected the request: busy');
  });
});

describe('ws:error', () => {
  it('returns to home with the message only while connecting', () => {
    const store = connecting();
    onWsError(store, { code: 'target_offline', message: 'target device is offline' });
    expect(store.get().screen).toBe('home');
    expect(store.get().connectError).toBe('target device is offline');
  });

  it('changes nothing on any other screen', () => {
    const store = new AppStore(null);
    store.setScreen('session');
    onWsError(store, { message: 'boom' });
    expect(store.get().screen).toBe('session');
    expect(store.get().connectError).toBeNull();
  });
});

describe('session:ended', () => {
  it.each([
    ['connecting', 'open display: cannot open :99', 'home', 'Session ended: open display: cannot open :99'],
    ['session', 'the connection to the other device was lost', 'session', 'Session ended: the connection to the other device was lost'],
    ['connecting', '', 'connecting', null],
    ['home', 'late', 'home', null],
  ] as const)('on %s with reason "%s" shows %s and %s', (screen, reason, after, error) => {
    const store = connecting();
    store.setScreen(screen);
    onSessionEnded(store, reason ? { reason } : null);
    expect(store.get().screen).toBe(after);
    expect(store.get().connectError).toBe(error);
  });
});

describe('connect:response', () => {
  it('is ignored unless connecting', async () => {
    const { bridge, calls } = fakeBridge({ StartOperatorSession: () => 0 });
    const store = new AppStore(null);
    await onConnectResponse(store, bridge, { accepted: true });
    expect(store.get().screen).toBe('home');
    expect(calls).toEqual([]);
  });

  it('shows the refusal with its reason on home', async () => {
    const { bridge } = fakeBridge();
    const store = connecting();
    await onConnectResponse(store, bridge, { fromDeviceID: '123456789', accepted: false, reason: 'user declined' });
    expect(store.get().screen).toBe('home');
    expect(store.get().connectError).toBe('Remote device rejected the request: user declined');
  });

  it('starts the operator session with the peer ID and enters the session', async () => {
    const { bridge, calls } = fakeBridge({ StartOperatorSession: () => 0 });
    const store = connecting('123-456-789');
    await onConnectResponse(store, bridge, { accepted: true });
    expect(calls).toEqual([{ name: 'StartOperatorSession', args: ['123-456-789'] }]);
    expect(store.get().sessionRole).toBe('operator');
    expect(store.get().screen).toBe('session');
  });

  it('returns home with the error text when the session cannot start', async () => {
    const { bridge } = fakeBridge({
      StartOperatorSession: () => {
        throw new Error('no active session');
      },
    });
    const store = connecting();
    await onConnectResponse(store, bridge, { accepted: true });
    expect(store.get().screen).toBe('home');
    expect(store.get().connectError).toBe('no active session');
    expect(store.get().sessionRole).toBeNull();
  });

  it('ends a session that finished building after the user cancelled', async () => {
    let release!: () => void;
    const { bridge, calls } = fakeBridge({
      StartOperatorSession: () => new Promise<number>((r) => (release = () => r(0))),
      EndSession: () => null,
    });
    const store = connecting();
    const pending = onConnectResponse(store, bridge, { accepted: true });
    store.setScreen('home'); // Cancel
    release();
    await pending;
    expect(store.get().screen).toBe('home');
    expect(store.get().sessionRole).toBeNull();
    expect(calls.map((c) => c.name)).toEqual(['StartOperatorSession', 'EndSession']);
  });
});

describe('session:started', () => {
  it('enters the agent session from any screen', () => {
    for (const screen of ['home', 'connecting'] as const) {
      const store = new AppStore(null);
      store.setScreen(screen);
      onSessionStarted(store, { peerDeviceID: '111-222-333', role: 'agent' });
      expect(store.get()).toMatchObject({ peerDeviceID: '111-222-333', sessionRole: 'agent', screen: 'session' });
    }
  });

  it('ignores a payload without a peer', () => {
    const store = new AppStore(null);
    onSessionStarted(store, { role: 'agent' });
    expect(store.get().screen).toBe('home');
  });
});

describe('file:event', () => {
  const offer = { kind: 'incoming', transferID: 'in1', name: 'a.txt', size: 5 };

  it('records every event and makes an offer the one waiting for an answer', () => {
    const store = new AppStore(null);
    onFileEvent(store, { kind: 'accepted', transferID: 'out1', name: 'b.txt', size: 9 });
    expect(store.get().incomingFile).toBeNull();
    onFileEvent(store, offer);
    expect(store.get().incomingFile).toEqual(offer);
    expect(store.get().fileEvents.map((e) => e.kind)).toEqual(['accepted', 'incoming']);
  });

  it.each([
    ['canceled', 'in1', null],
    ['error', 'in1', null],
    ['canceled', 'other', offer],
    ['progress', 'in1', offer],
  ] as const)('a %s event for %s leaves the offer at %j', (kind, transferID, left) => {
    const store = new AppStore(null);
    onFileEvent(store, offer);
    onFileEvent(store, { kind, transferID });
    expect(store.get().incomingFile).toEqual(left);
  });

  it('ignores payloads without a kind or transfer ID', () => {
    const store = new AppStore(null);
    const bad = [null, 'done', { kind: 'done' }, { transferID: 't' }, { kind: 3, transferID: 't' }];
    for (const p of bad) onFileEvent(store, p);
    expect(store.get().fileEvents).toEqual([]);
  });
});

describe('application-wide subscriptions', () => {
  it('routes backend events into the state and drops them after unsubscribing', () => {
    const { bridge, emit, listeners } = fakeBridge();
    const store = new AppStore(null);
    let settings = 0;
    const off = subscribeAppEvents(store, bridge, {
      openSettings: () => settings++,
    });
    emit('device:ready', { deviceID: '' });
    expect(store.get().deviceID).toBe('');
    emit('device:ready', { deviceID: '123456789' });
    emit('ws:status', { connected: true });
    emit('incoming:request', { fromDeviceID: '555-666-777', mode: 'confirm' });
    emit('chat:message', { id: 'm1', peerDeviceID: 'a', fromDeviceID: 'b', text: 'hi', ts: 5 });
    emit('tray:open-settings');
    emit('file:event', { kind: 'incoming', transferID: 'x', name: 'n', size: 1 });
    const s = store.get();
    expect(s.deviceID).toBe('123456789');
    expect(s.wsConnected).toBe(true);
    expect(s.incoming).toEqual({ fromDeviceID: '555-666-777', mode: 'confirm' });
    expect(s.unreadChat).toBe(1);
    expect(s.incomingFile?.transferID).toBe('x');
    expect(settings).toBe(1);
    off();
    expect([...listeners.values()].every((set) => set.size === 0)).toBe(true);
  });

  it('asks for the ID and the account at start-up and ignores failures', async () => {
    const ok = fakeBridge({
      GetDeviceID: () => '123456789',
      GetAccountStatus: () => ({ loggedIn: true, email: 'a@b.c' }),
    });
    const store = new AppStore(null);
    await loadStartupState(store, ok.bridge);
    expect(store.get()).toMatchObject({ deviceID: '123456789', isLoggedIn: true, accountEmail: 'a@b.c' });
    expect(ok.calls.map((c) => c.name).sort()).toEqual(['GetAccountStatus', 'GetDeviceID']);

    const failing = fakeBridge();
    const fresh = new AppStore(null);
    await loadStartupState(fresh, failing.bridge);
    expect(fresh.get()).toMatchObject({ deviceID: '', isLoggedIn: false, accountEmail: '' });
  });

  it('does not let a slow start-up answer undo a sign-out made meanwhile', async () => {
    let answer!: (s: { loggedIn: boolean; email: string }) => void;
    const { bridge } = fakeBridge({
      GetDeviceID: () => '',
      GetAccountStatus: () => new Promise((res) => (answer = res)),
    });
    const store = new AppStore(null);
    const startup = loadStartupState(store, bridge);
    store.setAccountStatus(true, 'a@b.c');
    store.setAccountStatus(false, '');
    answer({ loggedIn: true, email: 'a@b.c' });
    await startup;
    expect(store.get().isLoggedIn).toBe(false);
  });
});

describe('update:available', () => {
  const info = { version: '0.42.0', url: 'https://example.test/p.deb', sha256: 'ab'.repeat(32), signature: 'c2ln' };
  it.each([
    ['a whole release', info, info],
    ['a field missing', { ...info, signature: undefined }, null],
    ['a field of another type', { ...info, version: 42 }, null],
    ['no payload', null, null],
  ])('%s', (_name, payload, expected) => {
    const store = new AppStore(null);
    onUpdateAvailable(store, payload);
    expect(store.get().update).toEqual(expected);
  });

  it('shows again for the next announcement after the notice was closed', () => {
    const store = new AppStore(null);
    onUpdateAvailable(store, info);
    store.setUpdate(null);
    onUpdateAvailable(store, { ...info, version: '0.42.1' });
    expect(store.get().update?.version).toBe('0.42.1');
  });
});
