// The account page of a real headless program and a real velmor-server, driven in Debian's
// chromium: signing up with a new e-mail (the page shows the account, the home button turns bright
// gold), signing out, a wrong password (the server's own message under the form, the fields keep
// what was typed), signing in with Enter, and, after the program restarts, the sign-in still there
// and the statistics tiles counting the contact added and the session this device opened to a
// second program (on its own Xvfb, accepted by its unattended password).
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/account.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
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
import { startXvfb } from './lib/xserver.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_account');

// A new account on every run, although each run has a fresh server too.
const kEmail = `ada.${process.pid}.${Date.now()}@example.test`;
const kPassword = 'Correct-Horse-Battery-9';
const kWrongPassword = 'not-the-password';
const kAgentPassword = 'unattended-pass-42';
const kContact = { deviceId: '111222333', label: 'Old laptop' };
// --gold-bright
const kGoldBright = 'rgb(232, 201, 113)';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_account_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_account_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

async function openPage() {
  const ui = await UiBrowser.open('desktop', env.desktop.pageUrl, { locale: 'en', theme: 'dark' });
  await ui.waitHomeReady();
  return ui;
}

async function openAccount(ui) {
  await ui.testId('account-open').click();
  await ui.testId('account-page').waitFor({ state: 'visible', timeout: 10_000 });
}

async function backHome(ui) {
  await ui.testId('page-back').click();
  await ui.testId('account-open').waitFor({ state: 'visible', timeout: 10_000 });
}

/** The home header's account button: whether it says signed in, and the colour it is drawn in. */
async function accountButton(ui) {
  const button = ui.testId('account-open');
  return {
    signedIn: (await button.getAttribute('data-signed-in')) === 'true',
    colour: await button.evaluate((el) => getComputedStyle(el).color),
  };
}

async function waitAccountButton(ui, signedIn) {
  // Away from the button: a hovered ghost button is drawn in another colour.
  await ui.page.mouse.move(0, 0);
  return waitFor(`the home account button to show ${signedIn ? 'signed in' : 'signed out'}`, async () => {
    const b = await accountButton(ui);
    return b.signedIn === signedIn && (b.colour === kGoldBright) === signedIn ? b : null;
  }, { timeoutMs: 15_000 });
}

async function waitSignedIn(ui, email) {
  const shown = ui.testId('account-signed-in-email');
  await shown.waitFor({ state: 'visible', timeout: 20_000 });
  assert.equal(await shown.textContent(), email);
  assert.equal(await ui.testId('account-email').count(), 0, 'no sign-in form while signed in');
}

async function tiles(ui) {
  const read = async (id) => Number(await ui.testId(`account-stat-${id}`).textContent());
  return { sessions: await read('sessions'), outgoing: await read('outgoing'), contacts: await read('contacts') };
}

async function waitTiles(ui, want) {
  return waitFor(`the tiles to read ${JSON.stringify(want)}`, async () => {
    const seen = await tiles(ui);
    return JSON.stringify(seen) === JSON.stringify(want) ? seen : null;
  }, { timeoutMs: 15_000 });
}

