// The one-machine demo (VELMOR_DEMO=1 ./scripts/run starts scripts/demo-agent): the script brings up
// a second program on a virtual screen of its own and prints its ID and unattended password; with
// just those two, another program opens a session with it, and the demo's screen is not empty.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/demo_agent.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { BridgeConnection } from './lib/bridge.mjs';
import { Child, stopAll } from './lib/children.mjs';
import { loopbackOnlyProblem } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { step, waitFor } from './lib/steps.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/demo_agent');

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (path.resolve(binDir) !== path.join(repo, 'build/bin')) missing.push('scripts/demo-agent runs build/bin/velmor-desktop');
if (missing.length) {
  console.error(`demo_agent_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`demo_agent_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

describe('the one-machine demo agent', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-demo-'));
    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    env.serverUrl = server.url;
    env.runDir = path.join(env.workDir, 'run');
    env.demo = new Child('demo-agent', path.join(repo, 'scripts/demo-agent'), [server.url, env.runDir], { logDir });
    env.operator = new Desktop({ name: 'operator', binDir, workDir: env.workDir, logDir, serverUrl: server.url });
    await env.operator.waitBridge();
  });

  after(async () => {
    env.op?.close();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('prints an ID and a password with which another program opens a session', async () => {
    const printed = await waitFor('the demo agent to print its ID and password', () => {
      if (!env.demo.running) throw new Error(`scripts/demo-agent exited: ${env.demo.tail()}`);
      const text = fs.readFileSync(env.demo.logPath, 'utf8');
      const id = /ID:\s+(\d{3})-(\d{3})-(\d{3})/.exec(text);
      const pw = /unattended password:\s+(\S+)/.exec(text);
      return id && pw ? { id: id.slice(1).join(''), password: pw[1] } : null;
    }, { timeoutMs: 90_000 });
    step(`demo agent ${printed.id}`);
    assert.ok(printed.password.length >= 8);

    env.op = await BridgeConnection.open(env.operator.bridgeUrl);
    await waitFor('the operator to be connected', async () => (await env.op.call('GetCurrentServer'))?.isConnected === true, {
      timeoutMs: 40_000,
    });
    await env.op.call('Connect', printed.id, 'password', printed.password);
    const answer = await env.op.waitEvent('connect:response', 30_000);
    assert.equal(answer.accepted, true, `refused: ${JSON.stringify(answer)}`);
    step('the demo agent accepted the session by its password');

    const display = fs.readFileSync(path.join(env.runDir, 'demo-agent/display'), 'utf8').trim();
    assert.match(display, /^\d+$/);
    // The picture it shows is the desktop-like one, not the empty screen.
    assert.ok(fs.statSync(path.join(env.runDir, 'demo-agent/desktop.png')).size > 10_000);
    await env.op.call('EndSession').catch(() => {});
  });
});
