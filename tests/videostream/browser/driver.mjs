// Drives headless Chromium as the operator's video viewer for the videostream tests and benchmark.
// Serves viewer.html from a loopback HTTP server, relays signals as JSON lines: stdin takes
// {"kind":"offer"|"ice"|"accept","data":...} (or {"kind":"quit"}); stdout gives
// {"kind":"ready"|"answer"|"ice"|"state"|"stats"|"frame"|"error"|"log","data":...}.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const page = fs.readFileSync(path.join(here, 'viewer.html'));
const emit = (kind, data) => process.stdout.write(JSON.stringify({ kind, data }) + '\n');

const server = http.createServer((req, res) => {
  if (req.url === '/' || req.url === '/viewer.html') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page);
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-chromium-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    // Host candidates as addresses: libnice cannot resolve mDNS names.
    '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--allow-loopback-in-peer-connection',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});

let closing = false;
async function shutdown(code) {
  if (closing) return;
  closing = true;
  await context.close().catch(() => {});
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGTERM', () => shutdown(0));

try {
  const tab = context.pages()[0] ?? (await context.newPage());
  tab.on('console', (m) => emit('log', m.text()));
  tab.on('pageerror', (e) => emit('error', String(e)));
  await tab.exposeFunction('velmorSignal', (kind, data) => emit(kind, data));
  await tab.goto(`http://127.0.0.1:${server.address().port}/viewer.html`);
  emit('ready', '');

  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    const msg = JSON.parse(line);
    if (msg.kind === 'quit') break;
    await tab.evaluate(([kind, data]) => window.handleSignal(kind, data), [msg.kind, msg.data]);
  }
} catch (e) {
  emit('error', String(e && e.stack ? e.stack : e));
  await shutdown(1);
}
await shutdown(0);
