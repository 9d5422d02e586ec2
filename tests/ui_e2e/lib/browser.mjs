// Debian's chromium driven by playwright-core (no browser of Playwright's own is ever fetched),
// one browser with its own empty profile per side, like two people on two machines.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { step, waitFor } from './steps.mjs';

export const kChromium = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

const kArgs = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Host candidates as plain addresses: the backend's ICE library cannot resolve mDNS names.
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--allow-loopback-in-peer-connection',
  '--autoplay-policy=no-user-gesture-required',
  '--use-fake-ui-for-media-stream',
];

/**
 * Every page here is on 127.0.0.1; no name is ever looked up, so no DNS query leaves the browser.
 * `aliases` are names that resolve to 127.0.0.1 all the same, as a rebinding name would.
 */
function resolverRules(aliases) {
  const maps = aliases.map((name) => `MAP ${name} 127.0.0.1`);
  return `--host-resolver-rules=${[...maps, 'MAP * ~NOTFOUND', 'EXCLUDE localhost', 'EXCLUDE 127.0.0.1'].join(' , ')}`;
}

export class UiBrowser {
  /**
   * Opens `url` in a new browser with `locale` ("en"/"ru") and `theme` ("light"/"dark") already in
   * the page's local storage when its scripts start; `aliases` are host names that lead to 127.0.0.1.
   */
  static async open(
    name,
    url,
    { locale = 'en', theme = 'light', viewport = { width: 1280, height: 800 }, aliases = [] } = {},
  ) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), `velmor-ui-e2e-${name}-`));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: kChromium,
      headless: true,
      args: [...kArgs, resolverRules(aliases)],
      viewport,
      // Playwright would otherwise close the browser on its own when the test gets SIGTERM.
      handleSIGTERM: false,
      handleSIGINT: false,
    });
    const b = new UiBrowser(name, context, profile);
    try {
      await context.addInitScript(
        ([l, t]) => {
          localStorage.setItem('locale', l);
          localStorage.setItem('zpq-theme', t);
        },
        [locale, theme],
      );
      b.page = context.pages()[0] ?? (await context.newPage());
      b.page.on('pageerror', (e) => step(`${name} page error: ${e.message}`));
      b.page.on('console', (m) => {
        b.consoleLines.push(`${m.type()}: ${m.text()}`);
        if (b.consoleLines.length > 200) b.consoleLines.shift();
      });
      await b.page.goto(url, { waitUntil: 'load', timeout: 30_000 });
    } catch (err) {
      await b.close();
      throw err;
    }
    return b;
  }

  constructor(name, context, profile) {
    this.name = name;
    this.context = context;
    this.profile = profile;
    this.consoleLines = [];
  }

  /** window.__velmor.state() of the page. */
  state() {
    return this.page.evaluate(() => window.__velmor?.state() ?? null);
  }

  videoStats() {
    return this.page.evaluate(() => window.__velmor?.videoStats() ?? null);
  }

  testId(id) {
    return this.page.getByTestId(id);
  }

  async waitScreen(screen, timeoutMs = 30_000) {
    let seen = null;
    try {
      await waitFor(`${this.name} to show the "${screen}" screen`, async () => {
        seen = await this.state();
        return seen?.screen === screen;
      }, { timeoutMs });
    } catch (err) {
      const lines = this.consoleLines.slice(-10).join(' | ');
      throw new Error(`${err.message}; page state: ${JSON.stringify(seen)}; last console lines: ${lines}`);
    }
  }

  /** Home with its own ID shown and the server connected. */
  async waitHomeReady(timeoutMs = 40_000) {
    let seen = null;
    try {
      return await waitFor(`${this.name}'s home to show its ID and a connected server`, async () => {
        const s = await this.state();
        seen = s && { screen: s.screen, wsConnected: s.wsConnected, deviceID: s.deviceID };
        return s && s.screen === 'home' && s.wsConnected && s.deviceID ? s.deviceID : null;
      }, { timeoutMs });
    } catch (err) {
      throw new Error(`${err.message}; page state: ${JSON.stringify(seen)}`);
    }
  }

  async screenshot(file) {
    await this.page.screenshot({ path: file });
    step(`screenshot ${path.relative(process.cwd(), file) || file}`);
  }

  async close() {
    await this.context.close().catch(() => {});
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}
