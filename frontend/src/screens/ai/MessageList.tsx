import { useEffect, useRef, type ReactNode } from 'react';
import type { AssistantMessage } from '../../lib/assistant/conversation';
import './ai.css';

export function jpegSource(base64: string): string {
  return `data:image/jpeg;base64,${base64}`;
}

interface Props {
  messages: readonly AssistantMessage[];
  /** What a surface shows under a message (the annotated picture, command cards). */
  renderAfter?(m: AssistantMessage): ReactNode;
  className?: string;
}

/** The conversation of either assistant surface; every change of it scrolls to the newest text. */
export function MessageList({ messages, renderAfter, className }: Props) {
  const endRef = useRef<HTMLDivElement>(null);
  const last = messages[messages.length - 1];
  useEffect(() => {
    endRef.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
  }, [messages.length, last?.content, last?.isStreaming]);

  return (
    <div className={`ai-list ${className ?? ''}`}>
      {messages.map((m) => (
        <div key={m.id} className={`ai-msg ai-msg-${m.role}`} data-testid={`ai-message-${m.role}`} data-id={m.id}>
          {m.role === 'system' ? (
            <div className="ai-system">{m.content}</div>
          ) : (
            <div className="ai-bubble" data-streaming={m.isStreaming ? 'true' : undefined}>
              {m.screenshot && <img className="ai-shot" src={jpegSource(m.screenshot)} alt="" />}
              <span className="ai-text">{m.content}</span>
              {m.isStreaming && <span className="ai-caret" aria-hidden="true" />}
            </div>
          )}
          {renderAfter?.(m)}
        </div>
      ))}
      <div ref={endRef} />
    </div>
  );
}
