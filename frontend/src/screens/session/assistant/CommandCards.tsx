import { Button } from '../../../components/Button';
import type { AssistantMessage, ProposedCommand } from '../../../lib/assistant/conversation';
import { useLang } from '../../../state/hooks';
import type { CardRef } from './useAssistantPanel';

function Card({ card, onRun, onDeny }: { card: ProposedCommand; onRun(): void; onDeny(): void }) {
  const lang = useLang();
  return (
    <div className="assistant-card" data-testid="assistant-card">
      <div className="assistant-card-title">{lang('Remote command', 'Команда на удалённой машине')}</div>
      {card.reason !== '' && <div className="assistant-card-reason">{card.reason}</div>}
      <code className="assistant-card-command">
        [{card.shell}] {card.command}
      </code>
      <div className="assistant-card-actions">
        <Button variant="secondary" size="sm" data-testid="assistant-card-deny" onClick={onDeny}>
          {lang('Deny', 'Отказать')}
        </Button>
        <Button size="sm" data-testid="assistant-card-run" onClick={onRun}>
          {lang('Run', 'Выполнить')}
        </Button>
      </div>
    </div>
  );
}

/** The commands an answer proposes, each waiting for the operator's click. */
export function CommandCards({
  message: m,
  onRun,
  onDeny,
}: {
  message: AssistantMessage;
  onRun(card: ProposedCommand, ref: CardRef): void;
  onDeny(ref: CardRef): void;
}) {
  if (m.role !== 'assistant' || m.isStreaming) return null;
  const own: ProposedCommand | null =
    m.requestCommand && m.commandToRun
      ? { shell: m.commandShell ?? '', command: m.commandToRun, reason: m.commandReason ?? '' }
      : null;
  const extras = m.extraCommands ?? [];
  if (!own && extras.length === 0) return null;
  return (
    <div className="assistant-cards">
      {own && (
        <Card
          card={own}
          onRun={() => onRun(own, { messageID: m.id, extra: null })}
          onDeny={() => onDeny({ messageID: m.id, extra: null })}
        />
      )}
      {extras.map((c, i) => (
        <Card
          key={`${i}-${c.command}`}
          card={c}
          onRun={() => onRun(c, { messageID: m.id, extra: i })}
          onDeny={() => onDeny({ messageID: m.id, extra: i })}
        />
      ))}
    </div>
  );
}
