import { useCallback, useEffect, useRef, useState } from 'react';
import { call } from '../../../bridge';
import type { FileInfo } from '../../../bridge/contract.gen';

export interface LocalPane {
  /** The folder shown; "" until the home folder is known. */
  path: string;
  /** The folder the pane started in. */
  home: string;
  entries: FileInfo[];
  loading: boolean;
  open(path: string): void;
  refresh(): void;
}

/** This device's folders, starting at the user's home folder. */
export function useLocalPane(): LocalPane {
  const [path, setPath] = useState('');
  const [home, setHome] = useState('');
  const [entries, setEntries] = useState<FileInfo[]>([]);
  const [loading, setLoading] = useState(true);
  // Only the newest listing may land: a slow one for a folder the user already left must not.
  const generation = useRef(0);

  const open = useCallback((dir: string) => {
    const mine = ++generation.current;
    setPath(dir);
    setLoading(true);
    call('ListLocalDir', dir)
      .then((list) => {
        if (mine === generation.current) setEntries(Array.isArray(list) ? list : []);
      })
      .catch(() => {
        if (mine === generation.current) setEntries([]);
      })
      .finally(() => {
        if (mine === generation.current) setLoading(false);
      });
  }, []);

  useEffect(() => {
    let live = true;
    call('GetDefaultDirs')
      .then((dirs) => (typeof dirs?.home === 'string' ? dirs.home : ''))
      .catch(() => '')
      .then((start) => {
        if (!live) return;
        setHome(start);
        open(start);
      });
    return () => {
      live = false;
      generation.current++;
    };
  }, [open]);

  const pathRef = useRef(path);
  pathRef.current = path;
  const refresh = useCallback(() => open(pathRef.current), [open]);

  return { path, home, entries, loading, open, refresh };
}
