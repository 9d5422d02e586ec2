// A bridge connection from the test itself, for what no page should do for it (asking a program
// that has no page open, setting the agent's unattended password, playing the other device).
// Node 20 has WebSocket behind --experimental-websocket; the test is started with it.

export class BridgeConnection {
  static async open(url, timeoutMs = 10_000) {
    if (typeof WebSocket === 'undefined') {
      throw new Error('no WebSocket in this node: start it with --experimental-websocket');
    }
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`bridge ${url}: no answer to open`)), timeoutMs);
      ws.addEventListener('open', () => {
        clearTimeout(timer);
        resolve();
      });
      ws.addEventListener('error', () => {
        clearTimeout(timer);
        reject(new Error(`bridge ${url}: cannot connect`));
      });
    });
    return new BridgeConnection(ws);
  }

  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = new Set();
    ws.addEventListener('message', (ev) => {
      let m;
      try {
        m = JSON.parse(String(ev.data));
      } catch {
        return;
      }
      if (m && typeof m.event === 'string') {
        this.events.push({ name: m.event, payload: m.payload ?? null });
        for (const w of [...this.eventWaiters]) w();
        return;
      }
      const p = m && this.pending.get(m.id);
      if (!p) return;
      this.pending.delete(m.id);
      if (m.ok) p.resolve(m.result);
      else p.reject(new Error(m.error));
    });
  }

  call(name, ...args) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${name}: no answer within 20 s`));
      }, 20_000);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.ws.send(JSON.stringify({ id, call: name, args }));
    });
  }

  /** The next event of that name received since the connection opened (kept in arrival order). */
  waitEvent(name, timeoutMs = 20_000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = this.events.findIndex((e) => e.name === name);
        if (i < 0) return false;
        const [e] = this.events.splice(i, 1);
        this.eventWaiters.delete(check);
        clearTimeout(timer);
        resolve(e.payload);
        return true;
      };
      const timer = setTimeout(() => {
        this.eventWaiters.delete(check);
        reject(new Error(`no "${name}" event within ${timeoutMs} ms`));
      }, timeoutMs);
      if (!check()) this.eventWaiters.add(check);
    });
  }

  close() {
    this.ws.close();
  }
}

/** One call on a fresh connection, closed right after. */
export async function bridgeCall(url, name, ...args) {
  const b = await BridgeConnection.open(url);
  try {
    return await b.call(name, ...args);
  } finally {
    b.close();
  }
}
