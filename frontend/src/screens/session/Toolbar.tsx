import { Button } from '../../components/Button';
import { ChatIcon, FilesIcon, MaximizeIcon, MinimizeIcon, PowerIcon, ShieldIcon } from '../../components/icons';
import { unreadBadge } from '../../lib/chatMerge';
import { AssistantIcon } from './assistant/AssistantPanel';
import { useLang, useT } from '../../state/hooks';
import type { VideoStats } from '../../types';

export interface ToolbarProps {
  peerID: string;
  connState: string;
  videoFailed: boolean;
  stats: VideoStats | null;
  statsShown: boolean;
  onToggleStats(): void;
  chatOpen: boolean;
  unread: number;
  onToggleChat(): void;
  filesOpen: boolean;
  onToggleFiles(): void;
  assistantOpen: boolean;
  onToggleAssistant(): void;
  elevated: boolean;
  elevationSent: boolean;
  onRequestElevation(): void;
  fullscreen: boolean;
  onToggleFullscreen(): void;
  monitorCount: number;
  monitorCurrent: number;
  onSwitchMonitor(index: number): void;
  onEnd(): void;
}

/** The status line of the operator's toolbar, in order of precedence. */
function statusText(p: ToolbarProps, lang: (en: string, ru: string) => string, connecting: string): string {
  if (p.connState === 'connected') return lang('Connected', 'Подключено');
  if (p.videoFailed) return lang('Video unavailable', 'Видео недоступно');
  return connecting;
}

function statsText(stats: VideoStats): string {
  let text = `${stats.framesDecoded} fr · ${Math.round(stats.bytesReceived / 1024)} KB`;
  if (stats.framesDropped > 0) text += ` · ${stats.framesDropped} drop`;
  return text;
}

export function Toolbar(p: ToolbarProps) {
  const t = useT();
  const lang = useLang();
  const dot = p.connState === 'connected' ? 'success' : p.videoFailed ? 'danger' : 'warning';
  return (
    <div className="toolbar">
      <button
        className="toolbar-status"
        title={lang('Toggle stats', 'Показать статистику')}
        onClick={p.onToggleStats}
      >
        <span className={`status-dot dot-${dot}`} />
        <span data-testid="video-status" data-state={p.connState}>
          {statusText(p, lang, t('common.connecting'))}
        </span>
        <span className="mono toolbar-peer">{p.peerID}</span>
        {p.statsShown && p.stats && (
          <span className="mono toolbar-stats" data-testid="video-stats">
            {statsText(p.stats)}
          </span>
        )}
      </button>

      <div className="toolbar-actions">
        <Button
          variant={p.chatOpen ? 'secondary' : 'ghost'}
          size="icon"
          title={t('session.chat')}
          onClick={p.onToggleChat}
          data-testid="chat-toggle"
          className="badge-host"
        >
          <ChatIcon />
          {!p.chatOpen && p.unread > 0 && <span className="badge">{unreadBadge(p.unread)}</span>}
        </Button>
        <Button
          variant={p.filesOpen ? 'secondary' : 'ghost'}
          size="icon"
          title={t('session.files')}
          onClick={p.onToggleFiles}
          data-testid="files-toggle"
        >
          <FilesIcon />
        </Button>
        <Button
          variant={p.assistantOpen ? 'secondary' : 'ghost'}
          size="icon"
          title={lang('AI Assistant', 'ИИ-ассистент')}
          onClick={p.onToggleAssistant}
          data-testid="session-assistant"
        >
          <AssistantIcon />
        </Button>
        {!p.elevated && (
          <Button
            variant="ghost"
            size="icon"
            data-testid="request-elevation"
            title={
              p.elevationSent
                ? lang(
                    'Request sent — wait for UAC on remote machine',
                    'Запрос отправлен — ждите UAC на удалённой машине',
                  )
                : lang('Request admin rights (UAC)', 'Запросить права администратора (UAC)')
            }
            onClick={p.onRequestElevation}
          >
            <ShieldIcon />
          </Button>
        )}
        <Button
          variant="ghost"
          size="icon"
          data-testid="fullscreen-toggle"
          title={p.fullscreen ? lang('Exit fullscreen', 'Выйти из полноэкранного') : lang('Fullscreen', 'Полноэкранный')}
          onClick={p.onToggleFullscreen}
        >
          {p.fullscreen ? <MinimizeIcon /> : <MaximizeIcon />}
        </Button>
        {p.monitorCount > 1 && (
          <div className="monitor-group">
            {Array.from({ length: p.monitorCount }, (_, i) => (
              <button
                key={i}
                className={`monitor-btn${i === p.monitorCurrent ? ' monitor-current' : ''}`}
                title={lang('Monitor ', 'Монитор ') + (i + 1)}
                data-testid={`monitor-${i}`}
                onClick={() => p.onSwitchMonitor(i)}
              >
                {i + 1}
              </button>
            ))}
          </div>
        )}
        <Button variant="destructive" size="sm" onClick={p.onEnd} data-testid="end-session">
          <PowerIcon size={16} />
          <span>{t('session.end')}</span>
        </Button>
      </div>
    </div>
  );
}
