import { call } from '../bridge';
import { Button } from '../components/Button';
import { Modal } from '../components/Modal';
import { LinkIcon } from '../components/icons';
import { useAppState, useT } from '../state/hooks';
import { appStore } from '../state/instances';

/** Asks this device's user to accept or refuse another device's session request. */
export function IncomingDialog() {
  const t = useT();
  const { incoming } = useAppState();
  if (!incoming) return null;

  const accept = async () => {
    const from = incoming.fromDeviceID;
    appStore.setIncoming(null);
    try {
      await call('AcceptConnection', from);
    } catch {
      return;
    }
    appStore.setPeerID(from);
    appStore.setRole('agent');
    appStore.setScreen('session');
  };

  const reject = () => {
    const from = incoming.fromDeviceID;
    appStore.setIncoming(null);
    call('RejectConnection', from).catch(() => {});
  };

  return (
    <Modal blur testId="incoming-dialog" className="incoming">
      <div className="incoming-icon">
        <LinkIcon size={28} />
      </div>
      <h2 className="incoming-title">{t('incoming.title')}</h2>
      <div className="incoming-id mono">{incoming.fromDeviceID}</div>
      <div className="incoming-mode">
        {t('incoming.mode')}: {incoming.mode}
      </div>
      <div className="incoming-actions">
        <Button variant="destructive" data-testid="incoming-reject" onClick={reject}>
          {t('incoming.reject')}
        </Button>
        <Button data-testid="incoming-accept" onClick={() => void accept()}>
          {t('incoming.accept')}
        </Button>
      </div>
    </Modal>
  );
}
