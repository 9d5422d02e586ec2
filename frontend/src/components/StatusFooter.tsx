import { useEffect } from 'react';
import { useAppState, useStore } from '../state/hooks';
import { serverStatusStore } from '../state/instances';
import { footerDotColour } from '../state/serverStatus';
import { StatusDot } from './StatusDot';

/** The pages' footer: a dot, the current server's name and its latency. */
export function StatusFooter() {
  const { wsConnected } = useAppState();
  const { current } = useStore(serverStatusStore);
  useEffect(() => serverStatusStore.start(), []);
  return (
    <footer className="page-footer">
      <StatusDot colour={footerDotColour(wsConnected, current)} testId="server-status" connected={wsConnected} />
      <span>{current?.name || '—'}</span>
      {current && current.latencyMs >= 0 && <span className="mono">· {current.latencyMs}ms</span>}
    </footer>
  );
}
