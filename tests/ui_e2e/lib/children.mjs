// Child processes of a run: each one's output goes to its own log file, and every child still
// alive is stopped when the run ends, also when it ends by an exception or a signal (a CTest
// timeout sends SIGTERM first).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const live = new Set();

export class Child {
  constructor(name, command, args, { env = process.env, logDir, stdio } = {}) {
    this.name = name;
    this.logPath = logDir ? path.join(logDir, `${name}.log`) : null;
    const out = this.logPath ? fs.openSync(this.logPath, 'w') : 'ignore';
    this.proc = spawn(command, args, { env, stdio: stdio ?? ['ignore', out, out] });
    if (typeof out === 'number') fs.closeSync(out);
    this.exited = new Promise((resolve) => {
      this.proc.once('exit', (code, signal) => {
        live.delete(this);
        this.exitCode = code;
        this.exitSignal = signal;
        resolve();
      });
      this.proc.once('error', (err) => {
        live.delete(this);
        this.spawnError = err;
        resolve();
      });
    });
    live.add(this);
  }

  get pid() {
    return this.proc.pid;
  }

  get running() {
    return live.has(this);
  }

  /** SIGTERM, then SIGKILL when the child has not gone after `graceMs`. */
  async stop(graceMs = 10_000) {
    if (!this.running) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), graceMs);
    await this.exited;
    clearTimeout(timer);
  }

  /** The last lines of the child's log, for failure messages. */
  tail(lines = 30) {
    if (!this.logPath || !fs.existsSync(this.logPath)) return '';
    return fs.readFileSync(this.logPath, 'utf8').split('\n').slice(-lines).join('\n');
  }
}

export async function stopAll() {
  await Promise.all([...live].reverse().map((c) => c.stop()));
}

// Last resort when the run is torn down without reaching its own clean-up.
process.on('exit', () => {
  for (const c of live) {
    try {
      c.proc.kill('SIGKILL');
    } catch {
      // Already gone.
    }
  }
});
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.once(sig, () => {
    stopAll().finally(() => process.exit(sig === 'SIGTERM' ? 143 : 130));
  });
}
