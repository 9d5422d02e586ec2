import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { call } from '../../../bridge';
import type { FileEntry, FileInfo } from '../../../bridge/contract.gen';
import { Modal } from '../../../components/Modal';
import { CloseIcon } from '../../../components/icons';
import { isLocalRoot, joinLocal, localParent, remoteChild, remoteParent } from '../../../lib/filePaths';
import { activeTransfers } from '../../../lib/fileTransfers';
import { useAppState } from '../../../state/hooks';
import { appStore } from '../../../state/instances';
import { EventList } from './EventList';
import { FilePane } from './FilePane';
import { OfferBar } from './OfferBar';
import { TransferList } from './TransferList';
import { useLocalPane } from './useLocalPane';
import { useRemotePane } from './useRemotePane';
import './files.css';

// The name a file is saved under when its offer names none.
const kUnnamed = 'received_file';

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function addError(err: unknown): void {
  appStore.addFileEvent({ kind: 'error', transferID: '', error: errorText(err) });
}

function without(set: ReadonlySet<string>, name: string): ReadonlySet<string> {
  const next = new Set(set);
  next.delete(name);
  return next;
}

// Keys typed in the window are the operator's own, not input for the remote machine.
const keepKeysHere = (e: KeyboardEvent) => e.stopPropagation();

/** The operator's file window: both devices' folders, offers, transfers under way and recent events. */
export function FileWindow({ onClose }: { onClose(): void }) {
  const { fileEvents, incomingFile } = useAppState();
  const local = useLocalPane();
  const remote = useRemotePane();
  const [sending, setSending] = useState<string | null>(null);
  // Remote files the user asked for: their offers are accepted without asking again.
  const [pulled, setPulled] = useState<ReadonlySet<string>>(() => new Set());

  const transfers = useMemo(() => activeTransfers(fileEvents), [fileEvents]);
  const busy = useMemo(() => {
    const names = new Set(transfers.map((t) => t.name));
    if (sending) names.add(sending);
    return names;
  }, [transfers, sending]);

  // Received files go to the folder shown, else the home folder, else the working folder.
  const destinationDir = useRef('.');
  destinationDir.current = local.path || local.home || '.';

  useEffect(() => {
    const offer = incomingFile;
    if (!offer?.name || !pulled.has(offer.name)) return;
    const name = offer.name;
    setPulled((prev) => without(prev, name));
    appStore.setIncomingFile(null);
    call('AcceptFile', offer.transferID, joinLocal(destinationDir.current, name)).catch(addError);
  }, [incomingFile, pulled]);

  // A finished transfer may have put a file into a folder shown, on either side.
  const lastEvent = fileEvents[fileEvents.length - 1];
  const seenEvent = useRef(lastEvent);
  const refreshLocal = local.refresh;
  const refreshRemote = remote.refresh;
  useEffect(() => {
    if (lastEvent === seenEvent.current) return;
    seenEvent.current = lastEvent;
    if (lastEvent?.kind !== 'done') return;
    refreshLocal();
    refreshRemote();
  }, [lastEvent, refreshLocal, refreshRemote]);

  const accept = () => {
    if (!incomingFile) return;
    appStore.setIncomingFile(null);
    const destination = joinLocal(destinationDir.current, incomingFile.name || kUnnamed);
    call('AcceptFile', incomingFile.transferID, destination).catch(addError);
  };

  const reject = () => {
    if (!incomingFile) return;
    appStore.setIncomingFile(null);
    call('RejectFile', incomingFile.transferID).catch(() => {});
  };

  const send = async (entry: FileInfo) => {
    setSending(entry.name);
    try {
      await call('SendFile', entry.path);
    } catch (err) {
      addError(err);
    } finally {
      setSending(null);
    }
  };

  const pull = (entry: FileEntry) => {
    const name = entry.name;
    setPulled((prev) => new Set(prev).add(name));
    call('RequestRemoteFile', remoteChild(remote.path, name)).catch((err) => {
      setPulled((prev) => without(prev, name));
      addError(err);
    });
  };

  // An offer about to be taken by itself needs no buttons.
  const offerShown = incomingFile && !(incomingFile.name && pulled.has(incomingFile.name));

  return (
    <div className="files-host" onKeyDown={keepKeysHere} onKeyUp={keepKeysHere}>
      <Modal onBackdrop={onClose} className="files-window" testId="files-window">
        <div className="files-head">
          <h3>File Transfer</h3>
          <button className="icon-plain" onClick={onClose} aria-label="Close" data-testid="files-close">
            <CloseIcon size={16} />
          </button>
        </div>
        {offerShown && <OfferBar offer={incomingFile} onAccept={accept} onReject={reject} />}
        <TransferList transfers={transfers} onCancel={(id) => void call('CancelTransfer', id).catch(() => {})} />
        <div className="files-panes">
          <FilePane
            side="local"
            title="Local"
            path={local.path}
            entries={local.entries}
            loading={local.loading}
            showParent={local.path !== local.home && !isLocalRoot(local.path)}
            onParent={() => local.open(localParent(local.path))}
            onOpenFolder={(e) => local.open(e.path)}
            onRefresh={local.refresh}
            actionLabel="Copy to remote →"
            actionTestId="files-copy-remote"
            onAction={(e) => void send(e)}
            busyNames={busy}
          />
          <FilePane
            side="remote"
            title="Remote"
            path={remote.path}
            entries={remote.entries}
            loading={remote.loading}
            partial={remote.partial}
            showParent={remote.path !== ''}
            onParent={() => remote.open(remoteParent(remote.path))}
            onOpenFolder={(e) => remote.open(remoteChild(remote.path, e.name))}
            onRefresh={remote.refresh}
            actionLabel="← Copy to local"
            actionTestId="files-copy-local"
            onAction={pull}
            busyNames={busy}
          />
        </div>
        <EventList events={fileEvents} />
      </Modal>
    </div>
  );
}
