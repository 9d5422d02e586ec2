import { useState, type RefObject, type SyntheticEvent } from 'react';
import { CloseIcon, svg } from '../../../components/icons';
import { Spinner } from '../../../components/Spinner';
import { formatBalance } from '../../../lib/assistant/conversation';
import { useLang } from '../../../state/hooks';
import { CameraIcon, Composer, WaitingShot } from '../../ai/Composer';
import { MessageList } from '../../ai/MessageList';
import { CommandCards } from './CommandCards';
import { captureRemoteFrame } from './remoteFrame';
import { useAssistantPanel } from './useAssistantPanel';
import './assistant.css';

// Keys typed here and presses in the panel belong to the panel, not to the remote machine.
const keep = (e: SyntheticEvent) => e.stopPropagation();

/** The operator's assistant for problems of the remote machine; it lives only while open. */
export function AssistantPanel({
  videoRef,
  onClose,
}: {
  videoRef: RefObject<HTMLVideoElement | null>;
  onClose(): void;
}) {
  const lang = useLang();
  const a = useAssistantPanel();
  const [text, setText] = useState('');

  const send = () => {
    if (a.send(text)) setText('');
  };
  const capture = () => {
    const frame = captureRemoteFrame(videoRef.current);
    if (frame) a.setShot(frame);
  };

  return (
    <aside
      className="assistant-panel"
      data-testid="assistant-panel"
      onKeyDown={keep}
      onKeyUp={keep}
      onPointerDown={keep}
      onMouseDown={keep}
    >
      <div className="panel-head assistant-head">
        <span>{lang('AI Assistant', 'ИИ-ассистент')}</span>
        {a.balance !== null && (
          <span
            className={`ai-balance ${a.balance > 0 ? 'ai-balance-ok' : 'ai-balance-empty'}`}
            data-testid="assistant-balance"
          >
            {formatBalance(a.balance)}
          </span>
        )}
        <span className="assistant-os" data-testid="assistant-os">
          {a.remoteOS}
        </span>
        <span className="ai-header-spacer" />
        <button type="button" className="link-btn assistant-topup" onClick={a.topUp}>
          + {lang('Top up', 'Пополнить')}
        </button>
        <button type="button" className="icon-plain" onClick={onClose} aria-label="Close" data-testid="assistant-close">
          <CloseIcon size={16} />
        </button>
      </div>

      {a.error !== null && (
        <div className="ai-error assistant-error" role="alert">
          <span data-testid="assistant-error">{a.error}</span>
          <button type="button" className="icon-plain" onClick={a.clearError} aria-label="Close">
            <CloseIcon size={14} />
          </button>
        </div>
      )}

      {!a.described ? (
        <div className="assistant-waiting" data-testid="assistant-sysinfo-wait">
          <Spinner size={20} />
          <span>{lang('Getting remote system info…', 'Получение информации об удалённой машине…')}</span>
        </div>
      ) : (
        <MessageList
          messages={a.messages}
          renderAfter={(m) => <CommandCards message={m} onRun={a.run} onDeny={a.deny} />}
        />
      )}

      <div className="assistant-bottom">
        {a.shot !== null && (
          <WaitingShot
            base64={a.shot}
            caption={lang('Screenshot ready to send', 'Скриншот готов к отправке')}
            cancel={<CloseIcon size={12} />}
            onCancel={() => a.setShot(null)}
          />
        )}
        <Composer
          value={text}
          onChange={setText}
          onSend={send}
          disabled={a.busy || !a.ready}
          sendLabel={lang('Send', 'Отправить')}
          placeholder={
            a.shot !== null ? lang('Add a question…', 'Добавьте вопрос…') : lang('Describe the issue…', 'Опишите проблему…')
          }
        >
          <button
            type="button"
            className="ai-shot-btn"
            data-testid="assistant-screenshot"
            title={lang('Capture remote screen', 'Скриншот удалённого экрана')}
            disabled={a.busy}
            onClick={capture}
          >
            <CameraIcon />
          </button>
        </Composer>
      </div>
    </aside>
  );
}

/** The toolbar's icon for the panel. */
export const AssistantIcon = ({ size = 18 }: { size?: number }) =>
  svg(
    <>
      <path d="M12 3l1.8 4.6L18.5 9l-4.7 1.4L12 15l-1.8-4.6L5.5 9l4.7-1.4z" />
      <path d="M19 15l.9 2.1L22 18l-2.1.9L19 21l-.9-2.1L16 18l2.1-.9z" />
    </>,
    { size },
  );
