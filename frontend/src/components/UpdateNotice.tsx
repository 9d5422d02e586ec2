import { useState } from 'react';
import { call } from '../bridge';
import { useT } from '../state/hooks';
import type { UpdateInfo } from '../types';
import { Button } from './Button';
import { CloseIcon } from './icons';

/** The bottom-right notice of a newer version, with the button that installs it. */
export function UpdateNotice({ info, onClose }: { info: UpdateInfo; onClose(): void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const apply = async () => {
    setBusy(true);
    try {
      await call('ApplyUpdate', info.url, info.sha256, info.signature);
    } catch {
      // The button simply becomes active again.
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="update-notice" data-testid="update-notice">
      <div className="update-head">
        <strong>{t('update.available')}</strong>
        <button className="icon-plain" onClick={onClose} aria-label="Close">
          <CloseIcon size={16} />
        </button>
      </div>
      <div className="update-line">{t('update.ready', { version: info.version })}</div>
      <Button size="sm" disabled={busy} onClick={apply}>
        {busy ? t('update.downloading') : t('update.now')}
      </Button>
    </div>
  );
}
