import { useCallback, useEffect, useRef, useState } from 'react';
import { on } from '../../bridge';
import {
  EarlyEvents,
  applyStreamEvent,
  hasMessage,
  normaliseFinal,
  pendingAnswer,
  streamEventID,
  type AssistantMessage,
  type StreamEvent,
  type SurfaceRules,
} from '../../lib/assistant/conversation';
import type { AIFinal } from '../../bridge';

export interface ConversationOptions extends SurfaceRules {
  /** After a final answer of this conversation has been applied. */
  onFinal?(final: AIFinal): void;
}

/**
 * A conversation with the assistant as long as its surface lives: its messages, the busy flag of
 * its one request at a time, and the three stream events applied to its own messages.
 */
export function useConversation(options: ConversationOptions) {
  const [messages, setMessages] = useState<readonly AssistantMessage[]>([]);
  const [busy, setBusy] = useState(false);
  // The list as last committed, for the synchronous "is this ours" of the event handlers.
  const listRef = useRef<readonly AssistantMessage[]>([]);
  const early = useRef(new EarlyEvents());
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const commit = useCallback((change: (list: readonly AssistantMessage[]) => readonly AssistantMessage[]) => {
    listRef.current = change(listRef.current);
    setMessages(listRef.current);
  }, []);

  const apply = useCallback(
    (ev: StreamEvent) => {
      if (!hasMessage(listRef.current, streamEventID(ev))) {
        early.current.keep(ev);
        return;
      }
      commit((list) => applyStreamEvent(list, ev, optionsRef.current));
      if (ev.kind === 'chunk') return;
      setBusy(false);
      if (ev.kind === 'final') optionsRef.current.onFinal?.(ev.final);
    },
    [commit],
  );

  useEffect(() => {
    const offs = [
      on('ai:chunk', (p) =>
        apply({ kind: 'chunk', messageID: String(p?.messageID ?? ''), partialText: String(p?.partialText ?? '') }),
      ),
      on('ai:final', (p) => apply({ kind: 'final', final: normaliseFinal(p) })),
      on('ai:error', (p) =>
        apply({ kind: 'error', messageID: String(p?.messageID ?? ''), error: String(p?.error ?? '') }),
      ),
    ];
    return () => offs.forEach((off) => off());
  }, [apply]);

  const add = useCallback((m: AssistantMessage) => commit((list) => [...list, m]), [commit]);

  /** Adds the empty answer of `id` and applies what its stream already sent. */
  const addAnswer = useCallback(
    (id: string) => {
      add(pendingAnswer(id));
      early.current.take(id).forEach(apply);
    },
    [add, apply],
  );

  /** Gives a message the ID its stream uses, then applies what that stream already sent. */
  const rename = useCallback(
    (from: string, to: string) => {
      commit((list) => list.map((m) => (m.id === from ? { ...m, id: to } : m)));
      early.current.take(to).forEach(apply);
    },
    [commit, apply],
  );

  const remove = useCallback((id: string) => commit((list) => list.filter((m) => m.id !== id)), [commit]);
  const change = useCallback(
    (id: string, f: (m: AssistantMessage) => AssistantMessage) =>
      commit((list) => list.map((m) => (m.id === id ? f(m) : m))),
    [commit],
  );
  const clear = useCallback(() => commit(() => []), [commit]);

  return { messages, busy, setBusy, add, addAnswer, rename, remove, change, clear };
}