/** What the server itself answers to a sign-in with these credentials: its status and error text. */
async function serverLoginAnswer(email, password) {
  const res = await fetch(`${env.serverUrl}/api/account/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  const body = await res.json().catch(() => null);
  return { status: res.status, message: body?.error?.message ?? '' };
}

describe('account page end to end', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-account-'));
    const x = await startXvfb({ width: 1024, height: 768, logDir });
    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    env.serverUrl = server.url;
    step(`velmor-server at ${server.url}; agent screen Xvfb ${x.display}; logs in ${logDir}`);
    const common = { binDir, workDir: env.workDir, logDir, serverUrl: server.url };
    env.desktop = new Desktop({ ...common, name: 'desktop' });
    env.agent = new Desktop({ ...common, name: 'agent', display: x.display });
    await env.desktop.waitBridge();
    await env.agent.waitBridge();
    env.ui = await openPage();
  });

  after(async () => {
    await env.ui?.close();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('starts signed out, with zero tiles and a form that needs both fields', async () => {
    const { ui } = env;
    const button = await waitAccountButton(ui, false);
    assert.notEqual(button.colour, kGoldBright);
    await openAccount(ui);
    await ui.testId('account-email').waitFor({ state: 'visible', timeout: 10_000 });
    await waitTiles(ui, { sessions: 0, outgoing: 0, contacts: 0 });
    assert.equal(await ui.testId('account-submit').textContent(), 'Sign in');
    assert.equal(await ui.testId('account-submit').isDisabled(), true);
    await ui.testId('account-email').fill('   ');
    await ui.testId('account-password').fill(kPassword);
    assert.equal(await ui.testId('account-submit').isDisabled(), true, 'an e-mail of spaces is no e-mail');
    await ui.testId('account-password').fill('');
    await ui.screenshot(path.join(outDir, 'signed-out.png'));
  });

  it('signs up with a new e-mail: the page shows the account and the home button turns gold', async () => {
    const { ui } = env;
    await ui.testId('account-tab-register').click();
    assert.equal(await ui.testId('account-submit').textContent(), 'Create account');
    // Typed with spaces around it: the program is given the trimmed address.
    await ui.testId('account-email').fill(`  ${kEmail} `);
    await ui.testId('account-password').fill(kPassword);
    await ui.testId('account-submit').click();
    await waitSignedIn(ui, kEmail);
    assert.deepEqual(await bridgeCall(env.desktop.bridgeUrl, 'GetAccountStatus'), { loggedIn: true, email: kEmail });
    await ui.screenshot(path.join(outDir, 'signed-up.png'));
    await backHome(ui);
    await waitAccountButton(ui, true);
    await ui.screenshot(path.join(outDir, 'home-signed-in.png'));
    step(`signed up as ${kEmail}; the home button is gold`);
  });

  it('signs out: the form is back, empty, and the home button is plain again', async () => {
    const { ui } = env;
    await openAccount(ui);
    await waitSignedIn(ui, kEmail);
    await ui.testId('account-logout').click();
    await ui.testId('account-email').waitFor({ state: 'visible', timeout: 10_000 });
    assert.equal(await ui.testId('account-email').inputValue(), '');
    assert.equal(await ui.testId('account-password').inputValue(), '');
    assert.deepEqual(await bridgeCall(env.desktop.bridgeUrl, 'GetAccountStatus'), { loggedIn: false, email: '' });
    await backHome(ui);
    await waitAccountButton(ui, false);
    step('signed out');
  });

  it("a wrong password shows the server's message under the form and keeps both fields", async () => {
    const { ui } = env;
    const server = await serverLoginAnswer(kEmail, kWrongPassword);
    assert.ok(server.status >= 400 && server.message !== '', `the server refuses a wrong password: ${JSON.stringify(server)}`);
    await openAccount(ui);
    await ui.testId('account-tab-login').click();
    await ui.testId('account-email').fill(kEmail);
    await ui.testId('account-password').fill(kWrongPassword);
    await ui.testId('account-submit').click();
    const error = ui.testId('account-error');
    await error.waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await error.textContent(), server.message);
    assert.equal(await ui.testId('account-email').inputValue(), kEmail);
    assert.equal(await ui.testId('account-password').inputValue(), kWrongPassword);
    assert.equal(await ui.testId('account-submit').isDisabled(), false, 'the user can try again at once');
    assert.deepEqual(await bridgeCall(env.desktop.bridgeUrl, 'GetAccountStatus'), { loggedIn: false, email: '' });
    await ui.screenshot(path.join(outDir, 'wrong-password.png'));
    step(`wrong password: "${server.message}"`);
  });

  it('signs in with Enter in the password field', async () => {
    const { ui } = env;
    await ui.testId('account-password').fill(kPassword);
    await ui.testId('account-password').press('Enter');
    await waitSignedIn(ui, kEmail);
    assert.equal(await ui.testId('account-error').count(), 0, 'the previous error is gone');
    assert.deepEqual(await bridgeCall(env.desktop.bridgeUrl, 'GetAccountStatus'), { loggedIn: true, email: kEmail });
    step('signed in again');
  });

  it('after a restart the program is still signed in, and the tiles count a contact and an outgoing session', async () => {
    await bridgeCall(env.desktop.bridgeUrl, 'AddContact', kContact.deviceId, kContact.label, '', '', '');

    // A session this device opens: the other program accepts it by its unattended password.
    await bridgeCall(env.agent.bridgeUrl, 'SetUnattendedPassword', kAgentPassword);
    const agentId = await bridgeCall(env.agent.bridgeUrl, 'GetDeviceID');
    const op = await BridgeConnection.open(env.desktop.bridgeUrl);
    try {
      await op.call('Connect', agentId, 'password', kAgentPassword);
      const answer = await op.waitEvent('connect:response', 40_000);
      assert.equal(answer.accepted, true, `the agent refused: ${JSON.stringify(answer)}`);
      step('the agent accepted the session by its password');
      await op.call('EndSession');
    } finally {
      op.close();
    }

    await env.ui.close();
    env.ui = null;
    await env.desktop.restart();
    env.ui = await openPage();
    const { ui } = env;
    await waitAccountButton(ui, true);
    step('the restarted program starts signed in');
    await openAccount(ui);
    await waitSignedIn(ui, kEmail);
    await waitTiles(ui, { sessions: 1, outgoing: 1, contacts: 1 });
    await ui.screenshot(path.join(outDir, 'signed-in-after-restart.png'));
    step('tiles: 1 session, 1 outgoing, 1 contact');
  });
});
