import { useState } from 'react';
import { call } from '../bridge';
import { useAppState, useT } from '../state/hooks';
import { appStore } from '../state/instances';
import { Button } from './Button';
import { CloseIcon } from './icons';

/** The offer of a newer release, in the bottom-right corner. */
export function UpdateNotice() {
  const t = useT();
  const { update } = useAppState();
  const [busy, setBusy] = useState(false);
  if (!update) return null;

  const apply = async () => {
    setBusy(true);
    try {
      // On success the program installs the package and restarts; nothing more to show here.
      await call('ApplyUpdate', update.url, update.sha256, update.signature);
    } catch {
      // A refused or failed installation leaves the program as it was; the user may try again.
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="update-notice" role="status" data-testid="update-notice">
      <div className="update-notice-head">
        <strong>{t('update.available')}</strong>
        <button
          className="icon-plain"
          aria-label="Close"
          onClick={() => appStore.setUpdate(null)}
          data-testid="update-close"
        >
          <CloseIcon size={14} />
        </button>
      </div>
      <div className="update-notice-line">{t('update.ready', { version: update.version })}</div>
      <Button onClick={() => void apply()} disabled={busy} data-testid="update-now">
        {busy ? t('update.downloading') : t('update.now')}
      </Button>
    </div>
  );
}
