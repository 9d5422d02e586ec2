// Who may drive a program through its loopback bridge, seen from Debian's chromium. The UI page the
// program serves keeps working, also after a reload whose address no longer holds the token. A page
// of any other program on 127.0.0.1 (a notebook, a dev server) gets no bridge: the browser hands it
// the UI's cookie, since cookies do not tell ports apart, and it may even know the token, but its
// origin is not the UI's; nor may it frame the UI. A name that merely resolves to 127.0.0.1 (DNS rebinding) gets neither the
// UI nor the bridge. The other device of a session request is a second real program driven from
// here, with one real velmor-server between them.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/bridge_access.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { BridgeConnection, bridgeCall } from './lib/bridge.mjs';
import { UiBrowser, kChromium } from './lib/browser.mjs';
import { stopAll } from './lib/children.mjs';
import { loopbackOnlyProblem } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { step, waitFor } from './lib/steps.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_bridge_access');
// The browser resolves it to 127.0.0.1, as an attacker's name would after rebinding.
const kRebindName = 'rebind.velmor.test';
const kCookieName = 'velmor_bridge';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_bridge_access_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_bridge_access_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

/** Another program's web page on 127.0.0.1, on a port of its own. */
function startForeignSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>another program</title><p>another program on 127.0.0.1</p>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

/**
 * Opens a WebSocket from inside `page` and tells how it ended: "open", or "refused <status>" with
 * the handshake status the browser reported.
 */
async function tryBridge(page, url) {
  const failures = [];
  const onSocket = (ws) => {
    if (ws.url() === url) ws.on('socketerror', (text) => failures.push(text));
  };
  page.on('websocket', onSocket);
  try {
    const outcome = await page.evaluate(
      (u) =>
        new Promise((resolve) => {
          const ws = new WebSocket(u);
          const timer = setTimeout(() => resolve('no answer'), 10_000);
          ws.onopen = () => {
            clearTimeout(timer);
            ws.close();
            resolve('open');
          };
          ws.onclose = () => {
            clearTimeout(timer);
            resolve('closed');
          };
        }),
      url,
    );
    if (outcome !== 'closed') return outcome;
    const status = await waitFor(`the browser's reason for closing ${url}`, () => {
      const m = failures.map((t) => /response code: (\d+)/.exec(t)).find(Boolean);
      return m ? m[1] : null;
    }, { timeoutMs: 5_000 }).catch(() => `unknown (${failures.join('; ') || 'no socket error seen'})`);
    return `refused ${status}`;
  } finally {
    page.off('websocket', onSocket);
  }
}

/**
 * The operator's program asks this device for a session; the page must show the request (an event)
 * and its refusal must reach the operator (a call made by the page).
 */
async function requestAndRefuse(ui, agentId) {
  await env.op.call('Connect', agentId, 'confirm', '');
  await ui.testId('incoming-dialog').waitFor({ state: 'visible', timeout: 30_000 });
  assert.deepEqual((await ui.state()).incoming, { fromDeviceID: env.opId, mode: 'confirm' });
  step(`the page shows the request from ${env.opId}`);
  await ui.testId('incoming-reject').click();
  const answer = await env.op.waitEvent('connect:response', 30_000);
  assert.equal(answer.accepted, false);
  assert.equal(answer.fromDeviceID, agentId);
  step('the page\'s refusal reached the operator');
}

