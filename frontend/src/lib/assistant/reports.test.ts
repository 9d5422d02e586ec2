import { describe, expect, it } from 'vitest';
import { commandCallFailedReport, commandReport, remoteResultText, runningCommandLine } from './reports';

describe('what goes back to the assistant after a command', () => {
  type Result = { output: string; exit_code: number; error?: string };
  const cases: Array<{ name: string; result: Result; report: string }> = [
    {
      name: 'a clean run: output in a fence, no exit code',
      result: { output: 'hi', exit_code: 0 },
      report: 'Результат команды `echo hi`:\n```\nhi\n```',
    },
    {
      name: 'exit code 3 on the first line',
      result: { output: 'partial', exit_code: 3 },
      report: 'Результат команды `echo hi` (exit code 3):\n```\npartial\n```',
    },
    {
      name: 'no output',
      result: { output: '', exit_code: 0 },
      report: 'Результат команды `echo hi`:\n```\n(нет вывода)\n```',
    },
    {
      name: 'an error wins over the output',
      result: { output: 'some', exit_code: 0, error: 'timeout: команда выполнялась дольше 30 секунд' },
      report: 'Ошибка выполнения команды `echo hi`:\ntimeout: команда выполнялась дольше 30 секунд',
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(commandReport('echo hi', c.result)).toBe(c.report));
  }

  it('says when the command could not be handed over at all', () => {
    expect(commandCallFailedReport('bridge connection lost')).toBe(
      'Не удалось выполнить команду: bridge connection lost',
    );
  });

  it('shows the running command in backticks', () => {
    expect(runningCommandLine('ls -la')).toBe('Выполняю команду: `ls -la`');
  });

  it('reports the agent\'s result with its error first', () => {
    expect(remoteResultText('out', '')).toBe('Command output:\nout');
    expect(remoteResultText('out', 'exit status 1')).toBe('Command failed: exit status 1\nout');
  });
});
