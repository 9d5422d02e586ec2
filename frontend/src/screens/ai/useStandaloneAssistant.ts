import { useCallback, useEffect, useRef, useState } from 'react';
import { call } from '../../bridge';
import {
  errorText,
  finalProposal,
  formatBalance,
  isNotConfigured,
  isOutOfCredit,
  kGreetingID,
  systemMessage,
  userMessage,
  type ProposedCommand,
} from '../../lib/assistant/conversation';
import { commandCallFailedReport, commandReport, kDeniedText, runningCommandLine } from '../../lib/assistant/reports';
import { appStore } from '../../state/instances';
import { useConversation } from './useConversation';

export const kAppVersion = '0.41.2';
export const kNotConfiguredRu = 'На сервере не настроен ИИ-помощник.';
const kRequestedShot = 'Запрошенный скриншот';

/** The platform name the web view reports. */
function platformName(): string {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return nav.userAgentData?.platform || navigator.platform || '';
}

/**
 * The stand-alone assistant: a new server session on every visit, screenshots of this machine's
 * displays, and commands run here once the user allows them.
 */
export function useStandaloneAssistant() {
  const [sessionID, setSessionID] = useState('');
  const [balance, setBalance] = useState<number | null>(null);
  const [monitors, setMonitors] = useState(1);
  const [error, setError] = useState<string | null>(null);
  const [noCredits, setNoCredits] = useState(false);
  const [shot, setShot] = useState<string | null>(null);
  const [proposal, setProposal] = useState<ProposedCommand | null>(null);
  const live = useRef(true);

  const refreshCredits = useCallback(() => {
    call('GetAICredits')
      .then((c) => live.current && setBalance(c.balance_rubles))
      .catch(() => {});
  }, []);

  const convo = useConversation({
    errorContent: (e) => `[Ошибка: ${e}]`,
    onFinal: (f) => {
      const p = finalProposal(f);
      if (p) setProposal(p);
      refreshCredits();
    },
  });
  const { add, addAnswer, setBusy, clear } = convo;

  /** Out of credit opens the dialog; a server without an assistant says so; anything else gets `prefix`. */
  const fail = useCallback((err: unknown, prefix: string, creditDialog = true) => {
    const text = errorText(err);
    if (isNotConfigured(text)) setError(kNotConfiguredRu);
    else if (creditDialog && isOutOfCredit(text)) setNoCredits(true);
    else setError(prefix + text);
  }, []);

  useEffect(() => {
    // Per run of the effect: a remount must not take the answers of the run before it.
    let alive = true;
    live.current = true;
    clear();
    (async () => {
      try {
        const n = await call('GetMonitorCount');
        if (alive) setMonitors(Math.max(1, Number(n) || 1));
      } catch {
        // One display is assumed.
      }
      try {
        const credits = await call('GetAICredits');
        if (!alive) return;
        setBalance(credits.balance_rubles);
        const s = await call('CreateAISession', {
          os: platformName(),
          app_version: kAppVersion,
          locale: appStore.get().locale,
          // Empty: the program describes this machine itself.
          system_context: '',
          credit_source: 'auto',
        });
        if (!alive) return;
        setSessionID(s.session_id);
        setBalance(s.balance_rubles);
        add(
          systemMessage(
            kGreetingID,
            `Чат с ИИ-помощником VelmorAI. Баланс: ${formatBalance(s.balance_rubles)}. Опишите проблему.`,
          ),
        );
      } catch (err) {
        if (alive) fail(err, 'Не удалось открыть чат с ИИ: ');
      }
    })();
    return () => {
      alive = false;
      live.current = false;
    };
  }, [add, clear, fail]);

  const busy = convo.busy;
  const ready = sessionID !== '';

  /** Sends `text` and adds the empty answer its stream fills; false when the send failed. */
  const sendText = useCallback(
    async (text: string, screenshot: string, onFail: (err: unknown) => void) => {
      try {
        const r = await call('SendAIMessage', { session_id: sessionID, text, screenshot_base64: screenshot });
        if (live.current) addAnswer(r.message_id);
      } catch (err) {
        if (!live.current) return;
        setBusy(false);
        onFail(err);
      }
    },
    [sessionID, addAnswer, setBusy],
  );

  const send = useCallback(
    (raw: string) => {
      const text = raw.trim();
      if (text === '' || busy || !ready) return false;
      setBusy(true);
      const screenshot = shot ?? '';
      setShot(null);
      add(userMessage(text, screenshot));
      void sendText(text, screenshot, (err) => fail(err, 'Ошибка отправки: '));
      return true;
    },
    [busy, ready, shot, add, sendText, fail, setBusy],
  );

  const capture = useCallback(
    async (index: number) => {
      try {
        const r = await call('CaptureScreenshot', index);
        if (live.current) setShot(r.base64);
      } catch (err) {
        if (live.current) setError(`Не удалось сделать скриншот: ${errorText(err)}`);
      }
    },
    [],
  );

  /** The screenshot the assistant asked for, sent at once. */
  const captureRequested = useCallback(
    async (index: number) => {
      if (busy || !ready) return;
      setBusy(true);
      let image: string;
      try {
        image = (await call('CaptureScreenshot', index)).base64;
      } catch (err) {
        if (!live.current) return;
        setBusy(false);
        fail(err, 'Не удалось сделать скриншот: ');
        return;
      }
      if (!live.current) return;
      add(userMessage(kRequestedShot, image));
      await sendText(kRequestedShot, image, (err) => fail(err, 'Не удалось сделать скриншот: '));
    },
    [busy, ready, add, sendText, fail, setBusy],
  );

  const approve = useCallback(async () => {
    if (!proposal || busy || !ready) return;
    const { shell, command } = proposal;
    setProposal(null);
    setBusy(true);
    add(userMessage(runningCommandLine(command)));
    let report: string;
    try {
      report = commandReport(command, await call('ExecuteAICommand', { shell, command }));
    } catch (err) {
      report = commandCallFailedReport(errorText(err));
    }
    if (!live.current) return;
    // The report goes to the assistant only; the conversation shows the answer to it.
    await sendText(report, '', (err) => fail(err, 'Ошибка отправки результата: '));
  }, [proposal, busy, ready, add, sendText, fail, setBusy]);

  const deny = useCallback(async () => {
    if (!proposal || busy || !ready) return;
    setProposal(null);
    setBusy(true);
    add(userMessage(kDeniedText));
    await sendText(kDeniedText, '', (err) => fail(err, 'Ошибка: ', false));
  }, [proposal, busy, ready, add, sendText, fail, setBusy]);

  const topUp = useCallback(() => {
    call('OpenAITopupCheckout', { pack: '' }).catch((err) =>
      setError(`Ошибка открытия страницы пополнения: ${errorText(err)}`),
    );
  }, []);

  return {
    messages: convo.messages,
    busy,
    ready,
    balance,
    monitors,
    error,
    clearError: () => setError(null),
    noCredits,
    closeNoCredits: () => setNoCredits(false),
    shot,
    dropShot: () => setShot(null),
    proposal,
    send,
    capture,
    captureRequested,
    approve,
    deny,
    topUp,
  };
}
