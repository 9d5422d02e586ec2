import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { call } from '../../bridge';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { Spinner } from '../../components/Spinner';
import {
  AlertIcon,
  CheckIcon,
  CloseIcon,
  DownloadIcon,
  FileIcon,
  FolderIcon,
  RefreshIcon,
  UploadIcon,
} from '../../components/icons';
import {
  acceptDestination,
  activeTransfers,
  fileEventLine,
  localParent,
  remoteChild,
  remoteParent,
  transferPercent,
} from '../../lib/fileTransfers';
import { formatSizeLong, formatSizeShort } from '../../lib/sizeFormat';
import { useAppState } from '../../state/hooks';
import { appStore } from '../../state/instances';
import type { FileEntry, FileEvent, FileInfo } from '../../types';

const kFirstRemoteListMs = 400;
const kRemoteRetryMs = 1500;
const kRemoteRetries = 8;
const kShownEvents = 5;

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function addError(err: unknown): void {
  appStore.addFileEvent({ kind: 'error', transferID: '', error: errorText(err) });
}

interface PaneRow {
  key: string;
  name: string;
  isDir: boolean;
  size: number;
  parent?: boolean;
}

interface PaneProps {
  title: string;
  path: string;
  loading: boolean;
  rows: PaneRow[];
  busyNames: Set<string>;
  actionLabel: string;
  actionIcon: ReactNode;
  onRefresh(): void;
  onOpen(row: PaneRow): void;
  onAction(row: PaneRow): void;
  testId: string;
}

function Pane(p: PaneProps) {
  return (
    <section className="fw-pane" data-testid={p.testId}>
      <div className="fw-pane-head">
        <strong>{p.title}</strong>
        <span className="fw-path mono"><bdi>{p.path || '—'}</bdi></span>
        <button className={`icon-plain${p.loading ? ' spinning' : ''}`} onClick={p.onRefresh} aria-label="Refresh">
          <RefreshIcon size={15} />
        </button>
      </div>
      <div className="fw-list">
        {p.loading ? (
          <div className="fw-empty">Loading…</div>
        ) : p.rows.length === 0 ? (
          <div className="fw-empty">Empty</div>
        ) : (
          p.rows.map((row) => {
            const busy = !row.isDir && p.busyNames.has(row.name);
            return (
              <div
                key={row.key}
                className={`fw-row${busy ? ' fw-busy' : ''}`}
                onDoubleClick={() => row.isDir && p.onOpen(row)}
              >
                {row.isDir ? <FolderIcon size={15} /> : <FileIcon size={15} />}
                <span className="fw-name">{row.name}</span>
                {!row.isDir && <span className="fw-size mono">{formatSizeShort(row.size)}</span>}
                {!row.isDir &&
                  (busy ? (
                    <Spinner size={14} />
                  ) : (
                    <button className="fw-action" title={p.actionLabel} onClick={() => p.onAction(row)}>
                      {p.actionIcon}
                    </button>
                  ))}
              </div>
            );
          })
        )}
      </div>
    </section>
  );
}

function EventIcon({ kind }: { kind: string }) {
  if (kind === 'done') return <CheckIcon size={14} />;
  if (kind === 'error') return <AlertIcon size={14} />;
  if (kind === 'incoming') return <DownloadIcon size={14} />;
  if (kind === 'canceled') return <CloseIcon size={14} />;
  return <FileIcon size={14} />;
}

