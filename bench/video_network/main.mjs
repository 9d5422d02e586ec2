// Video over shaped links, measured where the operator sees it: a real server, the agent program
// (backend streamer) on a 1920x1080 Xvfb showing a scrolling document and a clock
// (bench_video_network_painter), the operator's page in Debian's chromium. In one run, with the
// video's UDP on loopback shaped by `tc` (htb class holding a tbf; other traffic unshaped):
//   unshaped, 20, 5 and 2 Mbit/s: frames per second the agent gave its encoder and the operator's
//   <video> decoded, paint-to-display delay p50/p95 (the clock read back from each shown frame),
//   packets the shaper dropped, the encoder's target (the agent's "video rate" log lines) and the
//   agent's CPU;
//   then the 2 Mbit/s limit lifted: seconds until the picture is back (a 1 s window at 25 fps, or
//   80 % of the unshaped rate if lower, with p95 delay under 150 ms, or 1.25 times the unshaped p95
//   if higher) and until the target is back at 80 % of the unshaped one;
//   then a still page of text: the PSNR of the shown picture against the screen after 3 and 10 s,
//   and the agent's CPU and the decoded frame rate over the 5 s after that.
//
// Not a CTest test. Needs velmor-server, velmor-desktop and bench_video_network_painter built:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket bench/video_network/main.mjs'
// Environment: VELMOR_BIN_DIR (programs; default build/bin), BENCH_PAINTER (default
// build/bin/bench_video_network_painter), BENCH_SECONDS (per link, default 10), BENCH_SETTLE
// (seconds before each measurement, default 6), BENCH_LINKS (the links in Mbit/s, 0 for unshaped;
// default "0,20,5,2"; the lifted-limit step needs 0 first and 2), BENCH_LOG_DIR (keeps the logs and
// the still pictures there).
import { execFileSync } from 'node:child_process';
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
const painterBin = process.env.BENCH_PAINTER || path.join(repo, 'build/bin/bench_video_network_painter');
const seconds = Number(process.env.BENCH_SECONDS || 10);
const settle = Number(process.env.BENCH_SETTLE || 6);
const kPassword = 'bench password';
const kTicksPerSecond = 100;

