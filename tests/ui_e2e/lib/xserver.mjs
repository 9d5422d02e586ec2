// The agent's screen: a private Xvfb, something to look at on it, and X test clients that tell
// what the agent's input injector did to it.
import { execFileSync } from 'node:child_process';
import { Child } from './children.mjs';
import { waitFor } from './steps.mjs';

/** Starts Xvfb on a display number it picks itself (-displayfd), so parallel runs never collide. */
export async function startXvfb({ width = 1920, height = 1080, logDir } = {}) {
  const child = new Child(
    'xvfb',
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { logDir, stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  let text = '';
  child.proc.stdio[3].on('data', (d) => (text += d.toString()));
  const display = await waitFor('Xvfb to report its display number', () => {
    if (!child.running) throw new Error(`Xvfb exited (${child.exitCode ?? child.spawnError})`);
    const m = /^(\d+)\n/.exec(text);
    return m ? `:${m[1]}` : null;
  }, { timeoutMs: 20_000, intervalMs: 50 });
  return { child, display };
}

function x(display, command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

/** A two-colour grid on the root window: easy to recognise in the operator's video and screenshots. */
export function paintBackground(display) {
  x(display, 'xsetroot', ['-mod', '16', '16', '-fg', '#1e4f9c', '-bg', '#d8e4f5']);
}

/** The pointer position on the root window, from `xdotool getmouselocation`. */
export function pointerLocation(display) {
  const out = x(display, 'xdotool', ['getmouselocation']);
  const m = /x:(-?\d+) y:(-?\d+)/.exec(out);
  if (!m) throw new Error(`unexpected xdotool output: ${out}`);
  return { x: Number(m[1]), y: Number(m[2]) };
}

/**
 * Watches key and button events on the root window with `xev -root`. With no window manager and
 * no other window, the root window is where the injector's events land, so every injected press
 * shows up here with its key symbol or button and position.
 */
export class RootEventWatcher {
  constructor(display) {
    this.lines = [];
    this.child = new Child('xev', 'xev', ['-root', '-event', 'keyboard', '-event', 'button'], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let pending = '';
    this.child.proc.stdout.on('data', (d) => {
      pending += d.toString();
      const parts = pending.split('\n');
      pending = parts.pop();
      this.lines.push(...parts);
    });
    this.child.proc.stderr.resume();
  }

  /** Events parsed so far: {type, button?, keysym?, name?, x, y}. */
  events() {
    const out = [];
    let current = null;
    for (const line of this.lines) {
      const head = /^(KeyPress|KeyRelease|ButtonPress|ButtonRelease) event/.exec(line);
      if (head) {
        current = { type: head[1] };
        out.push(current);
        continue;
      }
      if (!current) continue;
      const pos = /root:\((-?\d+),(-?\d+)\)/.exec(line);
      if (pos) Object.assign(current, { x: Number(pos[1]), y: Number(pos[2]) });
      const button = /button (\d+)/.exec(line);
      if (button) current.button = Number(button[1]);
      const key = /keysym (0x[0-9a-f]+), ([^)]+)\)/.exec(line);
      if (key) Object.assign(current, { keysym: key[1], name: key[2] });
    }
    return out;
  }

  clear() {
    this.lines.length = 0;
  }

  async ready() {
    // xev prints nothing until an event comes; give it a moment to select its events.
    await new Promise((r) => setTimeout(r, 500));
    if (!this.child.running) throw new Error('xev exited at start');
  }

  stop() {
    return this.child.stop(2000);
  }
}

/** Moves the agent's pointer to a corner, so only the injector can bring it where a test expects it. */
export function parkPointer(display) {
  x(display, 'xdotool', ['mousemove', '2', '2']);
}
