import { useCallback, useEffect, useRef, useState } from 'react';
import { call, on } from '../../bridge';
import { Toast, useToast } from '../../components/Toast';
import { useAppState } from '../../state/hooks';
import { ChatPanel } from './ChatPanel';
import { FileWindow } from './files/FileWindow';
import { AssistantPanel } from './assistant/AssistantPanel';
import { closedPanels, toggleAssistant, toggleFiles } from './sessionPanels';
import { Toolbar } from './Toolbar';
import { useInputCapture } from './useInputCapture';
import { useOperatorVideo } from './useOperatorVideo';
import type { SessionControls } from './useSessionControls';
import { VideoFailureBanner, VideoFailureDetails } from './VideoFailure';

const kElevationNoticeMs = 5000;

/** The operator's form: the remote screen as live video with the session toolbar. */
export function OperatorView({ controls }: { controls: SessionControls }) {
  const { peerDeviceID, unreadChat } = useAppState();
  const containerRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const [statsShown, setStatsShown] = useState(false);
  const [chatOpen, setChatOpen] = useState(false);
  const [panels, setPanels] = useState(closedPanels);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [monitors, setMonitors] = useState({ count: 1, current: 0 });
  const [elevated, setElevated] = useState(false);
  const [elevationSent, setElevationSent] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const toast = useToast();
  const showToast = toast.show;

  const focusView = useCallback(() => containerRef.current?.focus({ preventScroll: true }), []);
  const { connState, videoFailed, stats } = useOperatorVideo(peerDeviceID, videoRef, focusView);
  const input = useInputCapture(videoRef, containerRef);

  useEffect(() => {
    const offs = [
      on('monitors:update', (p) => {
        setMonitors({ count: Number(p?.count ?? 0) || 0, current: Number(p?.current ?? 0) || 0 });
      }),
      on('agent:elevation', (p) => setElevated(!!p?.isElevated)),
      // The agent could not elevate (declined, a prompt already open, the new instance failed).
      on('agent:elevation-failed', (p) => {
        setElevationSent(false);
        showToast(`Elevation failed: ${String(p?.error ?? '')}`);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [showToast]);

  useEffect(() => {
    if (!controls.fullscreen) setRevealed(false);
  }, [controls.fullscreen]);

  const requestElevation = async () => {
    setElevationSent(true);
    await call('RequestElevation').catch(() => {});
    setTimeout(() => setElevationSent(false), kElevationNoticeMs);
  };

  const fs = controls.fullscreen;
  return (
    <div
      className={`session session-operator${fs ? ' session-fullscreen' : ''}`}
      data-testid="session-screen"
      data-role="operator"
      tabIndex={0}
      ref={containerRef}
      {...input.container}
    >
      {fs && <div className="reveal-strip" onMouseEnter={() => setRevealed(true)} />}
      <div
        className={`session-top${fs ? ' session-top-overlay' : ''}${revealed ? ' session-top-revealed' : ''}`}
        onMouseLeave={fs ? () => setRevealed(false) : undefined}
      >
        <Toolbar
          peerID={peerDeviceID}
          connState={connState}
          videoFailed={videoFailed}
          stats={stats}
          statsShown={statsShown}
          onToggleStats={() => setStatsShown((v) => !v)}
          chatOpen={chatOpen}
          unread={unreadChat}
          onToggleChat={() => setChatOpen((v) => !v)}
          filesOpen={panels.files}
          onToggleFiles={() => setPanels(toggleFiles)}
          assistantOpen={panels.assistant}
          onToggleAssistant={() => setPanels(toggleAssistant)}
          elevated={elevated}
          elevationSent={elevationSent}
          onRequestElevation={() => void requestElevation()}
          fullscreen={fs}
          onToggleFullscreen={() => {
            if (fs) setRevealed(false);
            controls.toggleFullscreen();
          }}
          monitorCount={monitors.count}
          monitorCurrent={monitors.current}
          onSwitchMonitor={(i) => call('SwitchMonitor', i).catch(() => {})}
          onEnd={() => void controls.endSession()}
        />
        {videoFailed && <VideoFailureBanner onDetails={() => setDetailsOpen(true)} />}
      </div>
      <div className="session-body">
        <div className="video-area">
          <video
            ref={videoRef}
            className="remote-video"
            data-testid="remote-video"
            autoPlay
            playsInline
            muted
            {...input.video}
          />
        </div>
        {chatOpen && <ChatPanel />}
        {panels.assistant && (
          <AssistantPanel videoRef={videoRef} onClose={() => setPanels((p) => ({ ...p, assistant: false }))} />
        )}
      </div>
      {panels.files && <FileWindow onClose={() => setPanels((p) => ({ ...p, files: false }))} />}
      {detailsOpen && <VideoFailureDetails onClose={() => setDetailsOpen(false)} />}
      <Toast message={toast.message} visible={toast.visible} />
    </div>
  );
}
