import { describe, expect, it } from 'vitest';
import { BridgeClient, kLostConnection } from './client';
import type { Transport, TransportHandlers } from './transport';
import { UnavailableTransport, kNoBridge } from './unavailableTransport';

class FakeTransport implements Transport {
  handlers!: TransportHandlers;
  sent: any[] = [];
  connect(h: TransportHandlers) {
    this.handlers = h;
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  reply(msg: unknown) {
    this.handlers.onMessage(JSON.stringify(msg));
  }
}

function openClient() {
  const t = new FakeTransport();
  const client = new BridgeClient(t);
  t.handlers.onOpen();
  return { t, client };
}

describe('bridge client calls', () => {
  it('sends the call by name with positional arguments and resolves with the result', async () => {
    const { t, client } = openClient();
    const p = client.call('Connect', '123-456-789', 'confirm', '');
    expect(t.sent).toEqual([{ id: 1, call: 'Connect', args: ['123-456-789', 'confirm', ''] }]);
    t.reply({ id: 1, ok: true, result: null });
    await expect(p).resolves.toBeNull();
  });

  it('matches answers to calls by id, in any order', async () => {
    const { t, client } = openClient();
    const a = client.call('GetDeviceID');
    const b = client.call('GetMonitorCount');
    const [idA, idB] = t.sent.map((m) => m.id);
    expect(idA).not.toBe(idB);
    t.reply({ id: idB, ok: true, result: 2 });
    t.reply({ id: idA, ok: true, result: '123456789' });
    await expect(a).resolves.toBe('123456789');
    await expect(b).resolves.toBe(2);
  });

  it('rejects with an Error whose message is exactly the backend text', async () => {
    const { t, client } = openClient();
    const p = client.call('Connect', '1', 'confirm', '');
    t.reply({ id: t.sent[0].id, ok: false, error: 'not connected to server' });
    const err = await p.catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe('not connected to server');
  });

  it('ignores answers to unknown ids and text that is not JSON', async () => {
    const { t, client } = openClient();
    const p = client.call('GetDeviceID');
    t.handlers.onMessage('not json');
    t.reply({ id: 999, ok: true, result: 'x' });
    t.reply({ id: t.sent[0].id, ok: true, result: 'y' });
    await expect(p).resolves.toBe('y');
  });

  it('holds calls made before the carrier opens and sends them in order when it does', () => {
    const t = new FakeTransport();
    const client = new BridgeClient(t);
    void client.call('GetDeviceID');
    void client.call('SwitchMonitor', 1);
    expect(t.sent).toEqual([]);
    t.handlers.onOpen();
    expect(t.sent.map((m) => [m.call, m.args])).toEqual([
      ['GetDeviceID', []],
      ['SwitchMonitor', [1]],
    ]);
  });

  it('fails calls in flight when the carrier drops, and queues new ones until it reopens', async () => {
    const { t, client } = openClient();
    const inFlight = client.call('GetDeviceID');
    t.handlers.onClose();
    await expect(inFlight).rejects.toThrow(kLostConnection);
    const later = client.call('GetDeviceID');
    expect(t.sent).toHaveLength(1);
    t.handlers.onOpen();
    expect(t.sent).toHaveLength(2);
    t.reply({ id: t.sent[1].id, ok: true, result: '1' });
    await expect(later).resolves.toBe('1');
  });
});

describe('bridge client events', () => {
  it('dispatches an event to each of its subscribers with the payload', () => {
    const { t, client } = openClient();
    const got: unknown[] = [];
    client.on('ws:status', (p) => got.push(['a', p]));
    client.on('ws:status', (p) => got.push(['b', p]));
    client.on('session:ended', () => got.push('wrong'));
    t.reply({ event: 'ws:status', payload: { connected: true } });
    expect(got).toEqual([
      ['a', { connected: true }],
      ['b', { connected: true }],
    ]);
  });

  it('drops events nobody listens to and stops after unsubscribe', () => {
    const { t, client } = openClient();
    const got: unknown[] = [];
    t.reply({ event: 'agent:frame', payload: 'AAAA' });
    const off = client.on('agent:frame', (p) => got.push(p));
    t.reply({ event: 'agent:frame', payload: 'BBBB' });
    off();
    t.reply({ event: 'agent:frame', payload: 'CCCC' });
    expect(got).toEqual(['BBBB']);
  });

  it('keeps dispatching when one subscriber throws', () => {
    const { t, client } = openClient();
    const got: string[] = [];
    const originalError = console.error;
    console.error = () => {};
    try {
      client.on('tray:open-settings', () => {
        throw new Error('bad subscriber');
      });
      client.on('tray:open-settings', () => got.push('ok'));
      t.reply({ event: 'tray:open-settings' });
    } finally {
      console.error = originalError;
    }
    expect(got).toEqual(['ok']);
  });
});

describe('page without a bridge', () => {
  it('answers every call with an error at once', async () => {
    const client = new BridgeClient(new UnavailableTransport());
    await expect(client.call('GetDeviceID')).rejects.toThrow(kNoBridge);
  });
});

describe('bridge address', () => {
  it('is the bridge that served the page, with the token in its query', async () => {
    const { bridgeUrl } = await import('./websocketTransport');
    expect(bridgeUrl({ protocol: 'http:', host: '127.0.0.1:4100' }, 'a b')).toBe('ws://127.0.0.1:4100/bridge?token=a%20b');
    expect(bridgeUrl({ protocol: 'http:', host: 'localhost:4100' }, 't')).toBe('ws://localhost:4100/bridge?token=t');
  });
});