describe('loopback bridge access from a browser', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-bridge-access-'));
    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    step(`velmor-server at ${server.url}`);
    const common = { binDir, workDir: env.workDir, logDir, serverUrl: server.url };
    env.agent = new Desktop({ ...common, name: 'agent' });
    env.operator = new Desktop({ ...common, name: 'operator' });
    await env.agent.waitBridge();
    await env.operator.waitBridge();

    env.op = await BridgeConnection.open(env.operator.bridgeUrl);
    env.opId = await env.op.call('GetDeviceID');
    await waitFor('the operator to be connected to the server', async () => {
      const s = await env.op.call('GetCurrentServer');
      return s?.isConnected === true;
    }, { timeoutMs: 40_000 });
    step(`operator ${env.opId} is connected to the server`);

    env.foreign = await startForeignSite();
    step(`another program's site at ${env.foreign.origin}`);
    env.ui = await UiBrowser.open('agent', env.agent.pageUrl, { aliases: [kRebindName] });
  });

  after(async () => {
    env.op?.close();
    await env.ui?.close();
    env.foreign?.server.close();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('the page the program serves: its calls are answered, its events arrive', async () => {
    env.agentId = await env.ui.waitHomeReady();
    step(`agent ${env.agentId}: home shows its ID and a connected server`);
    assert.ok(!env.ui.page.url().includes(env.agent.token), `the address bar keeps the token: ${env.ui.page.url()}`);
    await requestAndRefuse(env.ui, env.agentId);
  });

  it('after a reload of the address without the token, the page still works', async () => {
    const res = await env.ui.page.reload({ waitUntil: 'load' });
    assert.equal(res.status(), 200);
    assert.ok(!env.ui.page.url().includes('token'), `reloaded ${env.ui.page.url()}`);
    step(`reloaded ${env.ui.page.url()}`);
    assert.equal(await env.ui.waitHomeReady(), env.agentId);
    await requestAndRefuse(env.ui, env.agentId);
  });

  it('a page of another program on 127.0.0.1 gets no bridge, with the cookie alone or the token, nor a frame', async () => {
    const cookies = await env.ui.context.cookies(env.agent.origin);
    assert.ok(cookies.some((c) => c.name === kCookieName), 'the UI left its cookie in the browser');
    const page = await env.ui.context.newPage();
    try {
      await page.goto(env.foreign.origin, { waitUntil: 'load' });
      const cases = [
        ['the cookie alone', `ws://127.0.0.1:${env.agent.port}/bridge`],
        ['the token', env.agent.bridgeUrl],
        ['the token, by the name localhost', `ws://localhost:${env.agent.port}/bridge?token=${env.agent.token}`],
      ];
      for (const [what, url] of cases) {
        const outcome = await tryBridge(page, url);
        step(`from ${env.foreign.origin} with ${what}: ${outcome}`);
        assert.equal(outcome, 'refused 403', `with ${what}`);
      }
      // The control: the same attempt from the UI's own origin opens.
      assert.equal(await tryBridge(env.ui.page, env.agent.bridgeUrl), 'open');

      // Nor may it show the UI in a frame of its own and steer the user's clicks there.
      await page.evaluate(
        (src) =>
          new Promise((resolve) => {
            const frame = document.createElement('iframe');
            frame.src = src;
            frame.onload = resolve;
            frame.onerror = resolve;
            document.body.appendChild(frame);
          }),
        `${env.agent.origin}/`,
      );
      const frame = page.frames().find((f) => f !== page.mainFrame());
      const framedUi = await frame.evaluate(() => !!document.getElementById('root')).catch(() => false);
      step(`the UI in a frame of ${env.foreign.origin}: ${framedUi ? 'shown' : `not shown (${frame.url()})`}`);
      assert.equal(framedUi, false);
    } finally {
      await page.close();
    }
    assert.equal(await bridgeCall(env.agent.bridgeUrl, 'GetDeviceID'), env.agentId);
    assert.equal((await env.ui.state()).wsConnected, true);
  });

  it('a name that only resolves to 127.0.0.1 gets neither the UI nor the bridge', async () => {
    const page = await env.ui.context.newPage();
    try {
      const origin = `http://${kRebindName}:${env.agent.port}`;
      const res = await page.goto(`${origin}/?token=${env.agent.token}`, { waitUntil: 'load' });
      step(`GET ${origin}/ answered ${res.status()}`);
      assert.equal(res.status(), 403);
      const outcome = await tryBridge(page, `ws://${kRebindName}:${env.agent.port}/bridge?token=${env.agent.token}`);
      step(`the bridge by that name: ${outcome}`);
      assert.equal(outcome, 'refused 403');
    } finally {
      await page.close();
    }
  });
});
