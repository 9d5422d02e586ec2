// The operator's file window and the session chat, end to end: one real velmor-server, two real
// velmor-desktop programs in headless mode (the agent on its own Xvfb) and the UI each serves,
// driven in Debian's chromium. The window lists a file in the operator's home and one in the
// agent's; "← Copy to local" on the agent's file is taken without an Accept click and lands whole
// in the operator's home; "Copy to remote →" lands in the agent's Downloads, and the agent's page
// says where. A chat message shows on both pages and, after the operator's program restarts on
// the same data directory, in the history of a new session with the same agent.
//
// The file data travels over the programs' own data channel, not the pages' video, so the run
// needs no link besides lo: the pages' video may well stay unavailable.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/files.test.mjs'
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { bridgeCall } from './lib/bridge.mjs';
import { UiBrowser, kChromium } from './lib/browser.mjs';
import { stopAll } from './lib/children.mjs';
import { loopbackOnlyProblem } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { step, waitFor } from './lib/steps.mjs';
import { startXvfb } from './lib/xserver.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_files');

// Several chunks each, and sizes that are not a multiple of one.
const kRemoteFile = { name: 'agent-report.bin', size: 3 * 1024 * 1024 + 123 };
const kLocalFile = { name: 'operator-notes.bin', size: 1024 * 1024 + 77 };
const kOfferedFile = { name: 'agent-offer.bin', size: 200 * 1024 + 5 };
const kChatText = `files and chat check ${crypto.randomBytes(4).toString('hex')}`;

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_files_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_files_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

function writeRandomFile(file, size) {
  const bytes = crypto.randomBytes(size);
  fs.writeFileSync(file, bytes);
  return bytes;
}

const digest = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

async function connectFromHome(op, agentId) {
  const input = op.testId('connect-id');
  await input.fill('');
  await input.pressSequentially(agentId, { delay: 20 });
  await waitFor('the connect button to be enabled', () => op.testId('connect-btn').isEnabled());
  step(`operator connects to ${agentId}`);
  await op.testId('connect-btn').click();
}

/** The operator asks, the person at the agent accepts in its dialog, both show the session. */
async function startConfirmedSession(op, ag) {
  const agentId = await ag.waitHomeReady();
  const opId = await op.waitHomeReady();
  await connectFromHome(op, agentId);
  await ag.testId('incoming-dialog').waitFor({ state: 'visible', timeout: 30_000 });
  await ag.testId('incoming-accept').click();
  step('agent accepts');
  await ag.waitScreen('session');
  await op.waitScreen('session', 40_000);
  assert.equal(await op.testId('session-screen').getAttribute('data-role'), 'operator');
  step('both show the session screen');
  return { agentId, opId };
}

/** Records, inside the page, whether the file window ever shows an offer waiting for Accept. */
async function watchForOffer(page) {
  await page.evaluate(() => {
    window.__sawOffer = false;
    const seen = () => {
      if (document.querySelector('[data-testid="files-offer"]')) window.__sawOffer = true;
    };
    new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });
    seen();
  });
}

/** Waits for a line of the file window's event list that contains `text`. */
async function waitEventLine(op, text) {
  const list = op.testId('files-events');
  await waitFor(`"${text}" in the file window's events`, async () => {
    const lines = await list.locator('li').allTextContents();
    const errors = lines.filter((l) => l.startsWith('Error: '));
    if (errors.length) throw new Error(`the window reports ${JSON.stringify(errors)}`);
    return lines.some((l) => l.includes(text)) ? lines : null;
  }, { timeoutMs: 60_000 });
  step(`operator's event list shows "${text}"`);
}

