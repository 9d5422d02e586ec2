import { useCallback, useEffect, useRef, useState } from 'react';
import { call, on } from '../../../bridge';
import { extractCommandBlocks } from '../../../lib/assistant/commandBlocks';
import {
  errorText,
  formatBalance,
  isNotConfigured,
  isOutOfCredit,
  kGreetingID,
  pendingAnswer,
  systemMessage,
  userMessage,
  type AssistantMessage,
  type ProposedCommand,
} from '../../../lib/assistant/conversation';
import { remoteResultText } from '../../../lib/assistant/reports';
import { useLang } from '../../../state/hooks';
import { appStore } from '../../../state/instances';
import { useConversation } from '../../ai/useConversation';
import { kAppVersion } from '../../ai/useStandaloneAssistant';
import { useRemoteDescription } from './useRemoteDescription';

/** Which card of a message: the one of its final answer, or one of the commands in its text. */
export type CardRef = { messageID: string; extra: number | null };

/**
 * The operator's assistant: a new server session each time the panel opens, with the agent's
 * system report as context, frames of the remote video as screenshots and commands run on the agent.
 */
export function useAssistantPanel() {
  const lang = useLang();
  const desc = useRemoteDescription();
  const [sessionID, setSessionID] = useState('');
  const [balance, setBalance] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shot, setShot] = useState<string | null>(null);
  // execID → the card it ran; results of other IDs are not this panel's.
  const pending = useRef(new Map<string, ProposedCommand>());
  const live = useRef(true);
  const sessionRef = useRef('');
  sessionRef.current = sessionID;

  const refreshCredits = useCallback(() => {
    call('GetAICredits')
      .then((c) => live.current && setBalance(c.balance_rubles))
      .catch(() => {});
  }, []);

  const convo = useConversation({
    errorContent: (e) => `[${e}]`,
    splitFinal: extractCommandBlocks,
    onFinal: refreshCredits,
  });
  const { add, addAnswer, rename, remove, change, setBusy } = convo;

  const notConfigured = lang('The server has no AI assistant configured.', 'На сервере не настроен ИИ-помощник.');
  const langRef = useRef({ lang, notConfigured });
  langRef.current = { lang, notConfigured };

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const remoteOS = desc?.os || 'windows';

  useEffect(() => {
    if (desc === null) return;
    let alive = true;
    (async () => {
      const { lang: l } = langRef.current;
      try {
        const credits = await call('GetAICredits');
        if (!alive) return;
        setBalance(credits.balance_rubles);
        const s = await call('CreateAISession', {
          os: desc.os || 'windows',
          app_version: kAppVersion,
          locale: appStore.get().locale,
          credit_source: 'auto',
          // Empty: the program describes the operator's own machine instead.
          system_context: desc.sysinfo,
        });
        if (!alive) return;
        setSessionID(s.session_id);
        setBalance(s.balance_rubles);
        const b = formatBalance(s.balance_rubles);
        add(
          systemMessage(
            kGreetingID,
            l(
              `AI assistant ready. Balance: ${b}. Capture the remote screen and describe the issue.`,
              `ИИ-ассистент готов. Баланс: ${b}. Сделайте скриншот удалённого экрана и опишите проблему.`,
            ),
          ),
        );
      } catch (err) {
        if (!alive) return;
        const text = errorText(err);
        let line = l('Failed to start AI: ', 'Не удалось открыть ИИ: ') + text;
        if (isNotConfigured(text)) line = langRef.current.notConfigured;
        else if (isOutOfCredit(text)) {
          line = l('Please top up your balance to use the AI assistant.', 'Пополните баланс для использования ИИ-ассистента.');
        }
        setError(line);
      }
    })();
    return () => {
      alive = false;
    };
  }, [desc, add]);

  const busy = convo.busy;
  const ready = sessionID !== '';

  const send = useCallback(
    (raw: string) => {
      const text = raw.trim();
      if (text === '' || busy || !ready) return false;
      setBusy(true);
      const screenshot = shot ?? '';
      setShot(null);
      add(userMessage(text, screenshot));
      call('SendAIMessage', { session_id: sessionID, text, screenshot_base64: screenshot })
        .then((r) => live.current && addAnswer(r.message_id))
        .catch((err) => {
          if (!live.current) return;
          setBusy(false);
          const t = errorText(err);
          const { lang: l, notConfigured: nc } = langRef.current;
          if (isNotConfigured(t)) setError(nc);
          else if (isOutOfCredit(t)) setError(l('Balance exhausted. Please top up.', 'Баланс исчерпан. Пополните.'));
          else setError(t);
        });
      return true;
    },
    [busy, ready, shot, sessionID, add, addAnswer, setBusy],
  );

  const run = useCallback(
    (card: ProposedCommand, ref: CardRef) => {
      const execID = `exec-${Date.now()}`;
      pending.current.set(execID, card);
      const { lang: l } = langRef.current;
      add(systemMessage(execID, l('⏳ Running command…', '⏳ Выполняется команда…')));
      if (ref.extra !== null) dropExtra(change, ref.messageID, ref.extra);
      call('SendRemoteCommand', execID, card.shell, card.command).catch((err) => {
        if (live.current) change(execID, (m) => ({ ...m, content: `Error: ${errorText(err)}` }));
      });
    },
    [add, change],
  );

  const deny = useCallback(
    (ref: CardRef) => {
      if (ref.extra !== null) dropExtra(change, ref.messageID, ref.extra);
      else change(ref.messageID, (m) => ({ ...m, requestCommand: false }));
    },
    [change],
  );

  // The agent's answer goes back to the assistant, also while another answer is still streaming.
  useEffect(
    () =>
      on('agent:exec-result', (p) => {
        const execID = String(p?.execID ?? '');
        if (!pending.current.delete(execID)) return;
        const session = sessionRef.current;
        if (session === '') return;
        const text = remoteResultText(String(p?.result ?? ''), String(p?.error ?? ''));
        const temp = `followup-${Date.now()}`;
        add(pendingAnswer(temp));
        call('SendAIMessage', { session_id: session, text, screenshot_base64: '' })
          .then((r) => live.current && rename(temp, r.message_id))
          .catch(() => live.current && remove(temp));
      }),
    [add, rename, remove],
  );

  const topUp = useCallback(() => {
    call('OpenAITopupCheckout', { pack: '' }).catch(() => {});
  }, []);

  return {
    described: desc !== null,
    remoteOS,
    messages: convo.messages,
    busy,
    ready,
    balance,
    error,
    clearError: () => setError(null),
    shot,
    setShot,
    send,
    run,
    deny,
    topUp,
  };
}

function dropExtra(
  change: (id: string, f: (m: AssistantMessage) => AssistantMessage) => void,
  messageID: string,
  index: number,
) {
  change(messageID, (m) => ({ ...m, extraCommands: (m.extraCommands ?? []).filter((_, i) => i !== index) }));
}
