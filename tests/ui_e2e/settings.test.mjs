// The settings page of a real headless program, driven in Debian's chromium: every section opens;
// two quick changes of one setting are saved once, with the last value, which the program still
// has after a restart; the server list moves signalling to a second local velmor-server (the
// status footer says so) and probing measures both servers; the unattended password can be set and
// cleared and a short one is refused on the page; "Check for updates" tells what the program's
// check found (nothing newer, an offer, no answer; builds without an updater only ever find nothing).
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/settings.test.mjs'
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

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_settings');

const kSections = ['connection', 'view', 'language', 'sound', 'startup', 'network', 'security', 'notifications', 'data', 'about'];
const kShortPasswordError = 'password must be at least 8 characters';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_settings_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_settings_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

/** A release of this program as the server publishes it; `version` decides whether it is newer. */
function writeReleaseFile(file, version) {
  const release = {
    os: 'linux',
    arch: 'amd64',
    version,
    url: `http://127.0.0.1:9/velmor-desktop_${version}_amd64.deb`,
    sha256: 'ab'.repeat(32),
    signature: 'c2lnbmF0dXJl',
  };
  fs.writeFileSync(file, JSON.stringify([release], null, 2));
}

const hostOf = (url) => new URL(url).host;

/** Opens the program's page in a browser that records the bridge calls the page sends. */
async function openRecordingPage() {
  const ui = await UiBrowser.open('settings', env.desktop.pageUrl, { locale: 'en', theme: 'dark' });
  ui.sentCalls = [];
  ui.page.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      try {
        const m = JSON.parse(String(f.payload));
        if (typeof m.call === 'string') ui.sentCalls.push(m);
      } catch {
        // Not a call.
      }
    });
  });
  // The first connection opened before the listener; a reload (the token is kept in the page's
  // session storage) gives one the listener sees from its start.
  await ui.page.reload({ waitUntil: 'load' });
  await ui.waitHomeReady();
  return ui;
}

async function openSettings(ui) {
  await ui.testId('open-settings').click();
  await ui.testId('settings-page').waitFor({ state: 'visible', timeout: 10_000 });
}

async function openSection(ui, id) {
  await ui.testId(`settings-nav-${id}`).click();
  await ui.testId(`settings-section-${id}`).waitFor({ state: 'visible', timeout: 10_000 });
}

const footerText = (ui) => ui.page.locator('.page-footer').textContent();

