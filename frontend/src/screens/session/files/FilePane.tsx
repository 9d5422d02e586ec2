import { Spinner } from '../../../components/Spinner';
import { FileIcon, FolderIcon, RefreshIcon } from '../../../components/icons';
import { formatSizeShort } from '../../../lib/fileSize';

interface Entry {
  name: string;
  size: number;
  isDir: boolean;
}

export interface FilePaneProps<E extends Entry> {
  side: 'local' | 'remote';
  title: string;
  /** The folder shown, or "" for none yet. */
  path: string;
  entries: E[];
  loading: boolean;
  partial?: boolean;
  /** The list starts with ".." */
  showParent: boolean;
  onParent(): void;
  onOpenFolder(entry: E): void;
  onRefresh(): void;
  actionLabel: string;
  /** Prefix of the action button's test ID; the entry's name follows. */
  actionTestId: string;
  onAction(entry: E): void;
  /** Files on their way: drawn as busy, with no action. */
  busyNames: ReadonlySet<string>;
}

/** One side of the file window: a folder's entries, with the pane's one action on each file. */
export function FilePane<E extends Entry>(p: FilePaneProps<E>) {
  const empty = !p.loading && p.entries.length === 0;
  return (
    <section className="files-pane" data-testid={`files-${p.side}-pane`} data-path={p.path}>
      <header className="files-pane-head">
        <span className="files-pane-title">{p.title}</span>
        <span className="files-pane-path mono" title={p.path}>
          {p.path || '—'}
        </span>
        <button
          className={`icon-plain${p.loading ? ' spinning' : ''}`}
          onClick={p.onRefresh}
          title="Refresh"
          aria-label="Refresh"
          data-testid={`files-${p.side}-refresh`}
        >
          <RefreshIcon size={14} />
        </button>
      </header>
      {p.partial && (
        <div className="files-partial" data-testid="files-partial">
          Listing is partial: too many entries
        </div>
      )}
      <ul className="files-list" data-testid={`files-${p.side}-list`} data-loading={p.loading ? 'true' : 'false'}>
        {p.loading && <li className="files-note">Loading…</li>}
        {!p.loading && p.showParent && (
          <li className="files-entry files-dir" onDoubleClick={p.onParent} data-testid="files-entry-..">
            <FolderIcon size={14} />
            <span className="files-name">..</span>
          </li>
        )}
        {!p.loading &&
          p.entries.map((e) => {
            const busy = !e.isDir && p.busyNames.has(e.name);
            return (
              <li
                key={e.name}
                className={`files-entry${e.isDir ? ' files-dir' : ''}${busy ? ' files-busy' : ''}`}
                data-testid={`files-entry-${e.name}`}
                onDoubleClick={e.isDir ? () => p.onOpenFolder(e) : undefined}
              >
                {e.isDir ? <FolderIcon size={14} /> : <FileIcon size={14} />}
                <span className="files-name" title={e.name}>
                  {e.name}
                </span>
                {!e.isDir && <span className="files-size mono">{formatSizeShort(e.size)}</span>}
                {!e.isDir &&
                  (busy ? (
                    <Spinner size={12} />
                  ) : (
                    <button
                      className="files-action"
                      data-testid={`${p.actionTestId}-${e.name}`}
                      onClick={() => p.onAction(e)}
                    >
                      {p.actionLabel}
                    </button>
                  ))}
              </li>
            );
          })}
        {empty && <li className="files-note">Empty</li>}
      </ul>
    </section>
  );
}
