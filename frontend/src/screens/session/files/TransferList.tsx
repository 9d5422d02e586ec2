import { CloseIcon } from '../../../components/icons';
import type { ActiveTransfer } from '../../../lib/fileTransfers';

/** Transfers under way, each with its progress and a way to stop it. */
export function TransferList({ transfers, onCancel }: { transfers: ActiveTransfer[]; onCancel(id: string): void }) {
  if (transfers.length === 0) return null;
  return (
    <ul className="files-transfers" data-testid="files-transfers">
      {transfers.map((t) => (
        <li key={t.transferID} className="files-transfer" data-testid={`files-transfer-${t.transferID}`}>
          <span className="files-name" title={t.name}>
            {t.name}
          </span>
          <span className="files-percent mono">{t.percent}%</span>
          <span className="files-bar">
            <span className="files-bar-fill" style={{ width: `${Math.min(100, t.percent)}%` }} />
          </span>
          <button
            className="icon-plain"
            title="Cancel"
            aria-label="Cancel"
            data-testid={`files-cancel-${t.transferID}`}
            onClick={() => onCancel(t.transferID)}
          >
            <CloseIcon size={14} />
          </button>
        </li>
      ))}
    </ul>
  );
}