/** Local and remote folders side by side, with the transfers between them. */
export function FileWindow({ onClose }: { onClose(): void }) {
  const { incomingFile, fileEvents } = useAppState();
  const [home, setHome] = useState<string | null>(null);
  const [localPath, setLocalPath] = useState('');
  const [localEntries, setLocalEntries] = useState<FileInfo[]>([]);
  const [localLoading, setLocalLoading] = useState(false);
  const [remotePath, setRemotePath] = useState('');
  const [remoteEntries, setRemoteEntries] = useState<FileEntry[]>([]);
  const [remoteLoading, setRemoteLoading] = useState(false);
  const [sendingName, setSendingName] = useState<string | null>(null);
  const [pulled, setPulled] = useState<Set<string>>(new Set());
  const alive = useRef(true);
  const localPathRef = useRef('');
  const homeRef = useRef<string | null>(null);

  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const listLocal = useCallback(async (path: string) => {
    setLocalPath(path);
    localPathRef.current = path;
    setLocalLoading(true);
    try {
      const list = await call('ListLocalDir', path);
      if (alive.current && localPathRef.current === path) setLocalEntries(Array.isArray(list) ? list : []);
    } catch {
      if (alive.current && localPathRef.current === path) setLocalEntries([]);
    } finally {
      if (alive.current && localPathRef.current === path) setLocalLoading(false);
    }
  }, []);

  const remotePathRef = useRef('');
  const listRemote = useCallback(async (path: string, retries: number) => {
    setRemotePath(path);
    remotePathRef.current = path;
    setRemoteLoading(true);
    for (let attempt = 0; ; attempt++) {
      try {
        const list = await call('RequestRemoteDir', path);
        if (alive.current && remotePathRef.current === path) setRemoteEntries(Array.isArray(list) ? list : []);
        break;
      } catch {
        if (!alive.current || remotePathRef.current !== path) return;
        if (attempt >= retries) {
          setRemoteEntries([]);
          break;
        }
        await new Promise((r) => setTimeout(r, kRemoteRetryMs));
        if (!alive.current || remotePathRef.current !== path) return;
      }
    }
    if (alive.current && remotePathRef.current === path) setRemoteLoading(false);
  }, []);

  useEffect(() => {
    call('GetDefaultDirs')
      .then((dirs) => (typeof dirs?.home === 'string' ? dirs.home : ''))
      .catch(() => '')
      .then((h: string) => {
        if (!alive.current) return;
        homeRef.current = h;
        setHome(h);
        void listLocal(h);
      });
    const timer = setTimeout(() => void listRemote('', kRemoteRetries), kFirstRemoteListMs);
    return () => clearTimeout(timer);
  }, [listLocal, listRemote]);

  const targetFolder = () => localPathRef.current || homeRef.current || '.';

  // A file the user pulled from the remote side is taken without asking again.
  useEffect(() => {
    if (!incomingFile?.name || !pulled.has(incomingFile.name)) return;
    const name = incomingFile.name;
    setPulled((prev) => {
      const next = new Set(prev);
      next.delete(name);
      return next;
    });
    call('AcceptFile', incomingFile.transferID, `${targetFolder()}/${name}`).catch(() => {});
    appStore.setIncomingFile(null);
  }, [incomingFile, pulled]);

  const accept = (offer: FileEvent) => {
    appStore.setIncomingFile(null);
    call('AcceptFile', offer.transferID, acceptDestination(targetFolder(), offer.name)).catch(() => {});
  };

  const reject = (offer: FileEvent) => {
    call('RejectFile', offer.transferID)
      .catch(() => {})
      .finally(() => appStore.setIncomingFile(null));
  };

  const transfers = activeTransfers(fileEvents);
  const activeNames = new Set(transfers.map((tr) => tr.name).filter((n): n is string => !!n));
  const localBusy = new Set(activeNames);
  if (sendingName) localBusy.add(sendingName);
  const remoteBusy = new Set([...activeNames, ...pulled]);

  const localRows: PaneRow[] = [
    ...(home !== null && localPath !== home ? [{ key: '..', name: '..', isDir: true, size: 0, parent: true }] : []),
    ...localEntries.map((e) => ({ key: e.path || e.name, name: e.name, isDir: e.isDir, size: e.size })),
  ];
  const remoteRows: PaneRow[] = [
    ...(remotePath !== '' ? [{ key: '..', name: '..', isDir: true, size: 0, parent: true }] : []),
    ...remoteEntries.map((e) => ({ key: e.name, name: e.name, isDir: e.isDir, size: e.size })),
  ];

  const openLocal = (row: PaneRow) => {
    if (row.parent) return void listLocal(localParent(localPath));
    const entry = localEntries.find((e) => e.name === row.name);
    if (entry) void listLocal(entry.path);
  };

  const sendLocal = async (row: PaneRow) => {
    const entry = localEntries.find((e) => e.name === row.name);
    if (!entry) return;
    setSendingName(entry.name);
    try {
      await call('SendFile', entry.path);
    } catch (err) {
      addError(err);
    } finally {
      if (alive.current) setSendingName(null);
    }
  };

  const openRemote = (row: PaneRow) => {
    if (row.parent) return void listRemote(remoteParent(remotePath), 0);
    void listRemote(remoteChild(remotePath, row.name), 0);
  };

  const pullRemote = async (row: PaneRow) => {
    const name = row.name;
    setPulled((prev) => new Set(prev).add(name));
    try {
      await call('RequestRemoteFile', remoteChild(remotePath, name));
    } catch (err) {
      setPulled((prev) => {
        const next = new Set(prev);
        next.delete(name);
        return next;
      });
      addError(err);
    }
  };

  return (
    <Modal onBackdrop={onClose} className="file-window">
      <div className="fw-head" data-testid="file-window">
        <h3>File Transfer</h3>
        <button className="icon-plain" onClick={onClose} aria-label="Close">
          <CloseIcon size={18} />
        </button>
      </div>

      {incomingFile && (
        <div className="fw-offer" data-testid="file-offer">
          <span>
            Incoming: <strong>{incomingFile.name}</strong>{' '}
            <span className="mono">{formatSizeLong(incomingFile.size ?? 0)}</span>
          </span>
          <div className="fw-offer-actions">
            <Button variant="destructive" size="sm" onClick={() => reject(incomingFile)}>
              Reject
            </Button>
            <Button size="sm" onClick={() => accept(incomingFile)}>
              Accept
            </Button>
          </div>
        </div>
      )}

      {transfers.length > 0 && (
        <div className="fw-transfers">
          {transfers.map((tr) => (
            <div key={tr.transferID} className="fw-transfer">
              <span className="fw-name">{tr.name ?? tr.transferID}</span>
              <span className="mono">{transferPercent(tr)}%</span>
              <div className="progress">
                <div className="progress-bar" style={{ width: `${transferPercent(tr)}%` }} />
              </div>
              <button
                className="icon-plain"
                title="Cancel"
                onClick={() => call('CancelTransfer', tr.transferID).catch(() => {})}
              >
                <CloseIcon size={14} />
              </button>
            </div>
          ))}
        </div>
      )}

      <div className="fw-panes">
        <Pane
          testId="local-pane"
          title="Local"
          path={localPath}
          loading={localLoading}
          rows={localRows}
          busyNames={localBusy}
          actionLabel="Copy to remote →"
          actionIcon={<UploadIcon size={14} />}
          onRefresh={() => void listLocal(localPath)}
          onOpen={openLocal}
          onAction={(row) => void sendLocal(row)}
        />
        <Pane
          testId="remote-pane"
          title="Remote"
          path={remotePath}
          loading={remoteLoading}
          rows={remoteRows}
          busyNames={remoteBusy}
          actionLabel="← Copy to local"
          actionIcon={<DownloadIcon size={14} />}
          onRefresh={() => void listRemote(remotePath, 0)}
          onOpen={openRemote}
          onAction={(row) => void pullRemote(row)}
        />
      </div>

      <div className="fw-events">
        {fileEvents.slice(-kShownEvents).map((ev, i) => (
          <div key={i} className={`fw-event fw-event-${ev.kind}`}>
            <EventIcon kind={ev.kind} />
            <span>{fileEventLine(ev)}</span>
          </div>
        ))}
      </div>
    </Modal>
  );
}
