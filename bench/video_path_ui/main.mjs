// Video path through the web UI, measured where the user sees it: a real server, the agent program
// on a 1920x1080 Xvfb whose screen shows a clock (bench_video_path_ui_painter), the operator's page
// in Debian's chromium. Over 10 s it reports the frames per second the operator's <video> decoded
// and the paint-to-display delay: each shown frame is drawn onto a canvas in the page, the clock
// is read back from its pixels and compared with the page's own clock (same machine, same time).
// The baseline of the same run is the painter's own rate, what the agent's screen offered. The
// agent's CPU is that of its program and, on the canvas path, of the browser showing its page.
//
// Not a CTest test. Needs velmor-server, velmor-desktop and bench_video_path_ui_painter built:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket bench/video_path_ui/main.mjs'
// Both agent paths are measured in the same run, each with its own pair of programs: the program's
// own streamer ("backend") and the agent page's canvas streamer ("canvas").
// Environment: VELMOR_BIN_DIR (default build/bin), BENCH_SECONDS (default 10), BENCH_PATHS (default
// "backend,canvas").
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridgeCall } from '../../tests/ui_e2e/lib/bridge.mjs';
import { UiBrowser } from '../../tests/ui_e2e/lib/browser.mjs';
import { Child, stopAll } from '../../tests/ui_e2e/lib/children.mjs';
import { prepareNamespace, restoreNamespace } from '../../tests/ui_e2e/lib/network.mjs';
import { Desktop, startServer } from '../../tests/ui_e2e/lib/programs.mjs';
import { sleep, step, waitFor } from '../../tests/ui_e2e/lib/steps.mjs';
import { startXvfb } from '../../tests/ui_e2e/lib/xserver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const seconds = Number(process.env.BENCH_SECONDS || 10);
const kPassword = 'bench password';

// Runs in the page: reads the painter's clock back from every frame the <video> presents.
// The block layout matches painter.cpp: 24 blocks of 64 px from (64, 64), inverted copy below.
function installReader() {
  const video = document.querySelector('[data-testid="remote-video"]');
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const r = { frames: 0, valid: 0, delays: [], stop: false };
  window.__clockReader = r;
  const onFrame = () => {
    if (r.stop) return;
    const shownAt = Date.now();
    r.frames++;
    const w = video.videoWidth;
    const h = video.videoHeight;
    const sx = w / 1920;
    const sy = h / 1080;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    ctx.drawImage(video, 0, 0, w, h);
    const band = ctx.getImageData(0, 0, w, Math.ceil(200 * sy)).data;
    const lum = (x, y) => {
      const i = (Math.round(y * sy) * w + Math.round(x * sx)) * 4;
      return (band[i] + band[i + 1] + band[i + 2]) / 3;
    };
    let value = 0;
    let ok = true;
    for (let i = 0; i < 24; i++) {
      const cx = 64 + i * 64 + 32;
      const top = lum(cx, 96);
      const bottom = lum(cx, 160);
      // Each pair must read as clearly opposite: one bright, one dark.
      if (Math.abs(top - bottom) < 96) {
        ok = false;
        break;
      }
      value = (value << 1) | (top > bottom ? 1 : 0);
    }
    if (ok) {
      r.valid++;
      r.delays.push((shownAt - value) & 0xffffff);
    }
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
}

// CPU ticks (user + system) of every process, by pid, with its parent and command line.
function processTable() {
  const table = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8');
      table.set(Number(d), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]), cmdline });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// The pids of `roots` and of everything below them.
