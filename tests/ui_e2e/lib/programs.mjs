// The real programs under test: one velmor-server and velmor-desktop in headless mode, each with
// its own temporary data directory, started with the same environment as the C++ e2e tests.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Child } from './children.mjs';
import { waitFor } from './steps.mjs';

// Settings of the programs are never inherited from the developer's shell: each run states its own.
function cleanEnv() {
  const env = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (k.startsWith('VELMOR_') || ['SERVER_URL', 'DATA_DIR', 'DATABASE_URL', 'TURN_SECRET', 'TURN_URLS'].includes(k)) {
      continue;
    }
    env[k] = v;
  }
  return env;
}

/**
 * `name` tells several servers of one run apart (log, and data folder unless `dataDir` is given:
 * two servers on one folder know the same devices); `env` adds variables.
 */
export async function startServer({ binDir, workDir, logDir, name = 'velmor-server', dataDir, env = {} }) {
  dataDir ??= path.join(workDir, name === 'velmor-server' ? 'server' : name);
  fs.mkdirSync(dataDir, { recursive: true });
  const child = new Child(name, path.join(binDir, 'velmor-server'), [], {
    env: { ...cleanEnv(), VELMOR_LISTEN: '127.0.0.1:0', VELMOR_DATA_DIR: dataDir, ...env },
    logDir,
  });
  const url = await waitFor('velmor-server to log "server listening"', () => {
    if (!child.running) throw new Error(`velmor-server exited: ${child.tail()}`);
    for (const line of fs.readFileSync(child.logPath, 'utf8').split('\n')) {
      if (!line.startsWith('{')) continue;
      try {
        const j = JSON.parse(line);
        if (j.msg === 'server listening' && typeof j.addr === 'string') return `http://${j.addr}`;
      } catch {
        // A partly written line.
      }
    }
    return null;
  }, { timeoutMs: 20_000 });
  return { child, url };
}

export class Desktop {
  /**
   * `name` names its log file; `display` is the X display it captures and injects into, or '';
   * `env` adds or overrides variables (VELMOR_VIDEO_MODE, say).
   */
  constructor({ name, binDir, workDir, logDir, serverUrl, display = '', env = {} }) {
    this.name = name;
    this.home = path.join(workDir, name);
    this.dataDir = path.join(this.home, 'data');
    fs.mkdirSync(this.dataDir, { recursive: true, mode: 0o700 });
    // Signalling uses the local server, like the REST calls.
    fs.writeFileSync(
      path.join(this.dataDir, 'connection.json'),
      JSON.stringify({ mode: 'direct', main_url: serverUrl, server_urls: [serverUrl] }, null, 2),
    );
    this.binDir = binDir;
    this.logDir = logDir;
    this.starts = 0;
    this.env = {
      ...cleanEnv(),
      VELMOR_HEADLESS: '1',
      DATA_DIR: this.dataDir,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      SERVER_URL: serverUrl,
      VELMOR_STUN_URLS: '',
      VELMOR_ICE_LOOPBACK: '1',
      VELMOR_KEYRING: 'file',
      DISPLAY: display,
      ...env,
    };
    this.start();
  }

  /** Starts the program; a second start logs to `<name>-2.log` and so on. */
  start() {
    this.starts++;
    const logName = this.starts === 1 ? this.name : `${this.name}-${this.starts}`;
    const bin = path.join(this.binDir, 'velmor-desktop');
    this.child = new Child(logName, bin, [], { env: this.env, logDir: this.logDir });
  }

  /**
   * Stops the program and starts it again on the same data directory; waits for its new bridge and
   * returns the new page address.
   */
  async restart() {
    await this.stop();
    // The next bridge.json is the new program's: the old one names a port and token that are gone.
    fs.rmSync(path.join(this.dataDir, 'bridge.json'), { force: true });
    this.start();
    return this.waitBridge();
  }

  /** Waits for bridge.json; returns the page address of the UI this program serves. */
  async waitBridge() {
    const file = path.join(this.dataDir, 'bridge.json');
    const b = await waitFor(`${this.name} to write bridge.json`, () => {
      if (!this.child.running) throw new Error(`${this.name} exited: ${this.child.tail()}`);
      if (!fs.existsSync(file)) return null;
      const j = JSON.parse(fs.readFileSync(file, 'utf8'));
      return j.port && j.token ? j : null;
    }, { timeoutMs: 30_000 });
    this.port = b.port;
    this.token = b.token;
    this.origin = `http://127.0.0.1:${b.port}`;
    this.pageUrl = `${this.origin}/?token=${encodeURIComponent(b.token)}`;
    this.bridgeUrl = `ws://127.0.0.1:${b.port}/bridge?token=${encodeURIComponent(b.token)}`;
    return this.pageUrl;
  }

  /** GET / with the token: the status and content type, to tell whether the UI is served at all. */
  probePage() {
    return new Promise((resolve, reject) => {
      const req = http.get(this.pageUrl, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] ?? '', body }));
      });
      req.on('error', reject);
      req.setTimeout(10_000, () => req.destroy(new Error('GET / timed out')));
    });
  }

  stop() {
    return this.child.stop();
  }
}
