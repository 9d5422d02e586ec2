import type { FileEvent } from '../../../bridge/contract.gen';
import { Button } from '../../../components/Button';
import { formatSizeLong } from '../../../lib/fileSize';

/** A file the other device offers, waiting for the user's answer. */
export function OfferBar({ offer, onAccept, onReject }: { offer: FileEvent; onAccept(): void; onReject(): void }) {
  return (
    <div className="files-offer" data-testid="files-offer">
      <span className="files-offer-text">
        Incoming: <span className="files-offer-name">{offer.name ?? ''}</span>
        <span className="files-offer-size">{formatSizeLong(offer.size ?? 0)}</span>
      </span>
      <Button variant="outline" size="sm" onClick={onReject} data-testid="files-reject">
        Reject
      </Button>
      <Button size="sm" onClick={onAccept} data-testid="files-accept">
        Accept
      </Button>
    </div>
  );
}
