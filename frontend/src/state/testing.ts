import type { Bridge } from '../bridge';
import type { KeyValueStorage } from './appState';

/** An in-memory local storage. */
export function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (k in data ? data[k] : null),
    setItem: (k, v) => {
      data[k] = v;
    },
  };
}

/** A bridge whose calls are answered by a table of handlers and whose events are fired by the test. */
export function fakeBridge(handlers: Record<string, (...args: any[]) => any> = {}) {
  const calls: Array<{ name: string; args: unknown[] }> = [];
  const listeners = new Map<string, Set<(p: any) => void>>();
  const bridge: Bridge = {
    call(name, ...args) {
      calls.push({ name, args });
      const h = handlers[name];
      if (!h) return Promise.reject(new Error(`no handler for ${name}`));
      try {
        return Promise.resolve(h(...args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    on(event, cb) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(cb);
      return () => set!.delete(cb);
    },
  };
  const emit = (event: string, payload?: unknown) => listeners.get(event)?.forEach((cb) => cb(payload));
  return { bridge, calls, emit, listeners };
}