// ---- the link -------------------------------------------------------------------------------
function tc(...args) {
  return execFileSync('tc', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// UDP (the media) goes through class 1:2, everything else (signalling, bridge, the browser's
// control) through the unshaped default class. The leaf of 1:2 is a tbf when shaped.
function setupShaper() {
  execFileSync('ip', ['link', 'set', 'lo', 'mtu', '1500']);
  tc('qdisc', 'add', 'dev', 'lo', 'root', 'handle', '1:', 'htb', 'default', '1', 'r2q', '100000');
  tc('class', 'add', 'dev', 'lo', 'parent', '1:', 'classid', '1:1', 'htb', 'rate', '10gbit');
  tc('class', 'add', 'dev', 'lo', 'parent', '1:', 'classid', '1:2', 'htb', 'rate', '10gbit');
  tc('qdisc', 'add', 'dev', 'lo', 'parent', '1:2', 'handle', '20:', 'pfifo', 'limit', '10000');
  tc('filter', 'add', 'dev', 'lo', 'parent', '1:', 'protocol', 'ip', 'prio', '1', 'u32', 'match', 'ip', 'protocol',
    '17', '0xff', 'flowid', '1:2');
}

function shape(mbit) {
  tc('qdisc', 'del', 'dev', 'lo', 'parent', '1:2', 'handle', '20:');
  if (mbit) {
    tc('qdisc', 'add', 'dev', 'lo', 'parent', '1:2', 'handle', '20:', 'tbf', 'rate', `${mbit}mbit`, 'burst',
      '32kbit', 'latency', '50ms');
  } else {
    tc('qdisc', 'add', 'dev', 'lo', 'parent', '1:2', 'handle', '20:', 'pfifo', 'limit', '10000');
  }
}

// Packets sent and dropped by the media leaf so far.
function shaperCounters() {
  const q = JSON.parse(tc('-s', '-j', 'qdisc', 'show', 'dev', 'lo')).find((x) => x.handle === '20:');
  return { packets: q?.packets ?? 0, drops: q?.drops ?? 0 };
}

// ---- the agent ------------------------------------------------------------------------------
function processTable() {
  const table = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(d), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

function cpuTicks(pid) {
  return processTable().get(pid)?.ticks ?? 0;
}

// The agent's "video rate" lines since byte `from`: [{t, target_kbps, max_fps, scale_step, ...}].
function rateLines(logPath, from = 0) {
  const text = fs.readFileSync(logPath, 'utf8').slice(from);
  const out = [];
  for (const line of text.split('\n')) {
    if (!line.includes('"video rate"')) continue;
    try {
      out.push(JSON.parse(line));
    } catch {
      // a partly written line
    }
  }
  return out;
}

// ---- the operator's page --------------------------------------------------------------------
// Runs in the page: reads the painter's clock back from every frame the <video> presents.
function installReader() {
  const video = document.querySelector('[data-testid="remote-video"]');
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const r = { samples: [], stop: false };
  window.__clockReader = r;
  const onFrame = () => {
    if (r.stop) return;
    const shownAt = Date.now();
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
      if (Math.abs(top - bottom) < 96) {
        ok = false;
        break;
      }
      value = (value << 1) | (top > bottom ? 1 : 0);
    }
    r.samples.push([shownAt, ok ? (shownAt - value) & 0xffffff : -1, w]);
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
}

const takeSamples = (op) =>
  op.page.evaluate(() => {
    const s = window.__clockReader.samples;
    window.__clockReader.samples = [];
    return s;
  });

// The shown picture as RGB, base64.
const grabPicture = (op) =>
  op.page.evaluate(() => {
    const video = document.querySelector('[data-testid="remote-video"]');
    const c = document.createElement('canvas');
    c.width = video.videoWidth;
    c.height = video.videoHeight;
    const ctx = c.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(video, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    const rgb = new Uint8Array((d.length / 4) * 3);
    for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
      rgb[j] = d[i];
      rgb[j + 1] = d[i + 1];
      rgb[j + 2] = d[i + 2];
    }
    let bin = '';
    for (let i = 0; i < rgb.length; i += 0x8000) bin += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, rgb: btoa(bin) };
  });

function readPpm(file) {
  const buf = fs.readFileSync(file);
  const header = buf.subarray(0, 64).toString('latin1').split(/\s+/);
  const width = Number(header[1]);
  const height = Number(header[2]);
  const offset = buf.length - width * height * 3;
  return { width, height, rgb: buf.subarray(offset) };
}

// PSNR in dB of the luma (BT.601) and of all three channels.
function psnr(a, b) {
  if (a.width !== b.width || a.height !== b.height) return null;
  let se = 0;
  let seY = 0;
  const n = a.width * a.height;
  for (let i = 0; i < n * 3; i += 3) {
    const dr = a.rgb[i] - b.rgb[i];
    const dg = a.rgb[i + 1] - b.rgb[i + 1];
    const db = a.rgb[i + 2] - b.rgb[i + 2];
    se += dr * dr + dg * dg + db * db;
    const dy = 0.299 * dr + 0.587 * dg + 0.114 * db;
    seY += dy * dy;
  }
  const db = (mse) => (mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse));
  return { y: db(seY / n), rgb: db(se / (n * 3)) };
}

const percentile = (sorted, p) =>
  sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : null;

function summarize(samples, elapsed) {
  const delays = samples.map((s) => s[1]).filter((d) => d >= 0 && d < 60_000).sort((a, b) => a - b);
  return {
    shownFps: samples.length / elapsed,
    p50: percentile(delays, 50),
    p95: percentile(delays, 95),
    width: samples.length ? samples[samples.length - 1][2] : 0,
  };
}

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] : null);

