import { describe, expect, it } from 'vitest';
import { extractCommandBlocks } from './commandBlocks';
import {
  EarlyEvents,
  applyStreamEvent,
  finalProposal,
  formatBalance,
  isNotConfigured,
  isOutOfCredit,
  normaliseFinal,
  pendingAnswer,
  systemMessage,
  userMessage,
  type AssistantMessage,
  type StreamEvent,
  type SurfaceRules,
} from './conversation';

const standalone: SurfaceRules = { errorContent: (e) => `[Ошибка: ${e}]` };
const panel: SurfaceRules = { errorContent: (e) => `[${e}]`, splitFinal: extractCommandBlocks };

function run(list: readonly AssistantMessage[], events: StreamEvent[], rules = standalone) {
  return events.reduce((l, ev) => applyStreamEvent(l, ev, rules), list);
}

const start: readonly AssistantMessage[] = [
  systemMessage('sys-1', 'hello'),
  userMessage('why?', '', 1000),
  pendingAnswer('m1'),
  pendingAnswer('m2'),
];

describe('stream events', () => {
  it('change only the message whose ID they carry', () => {
    const out = run(start, [
      { kind: 'chunk', messageID: 'm1', partialText: 'Con' },
      { kind: 'chunk', messageID: 'm2', partialText: 'Other' },
      { kind: 'chunk', messageID: 'm1', partialText: 'Consider' },
      { kind: 'final', final: normaliseFinal({ messageID: 'm2', content: 'Other answer', requestScreenshot: true }) },
    ]);
    expect(out.map((m) => [m.id, m.content, m.isStreaming])).toEqual([
      ['sys-1', 'hello', false],
      ['user-1000', 'why?', false],
      ['m1', 'Consider', true],
      ['m2', 'Other answer', false],
    ]);
    expect(out[3].requestScreenshot).toBe(true);
  });

  it('leave the list as it is for an ID it does not hold', () => {
    const events: StreamEvent[] = [
      { kind: 'chunk', messageID: 'elsewhere', partialText: 'x' },
      { kind: 'final', final: normaliseFinal({ messageID: 'elsewhere', content: 'x' }) },
      { kind: 'error', messageID: 'elsewhere', error: 'x' },
    ];
    for (const ev of events) expect(applyStreamEvent(start, ev, standalone)).toBe(start);
  });

  it('word an error by surface and end the streaming state', () => {
    const ev: StreamEvent = { kind: 'error', messageID: 'm1', error: 'stream error 500' };
    expect(run(start, [ev], standalone)[2]).toMatchObject({ content: '[Ошибка: stream error 500]', isStreaming: false });
    expect(run(start, [ev], panel)[2]).toMatchObject({ content: '[stream error 500]', isStreaming: false });
  });

  it('on the panel take command blocks out of the final text as further commands', () => {
    const content = 'Check the disk.\n```json\n{"command_to_run": "df -h", "command_reason": "space"}\n```';
    const final = normaliseFinal({
      messageID: 'm1',
      content,
      requestCommand: true,
      commandToRun: 'uptime',
      commandShell: 'bash',
    });
    const m = run(start, [{ kind: 'final', final }], panel)[2];
    expect(m.content).toBe('Check the disk.');
    expect(m.extraCommands).toEqual([{ command: 'df -h', shell: 'powershell', reason: 'space' }]);
    expect([m.requestCommand, m.commandToRun, m.commandShell]).toEqual([true, 'uptime', 'bash']);
    // The stand-alone screen keeps the text whole.
    expect(run(start, [{ kind: 'final', final }], standalone)[2].content).toBe(content);
  });
});

describe('a final event', () => {
  it('that lacks members reads them as "" and false, with null annotations', () => {
    const f = normaliseFinal({ messageID: 'm1' });
    expect(f).toEqual({
      messageID: 'm1',
      content: '',
      annotatedScreenshotURL: '',
      annotations: null,
      requestScreenshot: false,
      screenshotPrompt: '',
      requestCommand: false,
      commandToRun: '',
      commandShell: '',
      commandReason: '',
    });
    const m = run(start, [
      { kind: 'chunk', messageID: 'm1', partialText: 'half' },
      { kind: 'final', final: f },
    ])[2];
    expect(m).toMatchObject({ content: '', isStreaming: false, requestCommand: false, commandToRun: '' });
    expect(normaliseFinal(null).messageID).toBe('');
  });

  it('proposes a command only when it asks for one and names it', () => {
    const cases: Array<[Partial<ReturnType<typeof normaliseFinal>>, boolean]> = [
      [{ requestCommand: true, commandToRun: 'ls', commandShell: 'bash', commandReason: 'look' }, true],
      [{ requestCommand: true, commandToRun: '' }, false],
      [{ requestCommand: false, commandToRun: 'ls' }, false],
    ];
    for (const [p, proposed] of cases) {
      expect(finalProposal(normaliseFinal({ messageID: 'x', ...p })) !== null).toBe(proposed);
    }
    expect(finalProposal(normaliseFinal({ messageID: 'x', ...cases[0][0] }))).toEqual({
      shell: 'bash',
      command: 'ls',
      reason: 'look',
    });
  });
});

describe('events ahead of their message', () => {
  it('are kept in order until the message is added, then handed over once', () => {
    const early = new EarlyEvents();
    early.keep({ kind: 'chunk', messageID: 'm9', partialText: 'a' });
    early.keep({ kind: 'chunk', messageID: 'other', partialText: 'b' });
    early.keep({ kind: 'final', final: normaliseFinal({ messageID: 'm9', content: 'done' }) });
    const list = run([pendingAnswer('m9')], early.take('m9'));
    expect(list[0]).toMatchObject({ content: 'done', isStreaming: false });
    expect(early.take('m9')).toEqual([]);
  });

  it("are bounded: the oldest message's events go first", () => {
    const early = new EarlyEvents(2);
    for (const id of ['a', 'b', 'c']) early.keep({ kind: 'chunk', messageID: id, partialText: id });
    expect(early.take('a')).toEqual([]);
    expect(early.take('c')).toHaveLength(1);
  });
});

describe('balances and error texts', () => {
  it('shows "₽" and the balance, never below 0, with two decimals', () => {
    const cases: Array<[number, string]> = [
      [0, '₽0.00'],
      [-3.5, '₽0.00'],
      [1.5, '₽1.50'],
      [0.001, '₽0.00'],
      [1234.567, '₽1234.57'],
      [Number.NaN, '₽0.00'],
    ];
    for (const [v, shown] of cases) expect(formatBalance(v), String(v)).toBe(shown);
  });

  it('recognises an exhausted balance and a server without an assistant', () => {
    const cases: Array<[string, boolean, boolean]> = [
      ['no_credits: 402', true, false],
      ['server error 402: {}', true, false],
      ['server error 503: {"error":"ai_not_configured"}', false, true],
      ['ai_not_configured', false, true],
      ['server error 500: upstream down', false, false],
    ];
    for (const [text, credit, configured] of cases) {
      expect([isOutOfCredit(text), isNotConfigured(text)], text).toEqual([credit, configured]);
    }
  });
});
