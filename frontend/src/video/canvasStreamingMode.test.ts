import { describe, expect, it } from 'vitest';
import type { Bridge } from '../bridge';
import { whenPageStreams } from './canvasStreamingMode';

type Listener = (payload: any) => void;

function fakeBridge(mode: Promise<unknown>) {
  const listeners = new Map<string, Set<Listener>>();
  const bridge: Pick<Bridge, 'call' | 'on'> = {
    call: (name, ..._args) => (name === 'GetVideoMode' ? mode : Promise.reject(new Error('unknown'))) as Promise<any>,
    on(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => void listeners.get(event)!.delete(cb);
    },
  };
  return {
    ...bridge,
    emit(event: string, payload: unknown) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('when the agent page streams its canvas', () => {
  it.each([
    ['canvas', () => Promise.resolve('canvas'), 1],
    ['backend', () => Promise.resolve('backend'), 0],
    ['a failed call', () => Promise.reject(new Error('unknown operation: GetVideoMode')), 1],
  ])('at once when the backend answers %s', async (_name, mode, starts) => {
    let n = 0;
    whenPageStreams(fakeBridge(mode()), () => n++);
    await settle();
    expect(n).toBe(starts);
  });

  it('later, once, when the backend streamer gives up', async () => {
    const bridge = fakeBridge(Promise.resolve('backend'));
    let n = 0;
    whenPageStreams(bridge, () => n++);
    await settle();
    bridge.emit('video:mode', 'backend');
    expect(n).toBe(0);
    bridge.emit('video:mode', 'canvas');
    bridge.emit('video:mode', 'canvas');
    expect(n).toBe(1);
  });

  it('not after the page stopped listening', async () => {
    const bridge = fakeBridge(Promise.resolve('canvas'));
    let n = 0;
    const stop = whenPageStreams(bridge, () => n++);
    stop();
    await settle();
    bridge.emit('video:mode', 'canvas');
    expect(n).toBe(0);
  });
});
