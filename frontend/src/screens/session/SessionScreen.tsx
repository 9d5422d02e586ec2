import { useAppState } from '../../state/hooks';
import { AgentView } from './AgentView';
import { OperatorView } from './OperatorView';
import { useNoContextMenu, useSessionControls } from './useSessionControls';

/** The running session, in the form of this device's role. */
export function SessionScreen() {
  const { sessionRole, peerDeviceID } = useAppState();
  const controls = useSessionControls();
  useNoContextMenu();
  // A new role or peer builds a new view, which resets its monitor and elevation values and its video peer.
  const key = `${sessionRole ?? ''}:${peerDeviceID}`;
  return sessionRole === 'operator' ? (
    <OperatorView key={key} controls={controls} />
  ) : (
    <AgentView key={key} controls={controls} />
  );
}
