import type { Bridge, EventName, OperationArgs, OperationName, OperationResult } from '../bridge';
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

/** Answers for some operations of the contract, each taking that operation's arguments. */
export type FakeHandlers = {
  [N in OperationName]?: (...args: OperationArgs<N>) => OperationResult<N> | Promise<OperationResult<N>>;
};

/** A bridge whose calls are answered by a table of handlers and whose events are fired by the test. */
export function fakeBridge(handlers: FakeHandlers = {}) {
  const calls: Array<{ name: OperationName; args: unknown[] }> = [];
  const listeners = new Map<string, Set<(p: any) => void>>();
  const bridge: Bridge = {
    call(name, ...args) {
      calls.push({ name, args });
      const h = handlers[name] as ((...a: unknown[]) => any) | undefined;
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
      return () => void set!.delete(cb);
    },
  };
  // Payloads stay loose: tests also feed the malformed ones a backend must not be trusted to avoid.
  const emit = (event: EventName, payload?: unknown) => listeners.get(event)?.forEach((cb) => cb(payload));
  return { bridge, calls, emit, listeners };
}