async function main() {
  const net = prepareNamespace();
  if (net.skip) {
    console.error(`bench_video_network: ${net.skip}`);
    process.exit(2);
  }
  for (const f of [path.join(binDir, 'velmor-server'), path.join(binDir, 'velmor-desktop'), painterBin]) {
    if (!fs.existsSync(f)) throw new Error(`${f} is not built`);
  }
  setupShaper();
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-bench-net-'));
  const logDir = process.env.BENCH_LOG_DIR || path.join(workDir, 'logs');
  fs.mkdirSync(logDir, { recursive: true });
  const stillPpm = path.join(workDir, 'still.ppm');
  let op = null;
  try {
    const { display } = await startXvfb({ width: 1920, height: 1080, logDir });
    const painter = new Child('painter', painterBin, [stillPpm], { env: { ...process.env, DISPLAY: display }, logDir });
    const painterLog = () => fs.readFileSync(painter.logPath, 'utf8');
    const paintedCount = () => {
      const m = [...painterLog().matchAll(/painted (\d+)/g)];
      return m.length ? Number(m[m.length - 1][1]) : 0;
    };
    await waitFor('the painter to start', () => paintedCount() > 0, { timeoutMs: 10_000 });

    const server = await startServer({ binDir, workDir, logDir });
    const common = { binDir, workDir, logDir, serverUrl: server.url };
    const env = { VELMOR_VIDEO_MODE: 'backend' };
    const agent = new Desktop({ ...common, name: 'agent', display, env });
    const operator = new Desktop({ ...common, name: 'operator', env });
    await agent.waitBridge();
    await operator.waitBridge();
    await bridgeCall(agent.bridgeUrl, 'SetUnattendedPassword', kPassword);
    const agentId = await bridgeCall(agent.bridgeUrl, 'GetDeviceID');
    op = await UiBrowser.open('operator', operator.pageUrl, { theme: 'dark', viewport: { width: 1920, height: 1200 } });
    await op.waitHomeReady();
    await op.testId('mode-password').click();
    await op.testId('connect-password').fill(kPassword);
    await op.testId('connect-id').pressSequentially(agentId);
    await op.testId('connect-btn').click();
    await op.waitScreen('session', 40_000);
    await waitFor('the operator video to decode', async () => {
      const s = await op.videoStats();
      return s && s.framesDecoded > 0;
    }, { timeoutMs: 45_000 });
    await op.page.evaluate(installReader);
    const agentLog = agent.child.logPath;
    const agentPid = agent.child.pid;
    step('video flowing');

    // One link case: shape, settle, measure.
    const measure = async (mbit) => {
      shape(mbit);
      await sleep(settle * 1000);
      await takeSamples(op);
      const logFrom = fs.statSync(agentLog).size;
      const s0 = await op.videoStats();
      const q0 = shaperCounters();
      const c0 = cpuTicks(agentPid);
      const p0 = paintedCount();
      const t0 = Date.now();
      await sleep(seconds * 1000);
      const s1 = await op.videoStats();
      const q1 = shaperCounters();
      const c1 = cpuTicks(agentPid);
      const p1 = paintedCount();
      const elapsed = (Date.now() - t0) / 1000;
      const shown = summarize(await takeSamples(op), elapsed);
      const rates = rateLines(agentLog, logFrom);
      const targets = rates.map((r) => r.target_kbps);
      const sent = q1.packets - q0.packets;
      const dropped = q1.drops - q0.drops;
      return {
        link: mbit ? `${mbit} Mbit/s` : 'unshaped',
        paintedFps: (p1 - p0) / elapsed,
        decodedFps: (s1.framesDecoded - s0.framesDecoded) / elapsed,
        shownFps: shown.shownFps,
        p50: shown.p50,
        p95: shown.p95,
        width: shown.width,
        mbps: ((s1.bytesReceived - s0.bytesReceived) * 8) / elapsed / 1e6,
        loss: sent + dropped > 0 ? dropped / (sent + dropped) : 0,
        reportedLoss: median(rates.map((r) => r.loss).filter((l) => l >= 0)),
        targetKbps: median(targets),
        targetMin: targets.length ? Math.min(...targets) : null,
        targetMax: targets.length ? Math.max(...targets) : null,
        maxFps: rates.length ? rates[rates.length - 1].max_fps : null,
        agentFps: median(rates.map((r) => r.pushed_fps)),
        agentCores: (c1 - c0) / kTicksPerSecond / elapsed,
      };
    };

    const results = [];
    const links = (process.env.BENCH_LINKS ?? '0,20,5,2').split(',').filter((x) => x !== '').map(Number);
    for (const mbit of links) {
      const r = await measure(mbit);
      results.push(r);
      step(`${r.link}: ${r.decodedFps.toFixed(1)} fps, p95 ${r.p95} ms`);
    }

    // Lift the 2 Mbit/s limit and watch the picture and the target come back.
    let pictureBack = null;
    let targetBack = null;
    let backFps = null;
    let backP95 = null;
    const unshapedTarget = results[0]?.targetKbps ?? 0;
    if (links.includes(2) && links[0] === 0) {
      // "Back" is judged against the unshaped link of this run: on a small machine the browser's own
      // decoding limits the frame rate and adds delay whatever the link.
      backFps = Math.min(25, 0.8 * results[0].shownFps);
      backP95 = Math.max(150, 1.25 * (results[0].p95 ?? 0));
      await takeSamples(op);
      const lifted = Date.now();
      shape(0);
      let window = [];
      let logFrom = fs.statSync(agentLog).size;
      while (Date.now() - lifted < 30_000 && (pictureBack === null || targetBack === null)) {
        await sleep(250);
        const now = Date.now();
        window = window.concat(await takeSamples(op)).filter((s) => s[0] > now - 1000);
        const w = summarize(window, 1);
        if (pictureBack === null && now - lifted >= 1000 && w.shownFps >= backFps && w.p95 !== null && w.p95 <= backP95) {
          pictureBack = (now - lifted) / 1000;
        }
        for (const r of rateLines(agentLog, logFrom)) {
          if (targetBack === null && r.target_kbps >= 0.8 * unshapedTarget) targetBack = (Date.now() - lifted) / 1000;
        }
      }
    }

    // A still page of text.
    process.kill(painter.pid, 'SIGUSR1');
    await waitFor('the still page', () => /still /.test(painterLog()), { timeoutMs: 10_000 });
    // The picture after 10 s (the agent refreshes a still picture for 8 s), then the CPU of an
    // idle screen over the 5 s after that.
    const v0 = await op.videoStats();
    await sleep(3_000);
    const early = await grabPicture(op);
    await sleep(7_000);
    const shot = await grabPicture(op);
    const v1 = await op.videoStats();
    const still = Object.fromEntries(['packetsLost', 'nackCount', 'pliCount', 'keyFramesDecoded', 'freezeCount'].map((k) => [k, (v1?.[k] ?? 0) - (v0?.[k] ?? 0)]));
    const c0 = cpuTicks(agentPid);
    const d0 = (await op.videoStats()).framesDecoded;
    await sleep(5000);
    const stillCores = (cpuTicks(agentPid) - c0) / kTicksPerSecond / 5;
    const stillFps = ((await op.videoStats()).framesDecoded - d0) / 5;
    const source = readPpm(stillPpm);
    const shown = { width: shot.width, height: shot.height, rgb: Buffer.from(shot.rgb, 'base64') };
    const q = psnr(source, shown);
    const qEarly = psnr(source, { width: early.width, height: early.height, rgb: Buffer.from(early.rgb, 'base64') });
    if (process.env.BENCH_LOG_DIR) {
      // Both pictures beside the logs, to look at when the number surprises.
      fs.copyFileSync(stillPpm, path.join(logDir, 'still-source.ppm'));
      fs.writeFileSync(path.join(logDir, 'still-shown.ppm'),
        Buffer.concat([Buffer.from(`P6\n${shown.width} ${shown.height}\n255\n`), shown.rgb]));
    }

    const f = (x, d = 1) => (x === null || x === undefined ? '-' : Number(x).toFixed(d));
    console.log(`\nvideo over shaped links (agent 1920x1080, ${binDir}), ${seconds} s per link after ${settle} s;` +
      ` load ${os.loadavg()[0].toFixed(2)} on ${os.cpus().length} CPUs`);
    console.log('link        painted    agent decoded  shown  delay p50  p95    Mbit/s  loss(tc) loss(rr)  target kbps (min-max)   fps cap  width  agent CPU');
    for (const r of results) {
      console.log(`${r.link.padEnd(11)} ${f(r.paintedFps).padStart(7)} ${f(r.agentFps).padStart(8)} ${f(r.decodedFps).padStart(7)} ${f(r.shownFps).padStart(6)}` +
        ` ${f(r.p50, 0).padStart(8)}ms ${f(r.p95, 0).padStart(5)}ms ${f(r.mbps, 2).padStart(7)} ${(f(r.loss * 100) + '%').padStart(8)}` +
        ` ${(r.reportedLoss === null ? '-' : f(r.reportedLoss * 100) + '%').padStart(8)}  ${f(r.targetKbps, 0).padStart(6)} (${f(r.targetMin, 0)}-${f(r.targetMax, 0)})`.padEnd(24) +
        ` ${String(r.maxFps ?? '-').padStart(7)} ${String(r.width).padStart(6)} ${f(r.agentCores, 2).padStart(9)}c`);
    }
    console.log(`2 Mbit/s lifted: picture back (1 s at >= ${f(backFps)} fps, p95 <= ${f(backP95, 0)} ms) after ${f(pictureBack)} s;` +
      ` target back at 80 % of unshaped (${f(unshapedTarget, 0)} kbps) after ${f(targetBack)} s`);
    console.log(`still page of text: PSNR after 3 s ${qEarly ? `${f(qEarly.y, 2)} dB luma` : 'n/a'},` +
      ` after 10 s ${q ? `${f(q.y, 2)} dB luma, ${f(q.rgb, 2)} dB RGB` : `n/a (video ${shot.width}x${shot.height})`};` +
      ` then agent ${f(stillCores, 3)} cores, ${f(stillFps)} frames/s decoded; viewer meanwhile ${JSON.stringify(still)}`);
    const five = results.find((r) => r.link === '5 Mbit/s');
    const two = results.find((r) => r.link === '2 Mbit/s');
    const un = results[0];
    const verdict = (ok) => (ok ? 'met' : 'MISSED');
    if (five && two && un) {
      console.log(`targets: 5 Mbit/s >= 20 fps and p95 < 250 ms: ${verdict(five.decodedFps >= 20 && five.p95 !== null && five.p95 < 250)};` +
        ` 2 Mbit/s >= 10 fps: ${verdict(two.decodedFps >= 10)}, back within 5 s: ${verdict(pictureBack !== null && pictureBack <= 5)};` +
        ` unshaped 60 fps: ${verdict(un.decodedFps >= 57)} (${f(un.decodedFps)}), agent under one core: ${verdict(un.agentCores < 1)}`);
    }
    console.log(JSON.stringify({ results, pictureBack, targetBack, still: { cores: stillCores, fps: stillFps, psnr3s: qEarly, psnr: q, viewer: still } }));
  } finally {
    if (op) await op.close();
    await stopAll();
    fs.rmSync(workDir, { recursive: true, force: true });
    if (net.created) restoreNamespace();
  }
}

main().catch((err) => {
  console.error(`bench_video_network: ${err.stack || err}`);
  process.exitCode = 1;
});