describe('file window and chat end to end', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-files-'));
    const x = await startXvfb({ width: 1280, height: 720, logDir });
    step(`agent screen: Xvfb ${x.display}; logs in ${logDir}`);
    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    step(`velmor-server at ${server.url}`);
    const common = { binDir, workDir: env.workDir, logDir, serverUrl: server.url };
    env.agent = new Desktop({ ...common, name: 'agent', display: x.display });
    env.operator = new Desktop({ ...common, name: 'operator' });
    await env.agent.waitBridge();
    await env.operator.waitBridge();
    env.remoteBytes = writeRandomFile(path.join(env.agent.home, kRemoteFile.name), kRemoteFile.size);
    env.offeredBytes = writeRandomFile(path.join(env.agent.home, kOfferedFile.name), kOfferedFile.size);
    env.localBytes = writeRandomFile(path.join(env.operator.home, kLocalFile.name), kLocalFile.size);
    step(`${kRemoteFile.name} and ${kOfferedFile.name} in the agent's home, ${kLocalFile.name} in the operator's`);
    // More entries than one message of the files channel can list.
    const crowded = path.join(env.agent.home, 'crowded');
    fs.mkdirSync(crowded);
    for (let i = 0; i < 1500; i += 1) fs.writeFileSync(path.join(crowded, `entry-${String(i).padStart(4, '0')}-${'x'.repeat(48)}`), '');
  });

  after(async () => {
    await env.op?.close();
    await env.ag?.close();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('the file window lists both homes, pulls without asking, uploads into Downloads; chat on both pages', async () => {
    env.op = await UiBrowser.open('operator', env.operator.pageUrl);
    env.ag = await UiBrowser.open('agent', env.agent.pageUrl);
    const { op, ag } = env;
    const ids = await startConfirmedSession(op, ag);
    env.agentId = ids.agentId;
    env.opId = ids.opId;

    await watchForOffer(op.page);
    await op.testId('files-toggle').click();
    await op.testId('files-window').waitFor({ state: 'visible', timeout: 10_000 });
    const localPane = op.testId('files-local-pane');
    const remotePane = op.testId('files-remote-pane');
    await localPane.getByTestId(`files-entry-${kLocalFile.name}`).waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await localPane.getAttribute('data-path'), env.operator.home, 'the local pane starts at home');
    await remotePane.getByTestId(`files-entry-${kRemoteFile.name}`).waitFor({ state: 'visible', timeout: 60_000 });
    assert.equal(await remotePane.getAttribute('data-path'), '', "the remote pane starts at the agent's shared folder");
    assert.equal(await op.testId('files-partial').count(), 0, 'a short listing is not marked partial');
    step('the file window lists both sides');
    await op.screenshot(path.join(outDir, 'files-window-operator.png'));

    // A pull: the offer that answers it is accepted without a click.
    await remotePane.getByTestId(`files-copy-local-${kRemoteFile.name}`).click();
    step(`operator asks for ${kRemoteFile.name}`);
    await waitEventLine(op, `Transfer complete: ${kRemoteFile.name}`);
    const pulledTo = path.join(env.operator.home, kRemoteFile.name);
    assert.ok(fs.existsSync(pulledTo), `${pulledTo} exists once the window says the transfer is complete`);
    assert.equal(digest(fs.readFileSync(pulledTo)), digest(env.remoteBytes), 'the pulled file has the same bytes');
    assert.equal(await op.page.evaluate(() => window.__sawOffer), false, 'the pulled file must not wait for Accept');
    assert.equal((await op.state()).incomingFile, null);
    step(`${kRemoteFile.name} is in the operator's home with the agent's bytes; no Accept was asked for`);
    await localPane.getByTestId(`files-entry-${kRemoteFile.name}`).waitFor({ state: 'visible', timeout: 20_000 });
    step('the local pane lists it');

    // An offer nobody asked for waits for the operator's answer. The test plays the agent's side
    // through its bridge, since the agent's page has no file window.
    // The agent's side of the pull is over once the operator's "verify" has reached it; until then
    // it refuses a second file as busy.
    await waitFor(`the agent to offer ${kOfferedFile.name}`, () =>
      bridgeCall(env.agent.bridgeUrl, 'SendFile', path.join(env.agent.home, kOfferedFile.name)),
    );
    const offer = op.testId('files-offer');
    await offer.waitFor({ state: 'visible', timeout: 30_000 });
    assert.match(await offer.textContent(), /^Incoming: /);
    assert.equal(await offer.locator('.files-offer-name').textContent(), kOfferedFile.name);
    assert.equal(await offer.locator('.files-offer-size').textContent(), '200.0 KB');
    step(`the window asks about ${kOfferedFile.name}`);
    await op.screenshot(path.join(outDir, 'files-offer-operator.png'));
    await op.testId('files-accept').click();
    await waitEventLine(op, `Transfer complete: ${kOfferedFile.name}`);
    assert.equal(await offer.count(), 0, 'the answered offer is gone');
    const acceptedTo = path.join(env.operator.home, kOfferedFile.name);
    assert.equal(digest(fs.readFileSync(acceptedTo)), digest(env.offeredBytes), 'the accepted file has the same bytes');
    step(`${kOfferedFile.name} was accepted into the folder shown, ${env.operator.home}`);

    // An upload: the agent saves it into its Downloads folder by itself and says where.
    await localPane.getByTestId(`files-copy-remote-${kLocalFile.name}`).click();
    step(`operator sends ${kLocalFile.name}`);
    const notice = ag.testId('saved-file-notice');
    const said = await waitFor("the agent's saved-file notice", async () => {
      const text = (await notice.count()) ? await notice.textContent({ timeout: 1000 }) : null;
      return text || null;
    }, { timeoutMs: 60_000, intervalMs: 100 });
    const savedTo = path.join(env.agent.home, 'Downloads', kLocalFile.name);
    assert.equal(said, `File saved: ${savedTo}`);
    step(`agent page: "${said}"`);
    await ag.screenshot(path.join(outDir, 'saved-file-agent.png'));
    await waitEventLine(op, `Transfer complete: ${kLocalFile.name}`);
    assert.equal(digest(fs.readFileSync(savedTo)), digest(env.localBytes), 'the uploaded file has the same bytes');
    step(`${kLocalFile.name} is in the agent's Downloads with the operator's bytes`);

    // The remote pane shows the new folder; into it and back up again.
    await remotePane.getByTestId('files-entry-Downloads').dblclick({ timeout: 20_000 });
    await remotePane.getByTestId(`files-entry-${kLocalFile.name}`).waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await remotePane.getAttribute('data-path'), 'Downloads');
    await remotePane.getByTestId('files-entry-..').dblclick();
    await remotePane.getByTestId(`files-entry-${kRemoteFile.name}`).waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await remotePane.getAttribute('data-path'), '');
    assert.equal(await remotePane.getByTestId('files-entry-..').count(), 0, 'the shared folder has nothing above it');
    step("the remote pane opens the agent's Downloads and goes back up");
    await remotePane.getByTestId('files-entry-crowded').dblclick({ timeout: 20_000 });
    await op.testId('files-partial').waitFor({ state: 'visible', timeout: 20_000 });
    assert.ok((await remotePane.locator('[data-testid^="files-entry-entry-"]').count()) > 100, 'what fits is listed');
    await remotePane.getByTestId('files-entry-..').dblclick();
    await remotePane.getByTestId(`files-entry-${kRemoteFile.name}`).waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await op.testId('files-partial').count(), 0, 'the partial mark goes with the listing it was for');
    step('a folder too large for one listing is shown in part, and the window says so');
    await op.screenshot(path.join(outDir, 'files-window-done-operator.png'));

    // Chat, with the window closed.
    await op.testId('files-close').click();
    await op.testId('chat-toggle').click();
    await op.testId('chat-input').fill(kChatText);
    await op.testId('chat-input').press('Enter');
    await op.testId('chat-panel').getByText(kChatText).waitFor({ state: 'visible', timeout: 20_000 });
    step('the message shows on the operator page');
    await ag.testId('chat-toggle').click();
    await ag.testId('chat-panel').getByText(kChatText).waitFor({ state: 'visible', timeout: 20_000 });
    step('the message shows on the agent page');
    await op.screenshot(path.join(outDir, 'chat-operator.png'));

    await op.testId('end-session').click();
    await op.waitScreen('home', 30_000);
    await ag.waitScreen('home', 30_000);
    step('the session ended; both are home');
  });

  it('after the operator program restarts, a new session with the same agent shows the chat history', async () => {
    await env.op.close();
    env.op = null;
    const pageUrl = await env.operator.restart();
    step('operator program restarted on the same data directory');
    env.op = await UiBrowser.open('operator', pageUrl);
    const { op, ag } = env;
    const ids = await startConfirmedSession(op, ag);
    assert.equal(ids.opId, env.opId, 'the restarted program keeps its device ID');
    assert.equal(ids.agentId, env.agentId);
    assert.deepEqual((await op.state()).chatMessages, [], 'nothing arrived live in this session');

    await op.testId('chat-toggle').click();
    await op.testId('chat-panel').getByText(kChatText).waitFor({ state: 'visible', timeout: 20_000 });
    step('the message is in the operator\'s chat history');
    await op.screenshot(path.join(outDir, 'chat-history-operator.png'));

    await op.testId('end-session').click();
    await op.waitScreen('home', 30_000);
    await ag.waitScreen('home', 30_000);
  });
});
