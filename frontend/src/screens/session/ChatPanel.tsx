import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { call } from '../../bridge';
import { CloseIcon } from '../../components/icons';
import { mergeChat } from '../../lib/chatMerge';
import { sameDevice } from '../../lib/deviceId';
import { useAppState, useLang } from '../../state/hooks';
import { appStore } from '../../state/instances';
import type { ChatMessage } from '../../types';

const kHistoryLimit = 100;

function timeOf(ts: number): string {
  return new Date(ts * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

/** The session's chat; while it is open nothing counts as unread. */
export function ChatPanel({ onClose }: { onClose?: () => void }) {
  const lang = useLang();
  const { chatMessages, deviceID, peerDeviceID } = useAppState();
  const [history, setHistory] = useState<ChatMessage[]>([]);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const endRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    appStore.clearUnread();
    let live = true;
    call('GetChatHistory', peerDeviceID, kHistoryLimit)
      .then((list) => {
        if (live && Array.isArray(list)) setHistory(list as ChatMessage[]);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [peerDeviceID]);

  const messages = mergeChat(history, chatMessages);

  useEffect(() => {
    endRef.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
    appStore.clearUnread();
  }, [messages.length]);

  const send = async () => {
    const body = text.trim();
    if (body === '' || sending) return;
    setText('');
    setSending(true);
    try {
      await call('SendChatMessage', body);
    } catch {
      // The message simply does not appear; it comes back only through the chat event.
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void send();
    }
  };

  return (
    <aside className="chat-panel" data-testid="chat-panel">
      <div className="panel-head">
        <span>{lang('Chat', 'Чат')}</span>
        {onClose && (
          <button className="icon-plain" onClick={onClose} aria-label="Close">
            <CloseIcon size={16} />
          </button>
        )}
      </div>
      <div className="chat-list">
        {messages.length === 0 && <div className="chat-empty">{lang('No messages yet', 'Сообщений пока нет')}</div>}
        {messages.map((m) => {
          const own = sameDevice(m.fromDeviceID, deviceID);
          return (
            <div key={m.id} className={`chat-msg ${own ? 'chat-own' : 'chat-peer'}`}>
              <div className="chat-bubble">{m.text}</div>
              <div className="chat-time">{timeOf(m.ts)}</div>
            </div>
          );
        })}
        <div ref={endRef} />
      </div>
      <textarea
        className="chat-input"
        data-testid="chat-input"
        rows={2}
        placeholder={lang('Type a message…', 'Введите сообщение…')}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
    </aside>
  );
}
