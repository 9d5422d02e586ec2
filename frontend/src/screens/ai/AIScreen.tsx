import { useState } from 'react';
import { BackIcon, CloseIcon } from '../../components/icons';
import { formatBalance, type AssistantMessage } from '../../lib/assistant/conversation';
import { appStore } from '../../state/instances';
import { Composer, WaitingShot } from './Composer';
import { MessageList } from './MessageList';
import { NoCreditsDialog } from './NoCreditsDialog';
import { ProposalBar, ScreenshotRequestBar } from './ProposalBar';
import { ScreenshotButtons } from './ScreenshotButtons';
import { useStandaloneAssistant } from './useStandaloneAssistant';

/** The assistant's screenshot with its marks, under the answer that brought it. */
function AnnotatedShot(m: AssistantMessage) {
  if (m.role !== 'assistant' || !m.annotatedScreenshotURL) return null;
  return (
    <figure className="ai-annotated">
      <img src={m.annotatedScreenshotURL} alt="" />
      <figcaption>Скриншот с подсказками</figcaption>
    </figure>
  );
}

/** The stand-alone assistant for problems of this machine; all of its texts are Russian. */
export function AIScreen() {
  const a = useStandaloneAssistant();
  const [text, setText] = useState('');

  const last = a.messages[a.messages.length - 1];
  const asksForShot =
    !!last && last.role === 'assistant' && !last.isStreaming && last.requestScreenshot === true && a.shot === null;

  const send = () => {
    if (a.send(text)) setText('');
  };

  return (
    <div className="ai-screen" data-testid="ai-screen">
      <header className="ai-header">
        <button type="button" className="ai-back" data-testid="ai-back" onClick={() => appStore.setScreen('home')}>
          <BackIcon size={16} />
          <span>Назад</span>
        </button>
        <h1 className="ai-title">ИИ-помощник</h1>
        <span className="ai-header-spacer" />
        {a.balance !== null && (
          <span
            className={`ai-balance ${a.balance > 0 ? 'ai-balance-ok' : 'ai-balance-empty'}`}
            data-testid="ai-balance"
          >
            {formatBalance(a.balance)}
          </span>
        )}
        <button type="button" className="link-btn ai-topup" data-testid="ai-topup" onClick={a.topUp}>
          + Пополнить
        </button>
      </header>

      {a.error !== null && (
        <div className="ai-error" role="alert">
          <span data-testid="ai-error">{a.error}</span>
          <button type="button" className="icon-plain" onClick={a.clearError} aria-label="Закрыть">
            <CloseIcon size={14} />
          </button>
        </div>
      )}

      <MessageList messages={a.messages} renderAfter={AnnotatedShot} className="ai-list-screen" />

      <div className="ai-bottom">
        {a.proposal && (
          <ProposalBar
            proposal={a.proposal}
            busy={a.busy}
            onApprove={() => void a.approve()}
            onDeny={() => void a.deny()}
          />
        )}
        {asksForShot && (
          <ScreenshotRequestBar
            prompt={last.screenshotPrompt ?? ''}
            monitors={a.monitors}
            busy={a.busy}
            onCapture={(i) => void a.captureRequested(i)}
          />
        )}
        {a.shot !== null && (
          <WaitingShot
            base64={a.shot}
            caption={text.trim() !== '' ? 'Скриншот готов к отправке' : 'Напишите вопрос или описание к скриншоту'}
            cancel="Отмена"
            onCancel={a.dropShot}
          />
        )}
        <Composer
          value={text}
          onChange={setText}
          onSend={send}
          disabled={a.busy || !a.ready}
          sendLabel="Отправить"
          placeholder={
            a.shot !== null
              ? 'Добавьте вопрос к скриншоту… (Enter — отправить)'
              : 'Опишите проблему… (Enter — отправить, Shift+Enter — перенос)'
          }
        >
          <ScreenshotButtons monitors={a.monitors} busy={a.busy} onCapture={(i) => void a.capture(i)} />
        </Composer>
      </div>

      {a.noCredits && (
        <NoCreditsDialog
          onClose={a.closeNoCredits}
          onTopUp={() => {
            a.closeNoCredits();
            a.topUp();
          }}
        />
      )}
    </div>
  );
}
