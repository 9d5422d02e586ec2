// The stand-alone assistant screen of a real headless program, driven in Debian's chromium, with a
// real velmor-server whose model is a small chat-completions service run by this test (the one
// peer out of reach): a question whose answer streams in and ends with a command proposal; the
// approved command runs on this machine and its output reaches the model with the next request;
// a second proposal is refused, never runs, and the model hears so; a failing model ends the answer
// with an error line. A second server without a model makes the screen say that no assistant is
// configured.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/assistant.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { UiBrowser, kChromium } from './lib/browser.mjs';
import { stopAll } from './lib/children.mjs';
import { loopbackOnlyProblem } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { sleep, step, waitFor } from './lib/steps.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_assistant');

const kModel = 'test-model';
const kQuestion = 'Почему в терминале ничего не печатается?';
const kFirstProse = 'Проверим, работает ли вывод в терминале. Я предлагаю выполнить простую команду.';
const kFirstReason = 'Проверить, что команда печатает текст';
const kCommand = 'echo hi-from-ai';
// The fenced output of the report: only there if the command ran and its output was sent back.
const kReportedOutput = '\n```\nhi-from-ai\n```';
const kSecondProse = 'Вывод в порядке. Теперь создадим файл-метку.';
const kDenied = 'Выполнение команды отклонено пользователем.';
const kAfterDenial = 'Хорошо, не будем ничего создавать.';
const kBreak = 'Сломайся, пожалуйста';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_assistant_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_assistant_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

function fence(fields) {
  return `\n\n\`\`\`json\n${JSON.stringify(fields)}\n\`\`\``;
}

/** The text of a chat message, whether the server sends it as a string or as parts. */
function textOf(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((p) => (p && p.type === 'text' ? p.text : '')).join('');
  return '';
}

/**
 * The model: a chat-completions service that streams scripted answers, chosen by the last user
 * message, in small pieces a little apart so that the page sees the text grow. Every request is
 * kept for the test to read.
 */
