import { describe, expect, it } from 'vitest';
import { extractCommandBlocks } from './commandBlocks';

const fence = (inner: string, opener = '```json\n') => `${opener}${inner}\n\`\`\``;

describe('command blocks in an answer', () => {
  const cases: Array<{ name: string; content: string; text: string; commands: unknown[] }> = [
    {
      name: 'a request with every member becomes a command and leaves the text',
      content: `Run this:\n${fence(
        '{"request_command": true, "command_to_run": "Get-Process", "command_shell": "pwsh", "command_reason": "see what runs"}',
      )}\nThen tell me.`,
      text: 'Run this:\n\nThen tell me.',
      commands: [{ command: 'Get-Process', shell: 'pwsh', reason: 'see what runs' }],
    },
    {
      name: 'missing members read as "" and a PowerShell shell',
      content: fence('{"command_to_run": "ipconfig"}'),
      text: '',
      commands: [{ command: 'ipconfig', shell: 'powershell', reason: '' }],
    },
    {
      name: 'request_command alone is enough, with an empty command',
      content: fence('{"request_command": "yes"}', '```json   '),
      text: '',
      commands: [{ command: '', shell: 'powershell', reason: '' }],
    },
    {
      name: 'two blocks give two commands in order',
      content: `a ${fence('{"command_to_run": "one"}')} b ${fence('{"command_to_run": "two", "command_shell": "cmd"}')} c`,
      text: 'a  b  c',
      commands: [
        { command: 'one', shell: 'powershell', reason: '' },
        { command: 'two', shell: 'cmd', reason: '' },
      ],
    },
    {
      name: 'invalid JSON stays in the text',
      content: `Try:\n${fence('{"command_to_run": "dir",}')}`,
      text: `Try:\n${fence('{"command_to_run": "dir",}')}`,
      commands: [],
    },
    {
      name: 'JSON that asks for nothing stays',
      content: fence('{"request_command": false, "command_to_run": ""}'),
      text: fence('{"request_command": false, "command_to_run": ""}'),
      commands: [],
    },
    {
      name: 'a list is not a request',
      content: fence('[{"command_to_run": "x"}]'),
      text: fence('[{"command_to_run": "x"}]'),
      commands: [],
    },
    {
      name: 'other fences stay and the text is trimmed',
      content: '  ```bash\nls\n```  ',
      text: '```bash\nls\n```',
      commands: [],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(extractCommandBlocks(c.content)).toEqual({ text: c.text, commands: c.commands });
    });
  }
});
