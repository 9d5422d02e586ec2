import type { KeyboardEvent } from 'react';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { useLang, useStore, useT } from '../../state/hooks';
import type { ExportFlow } from './exportFlow';

/** The destination field shown where the shell has no save dialog. */
export function PathField({
  value,
  placeholder,
  onChange,
  onEnter,
  testId,
  autoFocus,
}: {
  value: string;
  placeholder: string;
  onChange(v: string): void;
  onEnter?(): void;
  testId: string;
  autoFocus?: boolean;
}) {
  const lang = useLang();
  return (
    <label className="book-field">
      <span>{lang('File path', 'Путь к файлу')}</span>
      <input
        className="input mono"
        autoFocus={autoFocus}
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onEnter?.();
        }}
        data-testid={testId}
      />
    </label>
  );
}

export function ExportEncryptedDialog({ flow, nativeDialogs }: { flow: ExportFlow; nativeDialogs: boolean }) {
  const t = useT();
  const s = useStore(flow);
  if (!s.encryptedOpen) return null;
  const run = () => void flow.exportEncrypted(t('book.passwords_mismatch'));
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') run();
  };
  const blocked = s.password === '' || s.busy || (!nativeDialogs && s.path.trim() === '');
  return (
    <Modal onBackdrop={() => flow.close()} testId="book-export-encrypted-form" className="book-dialog">
      <h2>{t('book.export_encrypted_title')}</h2>
      <label className="book-field">
        <span>{t('book.password_label')}</span>
        <input
          className="input"
          type="password"
          autoComplete="new-password"
          autoFocus
          value={s.password}
          onChange={(e) => flow.setField({ password: e.target.value })}
          data-testid="book-export-password"
        />
      </label>
      <label className="book-field">
        <span>{t('book.password_confirm')}</span>
        <input
          className="input"
          type="password"
          autoComplete="new-password"
          value={s.confirm}
          onChange={(e) => flow.setField({ confirm: e.target.value })}
          onKeyDown={onEnter}
          data-testid="book-export-confirm"
        />
      </label>
      {!nativeDialogs && (
        <PathField
          value={s.path}
          placeholder="/home/user/address-book.rabkp"
          onChange={(path) => flow.setField({ path })}
          onEnter={run}
          testId="book-export-path"
        />
      )}
      <div className="book-error" data-testid="book-export-error">
        {s.error}
      </div>
      <div className="modal-actions">
        <Button variant="ghost" onClick={() => flow.close()} data-testid="book-export-cancel">
          {t('common.cancel')}
        </Button>
        <Button disabled={blocked} onClick={run} data-testid="book-export-run">
          {s.busy ? '…' : t('book.export_btn')}
        </Button>
      </div>
    </Modal>
  );
}

/** Where "Export as JSON" goes when the shell has no save dialog. */
export function ExportJsonPathDialog({ flow }: { flow: ExportFlow }) {
  const t = useT();
  const s = useStore(flow);
  if (!s.jsonOpen) return null;
  const run = () => void flow.saveJsonTo();
  return (
    <Modal onBackdrop={() => flow.close()} testId="book-export-json-form" className="book-dialog">
      <h2>{t('book.export_json')}</h2>
      <PathField
        autoFocus
        value={s.path}
        placeholder="/home/user/address-book.json"
        onChange={(path) => flow.setField({ path })}
        onEnter={run}
        testId="book-export-json-path"
      />
      <div className="book-error" data-testid="book-export-json-error">
        {s.error}
      </div>
      <div className="modal-actions">
        <Button variant="ghost" onClick={() => flow.close()} data-testid="book-export-json-cancel">
          {t('common.cancel')}
        </Button>
        <Button disabled={s.busy || s.path.trim() === ''} onClick={run} data-testid="book-export-json-run">
          {s.busy ? '…' : t('book.export_btn')}
        </Button>
      </div>
    </Modal>
  );
}