describe('the settings page', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-settings-'));
    env.releaseFile = path.join(env.workDir, 'releases.json');
    writeReleaseFile(env.releaseFile, '0.41.2');
    env.serverA = await startServer({
      binDir,
      workDir: env.workDir,
      logDir,
      name: 'server-a',
      env: { VELMOR_RELEASE_FILE: env.releaseFile },
    });
    // The second server shares the first one's store, so it knows the device registered there.
    env.serverB = await startServer({
      binDir,
      workDir: env.workDir,
      logDir,
      name: 'server-b',
      dataDir: path.join(env.workDir, 'server-a'),
    });
    step(`servers A ${env.serverA.url} and B ${env.serverB.url}`);
    env.desktop = new Desktop({ name: 'desktop', binDir, workDir: env.workDir, logDir, serverUrl: env.serverA.url });
    await env.desktop.waitBridge();
    env.ui = await openRecordingPage();
  });

  after(async () => {
    await env.ui?.close();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('opens on Connection, and every section opens from the navigation column', async () => {
    await openSettings(env.ui);
    await env.ui.testId('settings-section-connection').waitFor({ state: 'visible', timeout: 10_000 });
    const nav = await env.ui.page.locator('.settings-nav .nav-item').allTextContents();
    assert.deepEqual(nav, ['Connection', 'View', 'Language', 'Sound', 'Startup', 'Network', 'Security', 'Notifications', 'Data', 'About']);
    for (const id of kSections) {
      await openSection(env.ui, id);
      step(`section ${id} opened`);
    }
    await env.ui.page.screenshot({ path: path.join(outDir, 'about-dark.png') });
    await openSection(env.ui, 'data');
    const sessions = await env.ui.testId('data-sessions').textContent();
    assert.match(sessions, /^\d+ records$/);
    await env.ui.page.screenshot({ path: path.join(outDir, 'data-dark.png') });
  });

  it('a setting changed twice quickly is saved once, with the last value, and kept over a restart', async () => {
    await openSection(env.ui, 'sound');
    const volume = env.ui.testId('setting-soundVolume');
    await waitFor('the sound section to show the stored volume', async () => (await volume.inputValue()) === '80');
    const before = env.ui.sentCalls.filter((c) => c.call === 'UpdateUserSettings').length;
    assert.equal(before, 0, 'nothing was changed yet');
    await volume.fill('35');
    await volume.fill('60');
    const saves = () => env.ui.sentCalls.filter((c) => c.call === 'UpdateUserSettings');
    await waitFor('the page to save the settings', () => saves().length > 0, { timeoutMs: 10_000 });
    await waitFor('settings.json to hold the saved volume', () => {
      const file = path.join(env.desktop.dataDir, 'settings.json');
      return fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).soundVolume === 60;
    });
    // Leaving the page saves whatever still waits: with the one save done, nothing may.
    await env.ui.testId('page-back').click();
    await env.ui.waitHomeReady();
    assert.equal(saves().length, 1, `saves sent: ${JSON.stringify(saves().map((c) => c.args[0].soundVolume))}`);
    assert.equal(saves()[0].args[0].soundVolume, 60);
    step('two quick changes, one save of the last value');

    await env.ui.close();
    env.ui = null;
    await env.desktop.restart();
    assert.equal((await bridgeCall(env.desktop.bridgeUrl, 'GetUserSettings')).soundVolume, 60);
    env.ui = await openRecordingPage();
    await openSettings(env.ui);
    await openSection(env.ui, 'sound');
    await waitFor('the restarted program to show volume 60', async () =>
      (await env.ui.testId('setting-soundVolume').inputValue()) === '60');
    step('the restarted program still has volume 60');
  });

  it('a switch follows the copy at once and reaches the backend', async () => {
    await openSection(env.ui, 'notifications');
    const sw = env.ui.testId('setting-notifyChat');
    await waitFor('the stored notifyChat to show', async () => (await sw.getAttribute('aria-checked')) === 'true');
    await sw.click();
    assert.equal(await sw.getAttribute('aria-checked'), 'false');
    await waitFor('the program to store notifyChat off', async () =>
      (await bridgeCall(env.desktop.bridgeUrl, 'GetUserSettings')).notifyChat === false);
  });

  it('the unattended password: a short one is refused on the page, a good one is set, then cleared', async () => {
    await openSection(env.ui, 'security');
    assert.equal(await env.ui.testId('pwd-state').textContent(), 'No password set');
    assert.match(await env.ui.testId('pwd-hint').textContent(), /8 characters/);
    await env.ui.testId('pwd-input').fill('1234567');
    await env.ui.testId('pwd-set').click();
    const error = env.ui.testId('pwd-error');
    await error.waitFor({ state: 'visible', timeout: 10_000 });
    assert.equal(await error.textContent(), kShortPasswordError);
    assert.equal((await bridgeCall(env.desktop.bridgeUrl, 'GetUserSettings')).unattendedPasswordSet, false);
    step('short password refused');

    await env.ui.testId('pwd-input').fill('correct horse battery');
    await env.ui.testId('pwd-input').press('Enter');
    await env.ui.testId('pwd-confirmed').waitFor({ state: 'visible', timeout: 10_000 });
    assert.equal(await env.ui.testId('pwd-state').textContent(), 'Password is set');
    assert.equal(await error.count(), 0, 'the old error goes once a password is accepted');
    assert.equal((await bridgeCall(env.desktop.bridgeUrl, 'GetUserSettings')).unattendedPasswordSet, true);
    assert.ok(fs.readFileSync(path.join(env.desktop.dataDir, 'unattended.hash'), 'utf8').startsWith('argon2id$'));
    assert.ok(!fs.readFileSync(path.join(env.desktop.dataDir, 'unattended.hash'), 'utf8').includes('correct horse'));
    step('password set');

    await env.ui.testId('pwd-clear').click();
    await waitFor('the page to show no password', async () =>
      (await env.ui.testId('pwd-state').textContent()) === 'No password set');
    assert.equal((await bridgeCall(env.desktop.bridgeUrl, 'GetUserSettings')).unattendedPasswordSet, false);
    assert.equal(fs.existsSync(path.join(env.desktop.dataDir, 'unattended.hash')), false);
    step('password cleared');
  });

  it('"Check for updates": nothing newer, then an offer (an event, no line on the page)', async () => {
    await openSection(env.ui, 'about');
    await env.ui.testId('check-updates').click();
    const line = env.ui.testId('update-line');
    await line.waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await line.textContent(), "You're up to date");
    step('nothing newer: up to date');

    writeReleaseFile(env.releaseFile, '0.42.0');
    // Builds without a release key have no updater: nothing is ever offered, nothing can fail.
    env.hasUpdater = (await bridgeCall(env.desktop.bridgeUrl, 'CheckForUpdate')) !== null;
    if (!env.hasUpdater) {
      step('this build has no updater (no release key): the page can only be up to date');
      return;
    }
    const events = await BridgeConnection.open(env.desktop.bridgeUrl);
    try {
      await env.ui.testId('check-updates').click();
      const offer = await events.waitEvent('update:available', 20_000);
      assert.equal(offer.version, '0.42.0');
      await waitFor('the check to finish', () => env.ui.testId('check-updates').isEnabled());
      assert.equal(await line.count(), 0, 'an offer shows no line on the page');
      step(`offered ${offer.version}`);
    } finally {
      events.close();
    }
  });

  it('the server list moves signalling to a second server; probing measures both', async () => {
    await openSection(env.ui, 'connection');
    const row0 = env.ui.testId('server-url-0');
    await waitFor('the stored server list', async () => (await row0.inputValue()) === env.serverA.url);
    await waitFor('the footer to show server A', async () => (await footerText(env.ui)).includes(hostOf(env.serverA.url)));
    await env.ui.page.screenshot({ path: path.join(outDir, 'connection-before.png') });

    await row0.fill(`  ${env.serverB.url} `);
    await env.ui.testId('server-add').click();
    await env.ui.testId('server-url-1').fill(env.serverA.url);
    await env.ui.testId('server-add').click();
    // An empty row is dropped when saving.
    await env.ui.testId('conn-save').click();
    await env.ui.testId('conn-saved').waitFor({ state: 'visible', timeout: 10_000 });
    const stored = JSON.parse(fs.readFileSync(path.join(env.desktop.dataDir, 'connection.json'), 'utf8'));
    assert.deepEqual(stored.server_urls, [env.serverB.url, env.serverA.url]);
    assert.equal(stored.main_url, env.serverB.url);

    await waitFor(
      'the footer to show server B, connected',
      async () => {
        await env.ui.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
        const text = await footerText(env.ui);
        const connected = await env.ui.testId('server-status').getAttribute('data-connected');
        return text.includes(hostOf(env.serverB.url)) && connected === 'true';
      },
      { timeoutMs: 40_000, intervalMs: 1000 },
    );
    const current = await bridgeCall(env.desktop.bridgeUrl, 'GetCurrentServer');
    assert.equal(current.endpoint, env.serverB.url);
    assert.equal(current.isConnected, true);
    step(`moved to ${current.name}`);

    await env.ui.testId('probe-servers').click();
    await waitFor('two probed servers, each with a latency', async () => {
      const rows = env.ui.testId('probe-row');
      if ((await rows.count()) !== 2) return false;
      const latencies = await env.ui.testId('probe-latency').allTextContents();
      return latencies.every((l) => /^\d+ ms$/.test(l)) ? latencies : false;
    });
    const active = env.ui.page.locator('[data-testid="probe-row"][data-current="true"]');
    assert.equal(await active.count(), 1);
    assert.equal(await active.getAttribute('data-endpoint'), env.serverB.url);
    assert.equal(await active.locator('.active-badge').textContent(), 'active');
    await env.ui.page.screenshot({ path: path.join(outDir, 'connection-after.png') });
    step(`probed: ${(await env.ui.testId('probe-latency').allTextContents()).join(', ')}`);
  });

  it('"Check for updates" when the program\'s server does not answer', async () => {
    await env.serverA.child.stop();
    await openSection(env.ui, 'about');
    await env.ui.testId('check-updates').click();
    const line = env.ui.testId('update-line');
    await line.waitFor({ state: 'visible', timeout: 30_000 });
    assert.equal(
      await line.textContent(),
      env.hasUpdater ? 'Could not check for updates' : "You're up to date",
    );
    // Signalling stayed on server B.
    assert.equal((await bridgeCall(env.desktop.bridgeUrl, 'GetCurrentServer')).endpoint, env.serverB.url);
  });
});
