import { useEffect, useState } from 'react';
import { on } from '../../../bridge';
import { CloseIcon } from '../../../components/icons';
import { useLang } from '../../../state/hooks';
import './files.css';

const kShownMs = 6000;

/** Tells the person at this device where a file the operator sent was saved. */
export function SavedFileNotice() {
  const lang = useLang();
  const [path, setPath] = useState<string | null>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = on('file:received', (p) => {
      if (typeof p !== 'string' || p === '') return;
      setPath(p);
      clearTimeout(timer);
      timer = setTimeout(() => setPath(null), kShownMs);
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, []);

  if (path === null) return null;
  return (
    <div className="saved-file-notice" data-testid="saved-file-notice" role="status">
      <span className="saved-file-label">{lang('File saved: ', 'Файл сохранён: ')}</span>
      <span className="mono saved-file-path">{path}</span>
      <button className="icon-plain" onClick={() => setPath(null)} aria-label="Close" data-testid="saved-file-close">
        <CloseIcon size={14} />
      </button>
    </div>
  );
}
