// The session soak with Chromium as the operator: one real velmor-server, an agent program on its
// own Xvfb, an operator program in headless mode and its web UI in Debian's chromium. Each round
// connects by unattended password from the page, waits for the agent's video to play, moves the
// pointer over it until the agent's X server follows, and ends the session from the page.
// Prints failures and the open time (click on "connect" to the first decoded frame), p50/p99.
//
//   unshare --net bash -c 'ip link set lo up && node --experimental-websocket bench/session_soak/chromium_soak.mjs --rounds 20'
//
// The page's helpers come from the UI end-to-end test (tests/ui_e2e/lib, with its playwright-core).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridgeCall } from '../../tests/ui_e2e/lib/bridge.mjs';
import { UiBrowser } from '../../tests/ui_e2e/lib/browser.mjs';
import { stopAll } from '../../tests/ui_e2e/lib/children.mjs';
import { prepareNamespace, restoreNamespace } from '../../tests/ui_e2e/lib/network.mjs';
import { Desktop, startServer } from '../../tests/ui_e2e/lib/programs.mjs';
import { sleep, waitFor } from '../../tests/ui_e2e/lib/steps.mjs';
import { paintBackground, pointerLocation, startXvfb } from '../../tests/ui_e2e/lib/xserver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const rounds = Number(option('--rounds', '20'));
const binDir = option('--bin-dir', path.join(repo, 'build/bin'));
// The server takes at most six requests a minute from one operator to one agent.
const kMinRoundMs = 10_500;
const kPassword = 'soak password 1';

const net = prepareNamespace();
if (net.skip) {
  console.error(`chromium_soak: ${net.skip}`);
  process.exit(2);
}
if (net.created) process.on('exit', restoreNamespace);

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-chromium-soak-'));
const logDir = path.join(workDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function connect(op, agentId) {
  await op.testId('mode-password').click();
  await op.testId('connect-password').fill(kPassword);
  const input = op.testId('connect-id');
  await input.fill('');
  await input.pressSequentially(agentId, { delay: 5 });
  await waitFor('the connect button to be enabled', () => op.testId('connect-btn').isEnabled(), { timeoutMs: 5000 });
  await op.testId('connect-btn').click();
}

// One input event that must reach the agent: hover over a point of the video until the agent's
// pointer is there (input sent before the "input" channel opens is dropped, as a user's would be).
async function moveAndCheck(op, display, fx, fy) {
  const box = await op.testId('remote-video').boundingBox();
  const size = await op.page.evaluate(() => {
    const v = document.querySelector('[data-testid="remote-video"]');
    return { w: v.videoWidth, h: v.videoHeight };
  });
  const scale = Math.min(box.width / size.w, box.height / size.h);
  const px = box.x + (box.width - size.w * scale) / 2 + fx * size.w * scale;
  const py = box.y + (box.height - size.h * scale) / 2 + fy * size.h * scale;
  const want = { x: fx * 1920, y: fy * 1080 };
  await waitFor('the agent pointer to follow', async () => {
    await op.page.mouse.move(px + Math.random(), py);
    const at = pointerLocation(display);
    return Math.abs(at.x - want.x) <= 6 && Math.abs(at.y - want.y) <= 6;
  }, { timeoutMs: 15_000, intervalMs: 100 });
}

async function main() {
  const x = await startXvfb({ width: 1920, height: 1080, logDir });
  paintBackground(x.display);
  const server = await startServer({ binDir, workDir, logDir });
  const common = { binDir, workDir, logDir, serverUrl: server.url };
  const agent = new Desktop({ ...common, name: 'agent', display: x.display });
  const operator = new Desktop({ ...common, name: 'operator' });
  for (const d of [agent, operator]) await d.waitBridge();
  await bridgeCall(agent.bridgeUrl, 'SetUnattendedPassword', kPassword);
  const agentId = await bridgeCall(agent.bridgeUrl, 'GetDeviceID');
  const op = await UiBrowser.open('operator', operator.pageUrl, { locale: 'en', theme: 'dark' });
  await op.waitHomeReady();
  console.log(`rounds: ${rounds}; agent ${agentId} on ${x.display}; server ${server.url}; logs in ${logDir}`);

  const opens = [];
  const failures = [];
  for (let round = 0; round <= rounds; round++) {
    const warmUp = round === 0;
    const began = Date.now();
    try {
      await connect(op, agentId);
      await op.waitScreen('session', 30_000);
      await waitFor('a decoded frame', async () => {
        const s = await op.videoStats();
        return s && s.framesDecoded > 0;
      }, { timeoutMs: 30_000, intervalMs: 20 });
      const openMs = Date.now() - began;
      await moveAndCheck(op, x.display, 0.2 + 0.6 * Math.random(), 0.2 + 0.6 * Math.random());
      await op.testId('end-session').click();
      await op.waitScreen('home', 15_000);
      if (!warmUp) opens.push(openMs);
      console.log(`round ${warmUp ? 'warm-up' : round}: open ${openMs} ms`);
    } catch (err) {
      if (!warmUp) failures.push(`round ${round}: ${err.message}`);
      console.log(`round ${warmUp ? 'warm-up' : round}: FAILED ${err.message}`);
      await op.page.reload().catch(() => {});
      await op.waitHomeReady().catch(() => {});
    }
    const left = kMinRoundMs - (Date.now() - began);
    if (left > 0) await sleep(left);
  }
  await op.close();
  const sorted = [...opens].sort((a, b) => a - b);
  console.log(`rounds ${rounds}  failures ${failures.length}`);
  console.log(`open time (connect click to first decoded frame): p50 ${percentile(sorted, 50)} ms  p99 ${percentile(sorted, 99)} ms`);
  for (const f of failures) console.log(`  ${f}`);
  return failures.length === 0 ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (err) {
  console.error(`chromium_soak: ${err.stack || err}`);
} finally {
  await stopAll();
}
process.exit(code);
