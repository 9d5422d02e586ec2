// The web UI end to end: one real velmor-server, two real velmor-desktop programs in headless
// mode (the agent on its own Xvfb), and the UI each of them serves, driven in Debian's chromium.
// The operator connects by ID, the agent accepts in its dialog, the operator's video plays the
// agent's screen, a click and a key on it reach the agent's X server, and ending the session
// brings both home. Then the same by unattended password. Screenshots of every screen, in both
// languages and both themes, go to test-output/ui/.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; ctest --test-dir build -R ui_e2e_test --output-on-failure'
// or directly:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/ui_e2e.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { bridgeCall } from './lib/bridge.mjs';
import { UiBrowser, kChromium } from './lib/browser.mjs';
import { stopAll } from './lib/children.mjs';
import { linkTxPackets, prepareNamespace, restoreNamespace } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { step, waitFor } from './lib/steps.mjs';
import { RootEventWatcher, paintBackground, parkPointer, pointerLocation, startXvfb } from './lib/xserver.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui');
const kAgentWidth = 1920;
const kAgentHeight = 1080;
const kPassword = 'correct horse 42';
// No program in this run registers it, so the server answers that it is not connected.
const kOfflineId = '111222333';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_e2e_test: ${missing.join('; ')}`);
  process.exit(1);
}
const net = prepareNamespace();
if (net.skip) {
  console.log(`ui_e2e_test skipped: ${net.skip}`);
  process.exit(kSkipCode);
}
// The link goes away with the run however it ends, so later tests in the namespace never see it.
if (net.created) process.on('exit', restoreNamespace);

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};
let linkTxAtStart = null;

/** What both pages say about the video, for a failure message. */
async function videoDiagnosis(op, ag) {
  const opState = await op.testId('video-status').getAttribute('data-state', { timeout: 1000 }).catch(() => '?');
  const failed = (await op.testId('video-failed').count()) > 0;
  let text = `operator video state "${opState}"${failed ? ' (marked failed)' : ''}`;
  if (ag) {
    const agState = await ag.testId('session-screen').getAttribute('data-video-state', { timeout: 1000 }).catch(() => '?');
    text += `, agent streamer state "${agState}"`;
  }
  for (const b of [op, ag]) {
    if (b && b.consoleLines.length) text += `\n${b.name} console:\n  ${b.consoleLines.slice(-15).join('\n  ')}`;
  }
  return text;
}

async function waitVideoPlaying(op, ag, minFrames = 15) {
  try {
    await waitFor('the operator\'s video to reach "connected"', async () => {
      return (await op.testId('video-status').getAttribute('data-state', { timeout: 1000 })) === 'connected';
    }, { timeoutMs: 45_000 });
  } catch (err) {
    throw new Error(`${err.message}; ${await videoDiagnosis(op, ag)}`);
  }
  const first = await waitFor('the first decoded frames', async () => {
    const s = await op.videoStats();
    return s && s.framesDecoded > 0 ? s : null;
  }, { timeoutMs: 30_000 });
  const later = await waitFor(`framesDecoded to grow by ${minFrames} past ${first.framesDecoded}`, async () => {
    const s = await op.videoStats();
    return s && s.framesDecoded >= first.framesDecoded + minFrames ? s : null;
  }, { timeoutMs: 30_000 });
  step(`operator video connected: framesDecoded ${first.framesDecoded} -> ${later.framesDecoded}`);
  return later;
}

async function videoSize(op) {
  return waitFor('the operator\'s video to know its size', () =>
    op.page.evaluate(() => {
      const v = document.querySelector('[data-testid="remote-video"]');
      return v && v.videoWidth > 0 ? { w: v.videoWidth, h: v.videoHeight } : null;
    }),
  );
}

/** The backend peer's "webrtc state" log lines: whether the session's data channels ever had a connection. */
function peerStates(desktop) {
  return desktop.child
    .tail(400)
    .split('\n')
    .filter((l) => l.includes('"webrtc state"'))
    .slice(-6);
}

/** A click at fractions (fx, fy) of the remote picture and a key; both must land on the agent's X server. */
async function checkInput(op, fx, fy) {
  const { w, h } = await videoSize(op);
  assert.ok(Math.abs(w / h - kAgentWidth / kAgentHeight) < 0.01, `video ${w}x${h} keeps the agent screen's shape`);
  const box = await op.testId('remote-video').boundingBox();
  const scale = Math.min(box.width / w, box.height / h);
  const left = box.x + (box.width - w * scale) / 2;
  const top = box.y + (box.height - h * scale) / 2;
  const px = left + fx * w * scale;
  const py = top + fy * h * scale;
  const want = { x: fx * kAgentWidth, y: fy * kAgentHeight };
  // One CSS pixel of the letterboxed picture covers this many agent pixels.
  const tolerance = Math.ceil(kAgentWidth / (w * scale)) + 2;

  const near = (p) => Math.abs(p.x - want.x) <= tolerance && Math.abs(p.y - want.y) <= tolerance;

  // The video can play before the backend's "input" channel is open, and input sent before that
  // is dropped: hover until the agent's pointer follows, as a user would, then click.
  step(`operator moves over the video to (${px.toFixed(0)}, ${py.toFixed(0)}), expecting agent (${want.x}, ${want.y})`);
  parkPointer(env.display);
  let wiggle = 0;
  try {
    await waitFor('the agent\'s pointer to follow the operator\'s', async () => {
      wiggle = 1 - wiggle;
      await op.page.mouse.move(px + wiggle, py);
      await op.page.mouse.move(px, py);
      return near(pointerLocation(env.display));
    }, { timeoutMs: 30_000, intervalMs: 300 });
  } catch (err) {
    throw new Error(`${err.message}; the operator backend's last peer states:\n  ${peerStates(env.operator).join('\n  ')}`);
  }

  env.watcher.clear();
  step('operator clicks there');
  await op.page.mouse.down();
  await op.page.mouse.up();
  const press = await waitFor('a button 1 press and release on the agent\'s X server', () => {
    const evs = env.watcher.events();
    const down = evs.find((e) => e.type === 'ButtonPress' && e.button === 1);
    const up = evs.find((e) => e.type === 'ButtonRelease' && e.button === 1);
    return down && up ? down : null;
  }, { timeoutMs: 15_000 });
  assert.ok(near(press), `press at (${press.x}, ${press.y}), want (${want.x}, ${want.y}) +-${tolerance}`);
  const at = pointerLocation(env.display);
  assert.ok(near(at), `pointer at (${at.x}, ${at.y}), want (${want.x}, ${want.y}) +-${tolerance}`);
  step(`agent X server: button 1 at (${press.x}, ${press.y}), pointer now at (${at.x}, ${at.y})`);

  // The click gave the session view the keyboard focus.
  await op.page.keyboard.press('q');
  const key = await waitFor('a "q" key press and release on the agent\'s X server', () => {
    const evs = env.watcher.events();
    const down = evs.find((e) => e.type === 'KeyPress' && e.name === 'q');
    const up = evs.find((e) => e.type === 'KeyRelease' && e.name === 'q');
    return down && up ? down : null;
  }, { timeoutMs: 15_000 });
  step(`agent X server: key ${key.name} (${key.keysym}) pressed and released`);
}

