import { useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { Logo } from '../../components/Logo';
import { ChatIcon, PowerIcon } from '../../components/icons';
import { unreadBadge } from '../../lib/chatMerge';
import { useAppState, useLang, useT } from '../../state/hooks';
import { ChatPanel } from './ChatPanel';
import { CommandLog } from './CommandLog';
import { SavedFileNotice } from './files/SavedFileNotice';
import { useAgentStreamer } from './useAgentStreamer';
import type { SessionControls } from './useSessionControls';

/** The agent's form: tells the user the device is controlled, and streams the screen from a hidden canvas. */
export function AgentView({ controls }: { controls: SessionControls }) {
  const t = useT();
  const lang = useLang();
  const { peerDeviceID, unreadChat } = useAppState();
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [chatOpen, setChatOpen] = useState(false);
  const connState = useAgentStreamer(peerDeviceID, canvasRef);

  return (
    <div className="session session-agent" data-testid="session-screen" data-role="agent" data-video-state={connState}>
      <canvas ref={canvasRef} className="agent-canvas" data-testid="agent-canvas" />
      <SavedFileNotice />
      <div className="agent-main">
        <div className="agent-logo">
          <Logo height={64} withText={false} />
        </div>
        <p className="agent-text">{t('session.being_controlled')}</p>
        <div className="agent-peer mono">{peerDeviceID}</div>
        <div className="agent-actions">
          <Button variant="secondary" onClick={() => setChatOpen((v) => !v)} data-testid="chat-toggle" className="badge-host">
            <ChatIcon size={16} />
            <span>{lang('Chat', 'Чат')}</span>
            {!chatOpen && unreadChat > 0 && <span className="badge">{unreadBadge(unreadChat)}</span>}
          </Button>
          <Button variant="destructive" onClick={() => void controls.endSession()} data-testid="end-session">
            <PowerIcon size={16} />
            <span>{t('session.end')}</span>
          </Button>
        </div>
        <CommandLog />
      </div>
      {chatOpen && <ChatPanel onClose={() => setChatOpen(false)} />}
    </div>
  );
}
