import { describe, expect, it } from 'vitest';
import { whenPageStreams } from './canvasStreamingMode';

type Listener = (payload: unknown) => void;

function fakeBridge(mode: Promise<unknown>) {
  const listeners = new Map<string, Set<Listener>>();
  return {
    call: (name: string) => (name === 'GetVideoMode' ? mode : Promise.reject(new Error('unknown'))),
    on(event: string, cb: Listener) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)!.delete(cb);
    },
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