async function openPair(locale, theme) {
  const pair = {};
  pair.op = await UiBrowser.open('operator', env.operator.pageUrl, { locale, theme });
  pair.ag = await UiBrowser.open('agent', env.agent.pageUrl, { locale, theme });
  return pair;
}

async function closePair({ op, ag }) {
  await op?.close();
  await ag?.close();
}

async function waitBothHome(op, ag) {
  await op.waitScreen('home', 30_000);
  if (ag) await ag.waitScreen('home', 30_000);
  assert.equal(await op.testId('session-screen').count(), 0);
  if (ag) assert.equal(await ag.testId('session-screen').count(), 0);
  if (ag) await ag.waitHomeReady();
  await op.waitHomeReady();
}

/** Records, inside the agent's page, whether its incoming-request dialog ever shows. */
async function watchForDialog(ag) {
  await ag.page.evaluate(() => {
    window.__sawIncoming = false;
    window.__dialogWatch = setInterval(() => {
      if (window.__velmor.state().incoming || document.querySelector('[data-testid="incoming-dialog"]')) {
        window.__sawIncoming = true;
      }
    }, 25);
  });
}

const sawDialog = (ag) => ag.page.evaluate(() => window.__sawIncoming === true);

async function connectFromHome(op, agentId, { password } = {}) {
  if (password !== undefined) {
    await op.testId('mode-password').click();
    await op.testId('connect-password').fill(password);
  }
  const input = op.testId('connect-id');
  await input.fill('');
  await input.pressSequentially(agentId, { delay: 20 });
  await waitFor('the connect button to be enabled', () => op.testId('connect-btn').isEnabled());
  step(`operator connects to ${agentId}${password !== undefined ? ' by password' : ''}`);
  await op.testId('connect-btn').click();
}

