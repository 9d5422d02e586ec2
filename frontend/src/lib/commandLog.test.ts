import { describe, expect, it } from 'vitest';
import { appendCommandLine, kMaxCommandLines } from './commandLog';

describe('command log', () => {
  it('keeps each reported command with its shell and whether it was refused', () => {
    let lines = appendCommandLine([], { execID: 'e1', shell: 'sh', command: 'uptime', refused: false });
    lines = appendCommandLine(lines, { execID: 'e2', shell: 'sh', command: 'yes', refused: true });
    expect(lines).toEqual([
      { execID: 'e1', shell: 'sh', command: 'uptime', refused: false },
      { execID: 'e2', shell: 'sh', command: 'yes', refused: true },
    ]);
  });

  it('ignores payloads without a command', () => {
    const lines = appendCommandLine([], { execID: 'e1' });
    expect(appendCommandLine(lines, null)).toBe(lines);
    expect(lines).toEqual([]);
  });

  it('keeps only the newest lines', () => {
    let lines: ReturnType<typeof appendCommandLine> = [];
    for (let i = 0; i < kMaxCommandLines + 5; i++) lines = appendCommandLine(lines, { command: `c${i}` });
    expect(lines).toHaveLength(kMaxCommandLines);
    expect(lines[0].command).toBe('c5');
    expect(lines[lines.length - 1].command).toBe(`c${kMaxCommandLines + 4}`);
  });
});