function processTree(table, roots) {
  const tree = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of table) {
      if (!tree.has(pid) && tree.has(p.ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return tree;
}

const kTicksPerSecond = 100;

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function main() {
  const modes = (process.env.BENCH_PATHS || 'backend,canvas').split(',').map((m) => m.trim()).filter(Boolean);
  const net = prepareNamespace();
  if (net.skip) {
    console.error(`bench_video_path_ui: ${net.skip}`);
    process.exit(2);
  }
  const painterBin = path.join(binDir, 'bench_video_path_ui_painter');
  for (const f of ['velmor-server', 'velmor-desktop', 'bench_video_path_ui_painter']) {
    if (!fs.existsSync(path.join(binDir, f))) throw new Error(`${f} is not built in ${binDir}`);
  }
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-bench-ui-'));
  const logDir = path.join(workDir, 'logs');
  fs.mkdirSync(logDir);
  const browsers = [];
  try {
    const { display } = await startXvfb({ width: 1920, height: 1080, logDir });
    const painter = new Child('painter', painterBin, [], { env: { ...process.env, DISPLAY: display }, logDir });
    const paintedCount = () => {
      const m = [...fs.readFileSync(painter.logPath, 'utf8').matchAll(/painted (\d+)/g)];
      return m.length ? Number(m[m.length - 1][1]) : 0;
    };
    await waitFor('the painter to start', () => paintedCount() > 0, { timeoutMs: 10_000 });

    const server = await startServer({ binDir, workDir, logDir });
    const common = { binDir, workDir, logDir, serverUrl: server.url };
    // One path with its own pair of programs; the painter, the screen and the server are shared.
    const measure = async (mode) => {
      const env = { VELMOR_VIDEO_MODE: mode };
      const agent = new Desktop({ ...common, name: `agent-${mode}`, display, env });
      const operator = new Desktop({ ...common, name: `operator-${mode}`, env });
      await agent.waitBridge();
      await operator.waitBridge();
      const answered = await bridgeCall(agent.bridgeUrl, 'GetVideoMode').catch(() => 'canvas');
      if (answered !== mode) throw new Error(`asked for the ${mode} path, the agent answers "${answered}"`);
      await bridgeCall(agent.bridgeUrl, 'SetUnattendedPassword', kPassword);
      const agentId = await bridgeCall(agent.bridgeUrl, 'GetDeviceID');
      step(`agent video mode "${mode}"`);

      // The canvas streamer lives in the agent's page; the backend streamer needs none.
      let agentPage = null;
      if (mode !== 'backend') {
        agentPage = await UiBrowser.open('agent', agent.pageUrl, { theme: 'dark' });
        browsers.push(agentPage);
        await agentPage.waitHomeReady();
      }
      const op = await UiBrowser.open('operator', operator.pageUrl, { theme: 'dark', viewport: { width: 1920, height: 1200 } });
      browsers.push(op);
      await op.waitHomeReady();
      await op.testId('mode-password').click();
      await op.testId('connect-password').fill(kPassword);
      await op.testId('connect-id').pressSequentially(agentId);
      await op.testId('connect-btn').click();
      await op.waitScreen('session', 40_000);
      await waitFor('the operator video to connect and decode', async () => {
        const s = await op.videoStats();
        return s && s.framesDecoded > 0;
      }, { timeoutMs: 45_000 });
      step('video flowing; 3 s warm-up');
      await sleep(3000);

      await op.page.evaluate(installReader);
      // The agent's processes: its program and, when it streams, the browser of its page.
      const agentRoots = (table) => [
        agent.child.pid,
        ...[...table].filter(([, p]) => agentPage && p.cmdline.includes(agentPage.profile)).map(([pid]) => pid),
      ];
      const table0 = processTable();
      const s0 = await op.videoStats();
      const p0 = paintedCount();
      const t0 = Date.now();
      await sleep(seconds * 1000);
      const s1 = await op.videoStats();
      const p1 = paintedCount();
      const t1 = Date.now();
      const table1 = processTable();
      let agentTicks = 0;
      for (const pid of processTree(table1, agentRoots(table1))) {
        agentTicks += table1.get(pid).ticks - (table0.get(pid)?.ticks ?? 0);
      }
      const reader = await op.page.evaluate(() => {
        window.__clockReader.stop = true;
        const v = document.querySelector('[data-testid="remote-video"]');
        return { ...window.__clockReader, width: v.videoWidth, height: v.videoHeight };
      });

      const elapsed = (t1 - t0) / 1000;
      const decodedFps = (s1.framesDecoded - s0.framesDecoded) / elapsed;
      const paintedFps = (p1 - p0) / elapsed;
      const mbps = ((s1.bytesReceived - s0.bytesReceived) * 8) / elapsed / 1e6;
      const delays = reader.delays.filter((d) => d < 60_000).sort((a, b) => a - b);
      const result = {
        mode,
        seconds: Number(elapsed.toFixed(2)),
        videoSize: `${reader.width}x${reader.height}`,
        paintedFps: Number(paintedFps.toFixed(1)),
        decodedFps: Number(decodedFps.toFixed(1)),
        decodedToPaintedRatio: Number((decodedFps / paintedFps).toFixed(3)),
        framesDropped: s1.framesDropped - s0.framesDropped,
        megabitsPerSecond: Number(mbps.toFixed(2)),
        agentCores: Number((agentTicks / kTicksPerSecond / elapsed).toFixed(2)),
        framesShown: reader.frames,
        framesWithReadableClock: reader.valid,
        delayMs: delays.length
          ? { min: delays[0], median: percentile(delays, 50), p90: percentile(delays, 90), max: delays[delays.length - 1] }
          : null,
      };
      console.log(`video path through the web UI (${mode} streamer, agent 1920x1080, ${elapsed.toFixed(1)} s):`);
      console.log(`  painted on the agent's screen  ${result.paintedFps} fps (baseline)`);
      console.log(`  decoded by the operator's page ${result.decodedFps} fps (${result.decodedToPaintedRatio} of baseline), video ${result.videoSize}, ${result.megabitsPerSecond} Mbit/s, ${result.framesDropped} dropped`);
      console.log(`  agent CPU                       ${result.agentCores} cores (program${agentPage ? ' and its page' : ''})`);
      if (result.delayMs) {
        const d = result.delayMs;
        console.log(`  paint-to-display delay          median ${d.median} ms, p90 ${d.p90} ms, min ${d.min} ms, max ${d.max} ms (${reader.valid} of ${reader.frames} shown frames readable)`);
      } else {
        console.log(`  paint-to-display delay          no readable frame among ${reader.frames} shown`);
      }
      console.log(JSON.stringify(result));
      for (const b of browsers.splice(0)) await b.close();
      await agent.stop();
      await operator.stop();
      return result;
    };
    const results = {};
    for (const mode of modes) results[mode] = await measure(mode);
    if (results.backend && results.canvas) {
      const ratio = results.backend.decodedFps / Math.max(results.canvas.decodedFps, 0.01);
      console.log(`backend path / canvas path, frames decoded per second: ${ratio.toFixed(1)}x (target at least 3x)`);
      const cpu = results.backend.agentCores / Math.max(results.canvas.agentCores, 0.01);
      console.log(`backend path / canvas path, agent CPU: ${cpu.toFixed(2)}x`);
    }
  } finally {
    for (const b of browsers) await b.close();
    await stopAll();
    fs.rmSync(workDir, { recursive: true, force: true });
    if (net.created) restoreNamespace();
  }
}

main().catch((err) => {
  console.error(`bench_video_path_ui: ${err.stack || err}`);
  process.exitCode = 1;
});