class FakeModel {
  constructor(markerFile) {
    this.requests = [];
    this.script = [
      {
        when: (t) => t.includes(kQuestion),
        answer: `${kFirstProse}${fence({
          request_command: true,
          command_to_run: kCommand,
          command_shell: 'bash',
          command_reason: kFirstReason,
        })}`,
      },
      {
        when: (t) => t.includes(kReportedOutput),
        answer: `${kSecondProse}${fence({
          request_command: true,
          command_to_run: `touch ${markerFile}`,
          command_shell: 'bash',
          command_reason: 'Создать файл-метку',
        })}`,
      },
      { when: (t) => t.includes(kDenied), answer: kAfterDenial },
      { when: (t) => t.includes(kBreak), status: 500 },
    ];
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}/v1`;
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(resolve));
  }

  /** The last user message of each chat request so far. */
  lastUserTexts() {
    return this.requests.map((r) => r.lastUser);
  }

  handle(req, res) {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      if (req.method !== 'POST' || new URL(req.url, 'http://x').pathname !== '/v1/chat/completions') {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"not found"}}');
        return;
      }
      let j;
      try {
        j = JSON.parse(body);
      } catch {
        res.writeHead(400).end();
        return;
      }
      const users = (j.messages ?? []).filter((m) => m.role === 'user');
      const lastUser = textOf(users[users.length - 1]?.content);
      this.requests.push({ model: j.model, stream: j.stream, lastUser, messages: j.messages ?? [] });
      const entry = this.script.find((s) => s.when(lastUser));
      if (entry?.status) {
        res.writeHead(entry.status, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"the model is down"}}');
        return;
      }
      const answer = entry?.answer ?? 'Понятно.';
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      const send = (obj) => res.write(`data: ${JSON.stringify(obj)}\n\n`);
      for (const piece of pieces(answer, 6)) {
        if (res.destroyed) return;
        send({ choices: [{ index: 0, delta: { content: piece } }] });
        await sleep(250);
      }
      send({
        choices: [{ index: 0, delta: {}, finish_reason: 'stop' }],
        usage: { prompt_tokens: 120, completion_tokens: 40, total_tokens: 160 },
      });
      res.end('data: [DONE]\n\n');
    });
  }
}

/** `text` cut into `n` pieces of about the same length. */
function pieces(text, n) {
  const size = Math.ceil(text.length / n);
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

/** The page's messages in order: role, text and whether it is still streaming. */
function shownMessages(ui) {
  return ui.page.locator('[data-testid^="ai-message-"]').evaluateAll((nodes) =>
    nodes.map((n) => ({
      role: n.getAttribute('data-testid').slice('ai-message-'.length),
      text: n.querySelector('.ai-text, .ai-system')?.textContent ?? '',
      streaming: !!n.querySelector('[data-streaming="true"]'),
    })),
  );
}

/**
 * Watches the last assistant message until it has stopped streaming; returns what was seen on the
 * way (each distinct text while streaming, with the input's disabled state) and the final text.
 */
async function watchAnswer(ui, countBefore, timeoutMs = 30_000) {
  const seen = [];
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const all = await shownMessages(ui);
    const answers = all.filter((m) => m.role === 'assistant');
    const m = answers.length > countBefore ? answers[answers.length - 1] : null;
    if (m && m.streaming && m.text !== '' && seen[seen.length - 1]?.text !== m.text) {
      seen.push({ text: m.text, inputDisabled: await ui.testId('ai-input').isDisabled() });
    }
    if (m && !m.streaming) return { seen, final: m.text };
    if (Date.now() > deadline) {
      throw new Error(`the answer did not end within ${timeoutMs} ms; messages: ${JSON.stringify(all)}`);
    }
    await sleep(40);
  }
}

async function assistantCount(ui) {
  return (await shownMessages(ui)).filter((m) => m.role === 'assistant').length;
}

async function waitModelRequest(model, count, what) {
  return waitFor(`the model to receive ${what}`, () =>
    model.requests.length >= count ? model.requests[count - 1] : null,
  { timeoutMs: 30_000 });
}

describe('assistant screen end to end', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-assistant-'));
    env.marker = path.join(env.workDir, 'marker');
    env.model = new FakeModel(env.marker);
    await env.model.start();
    const server = await startServer({
      binDir,
      workDir: env.workDir,
      logDir,
      env: { AI_UPSTREAM_URL: env.model.url, AI_MODEL: kModel, AI_CREDITS: 'unlimited' },
    });
    step(`model at ${env.model.url}; velmor-server at ${server.url}; logs in ${logDir}`);
    env.desktop = new Desktop({ binDir, workDir: env.workDir, logDir, serverUrl: server.url, name: 'desktop' });
    await env.desktop.waitBridge();
  });

  after(async () => {
    await env.ui?.close();
    await env.bare?.close();
    await stopAll();
    await env.model?.stop();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('streams an answer, runs an approved command and never runs a refused one', async () => {
    env.ui = await UiBrowser.open('desktop', env.desktop.pageUrl, { locale: 'ru' });
    const ui = env.ui;
    await ui.waitHomeReady();
    await ui.testId('ai-open').click();
    await ui.waitScreen('ai-session');
    await ui.testId('ai-screen').waitFor({ state: 'visible' });

    // The greeting carries the balance shown in the badge.
    const greeting = await waitFor('the greeting', async () => {
      const first = (await shownMessages(ui))[0];
      return first?.role === 'system' ? first.text : null;
    }, { timeoutMs: 40_000 });
    const m = /^Чат с ИИ-помощником VelmorAI\. Баланс: (₽\d+\.\d\d)\. Опишите проблему\.$/.exec(greeting);
    assert.ok(m, `greeting: ${greeting}`);
    assert.equal(await ui.testId('ai-balance').textContent(), m[1]);
    assert.equal(await ui.testId('ai-send').isDisabled(), true, 'nothing to send yet');
    step(`greeting: ${greeting}`);

    // The question; the answer grows in place while the input waits, then ends with a proposal.
    await ui.testId('ai-input').fill(kQuestion);
    await ui.testId('ai-input').press('Enter');
    const first = await watchAnswer(ui, 0);
    const partial = first.seen.filter(
      (s) => s.text.length < first.final.length && first.final.startsWith(s.text.trimEnd()),
    );
    assert.ok(partial.length >= 1, `the answer grew in place before it ended: ${JSON.stringify(first.seen)}`);
    assert.ok(first.seen.every((s) => s.inputDisabled), 'the input is disabled while the answer streams');
    assert.ok(first.final.startsWith(kFirstProse), `final text: ${first.final}`);
    assert.equal(await ui.testId('ai-input').isDisabled(), false, 'the input is free again once the answer ended');
    const toModel = env.model.requests[0];
    assert.equal(toModel.model, kModel);
    assert.equal(toModel.stream, true);
    assert.ok(toModel.lastUser.includes(kQuestion));
    step(`answer streamed in ${first.seen.length} steps`);

    await ui.testId('ai-proposal').waitFor({ state: 'visible', timeout: 10_000 });
    assert.equal(await ui.testId('ai-proposal-command').textContent(), `bash: ${kCommand}`);
    assert.equal(await ui.testId('ai-proposal-reason').textContent(), kFirstReason);
    await ui.screenshot(path.join(outDir, 'assistant-proposal.png'));

    // Approved: it runs here, and its output goes to the model with the next request.
    await ui.testId('ai-approve').click();
    await ui.testId('ai-proposal').waitFor({ state: 'detached' });
    const report = await waitModelRequest(env.model, 2, 'the command report');
    assert.ok(report.lastUser.includes(kReportedOutput), `report: ${report.lastUser}`);
    assert.ok(report.lastUser.startsWith(`Результат команды \`${kCommand}\`:`), `report: ${report.lastUser}`);
    const shownUsers = (await shownMessages(ui)).filter((x) => x.role === 'user').map((x) => x.text);
    assert.deepEqual(shownUsers, [kQuestion, `Выполняю команду: \`${kCommand}\``], 'the report itself is not shown');
    const second = await watchAnswer(ui, 1);
    assert.ok(second.final.includes(kSecondProse), `second answer: ${second.final}`);
    step('the approved command ran and its output reached the model');

    // Refused: the file is never made, and the model hears of the refusal.
    await ui.testId('ai-proposal').waitFor({ state: 'visible', timeout: 10_000 });
    assert.equal(await ui.testId('ai-proposal-command').textContent(), `bash: touch ${env.marker}`);
    await ui.testId('ai-deny').click();
    await ui.testId('ai-proposal').waitFor({ state: 'detached' });
    const denial = await waitModelRequest(env.model, 3, 'the refusal');
    assert.equal(denial.lastUser, kDenied);
    const third = await watchAnswer(ui, 2);
    assert.equal(third.final, kAfterDenial);
    const users = (await shownMessages(ui)).filter((x) => x.role === 'user').map((x) => x.text);
    assert.equal(users[users.length - 1], kDenied);
    await sleep(1000);
    assert.equal(fs.existsSync(env.marker), false, 'the refused command never ran');
    await ui.screenshot(path.join(outDir, 'assistant-conversation.png'));
    step('the refused command did not run and the model was told');

    // A model that fails ends the answer with the error, and the screen takes the next question.
    await ui.testId('ai-input').fill(kBreak);
    await ui.testId('ai-send').click();
    const broken = await watchAnswer(ui, 3);
    assert.match(broken.final, /^\[Ошибка: .+\]$/s);
    assert.equal(await ui.testId('ai-input').isDisabled(), false);
    step(`a failing model: ${broken.final}`);

    // Back home; a new visit starts a new conversation.
    await ui.testId('ai-back').click();
    await ui.waitScreen('home');
    await ui.testId('ai-open').click();
    await waitFor('a new greeting alone', async () => {
      const all = await shownMessages(ui);
      return all.length === 1 && all[0].role === 'system' ? all : null;
    }, { timeoutMs: 40_000 });
  });

  it('says so when the server has no assistant configured', async () => {
    const server = await startServer({ binDir, workDir: env.workDir, logDir, name: 'server-without-model' });
    const desktop = new Desktop({ binDir, workDir: env.workDir, logDir, serverUrl: server.url, name: 'desktop-bare' });
    env.bare = await UiBrowser.open('desktop-bare', await desktop.waitBridge(), { locale: 'en' });
    await env.bare.waitHomeReady();
    await env.bare.testId('ai-open').click();
    const error = env.bare.testId('ai-error');
    await error.waitFor({ state: 'visible', timeout: 40_000 });
    assert.equal(await error.textContent(), 'На сервере не настроен ИИ-помощник.');
    assert.equal(await env.bare.testId('ai-no-credits').count(), 0);
    assert.equal(await env.bare.testId('ai-input').isDisabled(), true, 'no session, no input');
    assert.equal((await shownMessages(env.bare)).length, 0, 'no greeting without a session');
    await env.bare.screenshot(path.join(outDir, 'assistant-not-configured.png'));
  });
});
