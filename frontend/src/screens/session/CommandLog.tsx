import { useEffect, useState } from 'react';
import { on } from '../../bridge';
import { appendCommandLine, type CommandLine } from '../../lib/commandLog';
import { useLang } from '../../state/hooks';

/** What the operator runs on this machine, one line per command, as it arrives. */
export function CommandLog() {
  const lang = useLang();
  const [lines, setLines] = useState<readonly CommandLine[]>([]);
  useEffect(() => on('session:command', (p) => setLines((prev) => appendCommandLine(prev, p))), []);
  if (lines.length === 0) return null;
  return (
    <div className="agent-commands" data-testid="command-log">
      <div className="agent-commands-title">{lang('Commands run by the operator', 'Команды оператора')}</div>
      <ul>
        {lines.map((l, i) => (
          <li key={`${i}-${l.execID}`} className={l.refused ? 'refused' : undefined}>
            <span className="mono">
              {l.shell ? `${l.shell}$ ` : '$ '}
              {l.command}
            </span>
            {l.refused && <span className="agent-commands-refused">{lang(' (refused)', ' (отклонена)')}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}
