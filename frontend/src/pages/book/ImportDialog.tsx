import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { useLang, useStore, useT } from '../../state/hooks';
import { PathField } from './ExportDialogs';
import { kImportStrategies, type ImportFlow } from './importFlow';

export function ImportDialog({ flow }: { flow: ImportFlow }) {
  const t = useT();
  const lang = useLang();
  const s = useStore(flow);
  if (!s.open) return null;
  const close = () => flow.close();
  const cancel = (
    <Button variant="ghost" onClick={close} data-testid="book-import-close">
      {t('common.cancel')}
    </Button>
  );
  const error = (
    <div className="book-error" data-testid="book-import-error">
      {s.error}
    </div>
  );

  let body;
  if (s.stage === 'path') {
    const open = () => void flow.submitPath();
    body = (
      <>
        <h2>{t(s.encrypted ? 'book.import_encrypted' : 'book.import_json')}</h2>
        <PathField
          autoFocus
          value={s.path}
          placeholder={s.encrypted ? '/home/user/address-book.rabkp' : '/home/user/address-book.json'}
          onChange={(path) => flow.setPath(path)}
          onEnter={open}
          testId="book-import-path"
        />
        {error}
        <div className="modal-actions">
          {cancel}
          <Button disabled={s.working || s.path.trim() === ''} onClick={open} data-testid="book-import-open">
            {s.working ? '…' : lang('Open', 'Открыть')}
          </Button>
        </div>
      </>
    );
  } else if (s.stage === 'file_selected') {
    const unlock = () => void flow.unlock();
    body = (
      <>
        <h2>{t('book.import_password_title')}</h2>
        <label className="book-field">
          <span>{t('book.password_label')}</span>
          <input
            className="input"
            type="password"
            autoComplete="off"
            autoFocus
            value={s.password}
            onChange={(e) => flow.setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') unlock();
            }}
            data-testid="book-import-password"
          />
        </label>
        {error}
        <div className="modal-actions">
          {cancel}
          <Button disabled={s.password === '' || s.working} onClick={unlock} data-testid="book-import-unlock">
            {s.working ? '…' : t('common.connect')}
          </Button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <h2>{t('book.import_title')}</h2>
        {s.preview && (
          <p className="book-import-preview" data-testid="book-import-preview">
            {t('book.import_preview', { groups: s.preview.groups, contacts: s.preview.contacts })}
          </p>
        )}
        {error}
        {s.result ? (
          <p className="book-import-result" data-testid="book-import-result">
            {t('book.import_result', { added: s.result.added, updated: s.result.updated, skipped: s.result.skipped })}
          </p>
        ) : (
          <fieldset className="book-strategies">
            <legend>{t('book.import_strategy')}</legend>
            {kImportStrategies.map((k) => (
              <label key={k} className="book-strategy">
                <input
                  type="radio"
                  name="book-import-strategy"
                  checked={s.strategy === k}
                  onChange={() => flow.setStrategy(k)}
                  data-testid={`book-import-strategy-${k}`}
                />
                <span>{t(`book.strategy_${k}`)}</span>
              </label>
            ))}
          </fieldset>
        )}
        <div className="modal-actions">
          {cancel}
          {!s.result && (
            <Button disabled={s.working} onClick={() => void flow.run()} data-testid="book-import-run">
              {s.working ? '…' : t('book.import_btn')}
            </Button>
          )}
        </div>
      </>
    );
  }

  return (
    <Modal onBackdrop={close} testId="book-import-dialog" className="book-dialog">
      <div className="book-import" data-stage={s.stage}>
        {body}
      </div>
    </Modal>
  );
}
