import { useCallback, useEffect, useRef, useState } from 'react';
import { call } from '../../../bridge';
import type { FileEntry } from '../../../bridge/contract.gen';
import { readRemoteListing } from '../../../lib/fileTransfers';

// The first listing waits a moment for the session's file channel, then keeps trying while the
// channel comes up.
const kFirstDelayMs = 400;
const kRetryDelayMs = 1500;
const kFirstRetries = 8;

export interface RemotePane {
  /** The folder shown, "/"-separated below the folder the other device shares ("" is that folder). */
  path: string;
  entries: FileEntry[];
  /** The other device cut the listing short to fit one message. */
  partial: boolean;
  loading: boolean;
  open(path: string): void;
  refresh(): void;
}

/** The other device's folders, asked for over the session. */
export function useRemotePane(): RemotePane {
  const [path, setPath] = useState('');
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const [partial, setPartial] = useState(false);
  const [loading, setLoading] = useState(true);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback((dir: string, delayMs: number, retries: number) => {
    const mine = ++generation.current;
    if (timer.current) clearTimeout(timer.current);
    setPath(dir);
    setLoading(true);
    const attempt = (left: number) => {
      call('RequestRemoteDirListing', dir)
        .then((result) => {
          if (mine !== generation.current) return;
          const listing = readRemoteListing(result);
          setEntries(listing.entries);
          setPartial(listing.partial);
          setLoading(false);
        })
        .catch(() => {
          if (mine !== generation.current) return;
          if (left > 0) {
            timer.current = setTimeout(() => attempt(left - 1), kRetryDelayMs);
            return;
          }
          setEntries([]);
          setPartial(false);
          setLoading(false);
        });
    };
    timer.current = setTimeout(() => attempt(retries), delayMs);
  }, []);

  useEffect(() => {
    load('', kFirstDelayMs, kFirstRetries);
    return () => {
      generation.current++;
      if (timer.current) clearTimeout(timer.current);
    };
  }, [load]);

  const pathRef = useRef(path);
  pathRef.current = path;
  const open = useCallback((dir: string) => load(dir, 0, 0), [load]);
  const refresh = useCallback(() => load(pathRef.current, 0, 0), [load]);

  return { path, entries, partial, loading, open, refresh };
}
