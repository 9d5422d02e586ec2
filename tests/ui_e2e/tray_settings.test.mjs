// The desktop window's side of the settings page: the real program with its Qt window on a private
// Xvfb with a real tray host (trayer). Set to start minimised, the program runs with its window
// hidden in the tray; the tray's "Settings" item shows the window with the settings page open.
// The tray is clicked like a person would, through the X server (xdotool); what the window's page
// shows is read through the web engine's DevTools endpoint, which the program's engine opens on
// 127.0.0.1 when QTWEBENGINE_REMOTE_DEBUGGING names a port.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/tray_settings.test.mjs'
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { bridgeCall } from './lib/bridge.mjs';
import { Child, stopAll } from './lib/children.mjs';
import { loopbackOnlyProblem } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { step, waitFor } from './lib/steps.mjs';
import { startXvfb } from './lib/xserver.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_tray_settings');
const kWindowTitle = 'VelmorAI Remote Desktop (Beta)';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
for (const tool of ['/usr/bin/trayer', '/usr/bin/xdotool', '/usr/bin/Xvfb']) {
  if (!fs.existsSync(tool)) missing.push(`${tool} is missing (scripts/bootstrap installs it)`);
}
if (missing.length) {
  console.error(`ui_tray_settings_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_tray_settings_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

function xdotool(...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: env.display }, encoding: 'utf8' });
}

/** Window IDs whose title is exactly `title`; none is not an error. */
function windowsTitled(title, { visible = false } = {}) {
  try {
    const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${title.replace(/[()]/g, '\\$&')}$`];
    return xdotool(...args).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id);
  const v = Object.fromEntries(out.split('\n').filter(Boolean).map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Evaluates `expression` in the window's page through the engine's DevTools endpoint. */
async function evaluateInWindow(expression) {
  const targets = await (await fetch(`http://127.0.0.1:${env.devtoolsPort}/json/list`)).json();
  const page = targets.find((t) => t.type === 'page' && String(t.url).startsWith('velmor:'));
  if (!page) throw new Error(`no page of the program among ${targets.map((t) => t.url).join(', ')}`);
  const ws = new WebSocket(page.webSocketDebuggerUrl);
  try {
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('cannot open the DevTools socket'));
    });
    const answer = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no DevTools answer within 10 s')), 10_000);
      ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (m.id !== 1) return;
        clearTimeout(timer);
        resolve(m);
      };
      ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
    });
    if (answer.error || answer.result?.exceptionDetails) throw new Error(JSON.stringify(answer.error ?? answer.result.exceptionDetails));
    return answer.result.result.value;
  } finally {
    ws.close();
  }
}

/** The program's windows that are mapped: the tray icon, an open menu, the main window. */
function visibleProgramWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--classname', '^velmor-desktop$').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

const pageShows = (testId) => evaluateInWindow(`!!document.querySelector('[data-testid="${testId}"]')`);

describe('the tray opens the settings page in the window', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-tray-'));
    const x = await startXvfb({ width: 1280, height: 800, logDir });
    env.display = x.display;
    new Child('trayer', 'trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request', '--heighttype', 'pixel', '--height', '24'], {
      env: { ...process.env, DISPLAY: env.display },
      logDir,
    });
    await waitFor('the tray host to start', () => windowsTitled('panel').length > 0, { timeoutMs: 20_000 });
    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    env.devtoolsPort = await freePort();
    // The settings the program starts with, in the data folder the harness gives it.
    const dataDir = path.join(env.workDir, 'desktop', 'data');
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ startMinimized: true }, null, 2));
    env.desktop = new Desktop({
      name: 'desktop',
      binDir,
      workDir: env.workDir,
      logDir,
      serverUrl: server.url,
      display: env.display,
      env: {
        VELMOR_HEADLESS: '0',
        QT_QPA_PLATFORM: 'xcb',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${env.devtoolsPort}`,
      },
    });
    await env.desktop.waitBridge();
  });

  after(async () => {
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('starts minimised: the page runs, the window stays hidden, the icon is in the tray', async () => {
    await waitFor('the device to register', async () => (await bridgeCall(env.desktop.bridgeUrl, 'GetDeviceID')) !== '', { timeoutMs: 40_000 });
    await waitFor('the window\'s page to show the home screen', () => pageShows('open-settings'), { timeoutMs: 60_000 });
    assert.deepEqual(windowsTitled(kWindowTitle, { visible: true }), [], 'the window is shown although it starts minimised');
    // The icon sits in the tray host's panel, the only thing in it.
    env.trayPanel = windowsTitled('panel')[0];
    await waitFor('the icon to be docked in the tray', () => visibleProgramWindows().length > 0);
    step(`tray panel ${env.trayPanel} at ${JSON.stringify(geometry(env.trayPanel))}`);
  });

  it('the tray menu\'s "Settings" shows the window with the settings page', async () => {
    const before = new Set(visibleProgramWindows());
    xdotool('mousemove', '--window', env.trayPanel, '12', '12', 'click', '3');
    await waitFor('the tray menu to open', () => visibleProgramWindows().some((w) => !before.has(w)));
    execFileSync('import', ['-display', env.display, '-window', 'root', path.join(outDir, 'tray-menu.png')]);
    // The menu: "My ID", "Open", "Settings", "Quit"; the arrow keys walk its items in order.
    xdotool('key', '--delay', '100', 'Down', 'Down', 'Down', 'Return');
    await waitFor('the window to be shown', () => windowsTitled(kWindowTitle, { visible: true }).length > 0, { timeoutMs: 20_000 });
    await waitFor('the window\'s page to show the settings page', () => pageShows('settings-page'), { timeoutMs: 20_000 });
    assert.equal(await pageShows('settings-section-connection'), true);
    execFileSync('import', ['-display', env.display, '-window', 'root', path.join(outDir, 'tray-settings.png')]);
    step('the tray opened the settings page');
  });
});
