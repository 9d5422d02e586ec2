import { Button } from '../../components/Button';
import type { ProposedCommand } from '../../lib/assistant/conversation';

interface Props {
  proposal: ProposedCommand;
  busy: boolean;
  onApprove(): void;
  onDeny(): void;
}

/** The command the assistant asks to run on this machine; nothing runs without the approval. */
export function ProposalBar({ proposal, busy, onApprove, onDeny }: Props) {
  return (
    <div className="ai-bar ai-proposal" data-testid="ai-proposal">
      <div className="ai-bar-title">ИИ запрашивает выполнение команды</div>
      {proposal.reason !== '' && (
        <div className="ai-proposal-reason" data-testid="ai-proposal-reason">
          {proposal.reason}
        </div>
      )}
      <pre className="ai-proposal-command" data-testid="ai-proposal-command">
        {proposal.shell}: {proposal.command}
      </pre>
      <div className="ai-bar-actions">
        <Button variant="secondary" size="sm" data-testid="ai-deny" disabled={busy} onClick={onDeny}>
          Отклонить
        </Button>
        <Button size="sm" data-testid="ai-approve" disabled={busy} onClick={onApprove}>
          Разрешить выполнение
        </Button>
      </div>
    </div>
  );
}

/** While the assistant's last answer asks for a screenshot and none is waiting. */
export function ScreenshotRequestBar({
  prompt,
  monitors,
  busy,
  onCapture,
}: {
  prompt: string;
  monitors: number;
  busy: boolean;
  onCapture(index: number): void;
}) {
  return (
    <div className="ai-bar ai-shot-request" data-testid="ai-screenshot-request">
      <span>ИИ просит: {prompt === '' ? 'сделайте скриншот' : prompt}</span>
      <div className="ai-bar-actions">
        {Array.from({ length: monitors }, (_, i) => (
          <Button
            key={i}
            variant="secondary"
            size="sm"
            data-testid={`ai-screenshot-request-${i}`}
            disabled={busy}
            onClick={() => onCapture(i)}
          >
            {monitors > 1 ? `Монитор ${i + 1}` : 'Сделать скриншот'}
          </Button>
        ))}
      </div>
    </div>
  );
}