describe('web UI end to end', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-e2e-'));
    step(`network namespace ready (${net.created ? 'link added' : 'link already there'}); logs in ${logDir}`);
    const x = await startXvfb({ width: kAgentWidth, height: kAgentHeight, logDir });
    env.display = x.display;
    paintBackground(env.display);
    env.watcher = new RootEventWatcher(env.display);
    await env.watcher.ready();
    step(`agent screen: Xvfb ${env.display} ${kAgentWidth}x${kAgentHeight}`);

    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    env.serverUrl = server.url;
    step(`velmor-server at ${server.url}`);
    env.common = { binDir, workDir: env.workDir, logDir, serverUrl: server.url };
    env.agent = new Desktop({ ...env.common, name: 'agent', display: env.display });
    env.operator = new Desktop({ ...env.common, name: 'operator' });
    for (const d of [env.agent, env.operator]) {
      await d.waitBridge();
      const page = await d.probePage();
      assert.ok(page.status === 200 && page.type.startsWith('text/html') && page.body.includes('id="root"'),
        `${d.name} does not serve the UI at ${d.origin}/ (GET / answered ${page.status} ${page.type}); ` +
          'the bridge needs its asset provider with the built frontend');
      step(`${d.name} serves the UI at ${d.origin}/`);
    }
    env.videoMode = await bridgeCall(env.agent.bridgeUrl, 'GetVideoMode').catch(() => 'canvas');
    step(`agent GetVideoMode: "${env.videoMode}"`);
    linkTxAtStart = linkTxPackets();
  });

  after(async () => {
    const tx = linkTxPackets();
    if (tx !== null && linkTxAtStart !== null) {
      step(`frames put on the namespace's port-less link during the run (it has no other end): ${tx - linkTxAtStart}`);
    }
    await env.watcher?.stop();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  const combos = [
    { locale: 'en', theme: 'dark', endBy: 'operator', click: [0.25, 0.75] },
    { locale: 'en', theme: 'light', endBy: 'agent', click: [0.8, 0.2] },
    { locale: 'ru', theme: 'light', endBy: 'operator', click: [0.5, 0.5] },
    { locale: 'ru', theme: 'dark', endBy: 'agent', click: [0.1, 0.9] },
  ];
  for (const { locale, theme, endBy, click } of combos) {
    it(`confirmed session (${locale}, ${theme}): connect, accept, video, click and key, end by ${endBy}`, async () => {
      const shot = (b, screen) => b.screenshot(path.join(outDir, `${theme}-${locale}-${screen}.png`));
      step(`--- confirmed session, ${locale}, ${theme} ---`);
      const pair = await openPair(locale, theme);
      const { op, ag } = pair;
      try {
        const agentId = await ag.waitHomeReady();
        const opId = await op.waitHomeReady();
        step(`agent ${agentId}, operator ${opId}: both home, connected to the server`);
        await shot(op, 'home-operator');

        await connectFromHome(op, agentId);
        await op.waitScreen('connecting');
        await ag.testId('incoming-dialog').waitFor({ state: 'visible', timeout: 30_000 });
        const incoming = (await ag.state()).incoming;
        assert.deepEqual(incoming, { fromDeviceID: opId, mode: 'confirm' });
        step(`agent dialog shows the request from ${incoming.fromDeviceID}`);
        await shot(op, 'connecting-operator');
        await shot(ag, 'incoming-agent');

        await ag.testId('incoming-accept').click();
        step('agent accepts');
        await ag.waitScreen('session');
        await op.waitScreen('session', 40_000);
        assert.equal(await op.testId('session-screen').getAttribute('data-role'), 'operator');
        assert.equal(await ag.testId('session-screen').getAttribute('data-role'), 'agent');
        step('both show the session screen');

        await waitVideoPlaying(op, ag);
        await checkInput(op, click[0], click[1]);
        // A few more frames so the picture in the screenshot is the current one.
        await waitVideoPlaying(op, ag, 10);
        await shot(op, 'session-operator');
        await shot(ag, 'session-agent');

        const ender = endBy === 'operator' ? op : ag;
        await ender.testId('end-session').click();
        step(`${endBy} ends the session`);
        await waitBothHome(op, ag);
        step('both are home again');
      } finally {
        await closePair(pair);
      }
    });
  }

  it('unattended password with the agent page open: a wrong one is refused, the right one needs no dialog', async () => {
    step('--- unattended password, agent page open ---');
    await bridgeCall(env.agent.bridgeUrl, 'SetUnattendedPassword', kPassword);
    const pair = await openPair('en', 'dark');
    const { op, ag } = pair;
    try {
      const agentId = await ag.waitHomeReady();
      const opId = await op.waitHomeReady();
      await watchForDialog(ag);

      await connectFromHome(op, agentId, { password: 'not the password' });
      const error = op.testId('connect-error');
      await error.waitFor({ state: 'visible', timeout: 30_000 });
      step(`wrong password refused: "${await error.textContent()}"`);
      await op.waitScreen('home');
      await op.page.screenshot({ path: path.join(outDir, 'dark-en-password-refused-operator.png') });
      // The person at the agent is told that someone tried, and who.
      const notice = ag.testId('access-notice-body');
      await notice.waitFor({ state: 'visible', timeout: 15_000 });
      const said = await notice.textContent();
      assert.match(said, /^1 wrong unattended password/);
      assert.ok(said.includes(`${opId.slice(0, 3)}-${opId.slice(3, 6)}-${opId.slice(6)}`), said);
      step(`agent notice: "${said}"`);
      await ag.page.screenshot({ path: path.join(outDir, 'dark-en-password-notice-agent.png') });
      await ag.testId('access-notice-dismiss').click();

      await connectFromHome(op, agentId, { password: kPassword });
      await op.waitScreen('session', 40_000);
      await ag.waitScreen('session', 30_000);
      assert.equal(await ag.testId('session-screen').getAttribute('data-role'), 'agent');
      await waitVideoPlaying(op, ag);
      assert.equal(await sawDialog(ag), false, 'the agent must not be asked when the password accepts');
      step('the agent was never asked');
      await op.page.screenshot({ path: path.join(outDir, 'dark-en-password-session-operator.png') });

      await op.testId('end-session').click();
      await waitBothHome(op, ag);
      step('both are home again');
    } finally {
      await closePair(pair);
    }
  });

  it('the settings page refuses an unattended password shorter than eight characters', async () => {
    step('--- short unattended password ---');
    await bridgeCall(env.agent.bridgeUrl, 'ClearUnattendedPassword');
    const ag = await UiBrowser.open('agent', env.agent.pageUrl, { locale: 'en', theme: 'light' });
    try {
      await ag.waitHomeReady();
      await ag.testId('open-settings').click();
      await ag.testId('settings-nav-security').click();
      await ag.testId('pwd-input').fill('1234567');
      await ag.testId('pwd-set').click();
      const error = ag.testId('pwd-error');
      await error.waitFor({ state: 'visible', timeout: 10_000 });
      assert.equal(await error.textContent(), 'password must be at least 8 characters');
      const settings = await bridgeCall(env.agent.bridgeUrl, 'GetUserSettings');
      assert.equal(settings.unattendedPasswordSet, false, 'the short password must not be stored');
      step('short password refused on the settings page');
    } finally {
      await ag.close();
    }
  });

  // The server refuses at once, often before the Connect call has returned to the page.
  it('a device that is not online: the server\'s refusal shows on the home screen', async () => {
    step('--- device not online ---');
    const op = await UiBrowser.open('operator', env.operator.pageUrl, { locale: 'en', theme: 'light' });
    try {
      await op.waitHomeReady();
      await connectFromHome(op, kOfflineId);
      const error = op.testId('connect-error');
      await error.waitFor({ state: 'visible', timeout: 15_000 });
      const text = await error.textContent();
      step(`offline device refused: "${text}"`);
      assert.match(text, new RegExp(kOfflineId));
      await op.waitScreen('home');
    } finally {
      await op.close();
    }
  });

  // A second operator: the server lets one device ask the same device only a few times a minute,
  // and the first operator has used that up by now.
  it('unattended password with no agent page at all (needs GetVideoMode "backend")', async (t) => {
    step('--- unattended password, no agent page ---');
    if (env.videoMode !== 'backend') {
      const why = `needs GetVideoMode "backend" (the program streams its screen itself); the agent answers "${env.videoMode}", so without its page there is no video`;
      step(`skipped: ${why}`);
      t.skip(why);
      return;
    }
    await bridgeCall(env.agent.bridgeUrl, 'SetUnattendedPassword', kPassword);
    const agentId = await bridgeCall(env.agent.bridgeUrl, 'GetDeviceID');
    const second = new Desktop({ ...env.common, name: 'operator2' });
    await second.waitBridge();
    const op = await UiBrowser.open('operator2', second.pageUrl, { locale: 'en', theme: 'dark' });
    try {
      await op.waitHomeReady();
      await connectFromHome(op, agentId, { password: kPassword });
      await op.waitScreen('session', 40_000);
      await waitVideoPlaying(op, null);
      await checkInput(op, 0.3, 0.6);
      await op.page.screenshot({ path: path.join(outDir, 'dark-en-backend-session-operator.png') });
      await op.testId('end-session').click();
      await waitBothHome(op, null);
    } finally {
      await op.close();
    }
  });
});
