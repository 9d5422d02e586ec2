import type { FileEvent } from '../../../bridge/contract.gen';
import { AlertIcon, CheckIcon, CloseIcon, DownloadIcon, FileIcon, UploadIcon } from '../../../components/icons';
import { formatSizeShort } from '../../../lib/fileSize';
import { fileEventText, transferName } from '../../../lib/fileTransfers';

const kShown = 5;

function EventIcon({ kind }: { kind: string }) {
  switch (kind) {
    case 'done':
      return <CheckIcon size={14} className="files-ok" />;
    case 'error':
      return <AlertIcon size={14} className="files-bad" />;
    case 'incoming':
      return <DownloadIcon size={14} />;
    case 'canceled':
    case 'rejected':
      return <CloseIcon size={14} />;
    case 'accepted':
    case 'progress':
      return <UploadIcon size={14} />;
    default:
      return <FileIcon size={14} />;
  }
}

/** The last few file-transfer events, oldest first. */
export function EventList({ events }: { events: readonly FileEvent[] }) {
  const shown = events.slice(-kShown);
  return (
    <ul className="files-events" data-testid="files-events">
      {shown.map((e, i) => (
        <li key={events.length - shown.length + i} className="files-event" data-kind={e.kind} title={e.path}>
          <EventIcon kind={e.kind} />
          <span>{fileEventText(e, e.name || transferName(events, e.transferID), formatSizeShort)}</span>
        </li>
      ))}
    </ul>
  );
}
