import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { call } from '../../bridge';
import { Button } from '../../components/Button';
import { useLang, useT } from '../../state/hooks';
import { NumberRow, Switches } from './controls';
import { useSettingsCopy } from './editorContext';

const kConfirmMs = 2000;
/** The backend refuses shorter unattended passwords; the hint tells before it has to. */
export const kMinPasswordLength = 8;

export function SecuritySection() {
  const t = useT();
  const lang = useLang();
  const { settings, change } = useSettingsCopy();
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const confirmTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (confirmTimer.current) clearTimeout(confirmTimer.current);
  }, []);

  const setPassword = async () => {
    if (text.trim() === '' || busy) return;
    setBusy(true);
    setError('');
    try {
      await call('SetUnattendedPassword', text);
      change({ unattendedPasswordSet: true });
      setText('');
      setConfirmed(true);
      if (confirmTimer.current) clearTimeout(confirmTimer.current);
      confirmTimer.current = setTimeout(() => setConfirmed(false), kConfirmMs);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const clearPassword = async () => {
    setBusy(true);
    try {
      await call('ClearUnattendedPassword');
      change({ unattendedPasswordSet: false });
      setError('');
    } catch {
      // The state line keeps showing what the backend still has.
    } finally {
      setBusy(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter') void setPassword();
  };

  return (
    <section data-testid="settings-section-security">
      <h2>{t('settings.unattended_pwd')}</h2>
      <p className="muted" data-testid="pwd-state">
        {settings.unattendedPasswordSet ? t('settings.pwd_set') : t('settings.pwd_not_set')}
      </p>
      {settings.unattendedPasswordSet ? (
        <Button variant="outline" disabled={busy} onClick={() => void clearPassword()} data-testid="pwd-clear">
          {t('settings.clear_pwd')}
        </Button>
      ) : (
        <>
          <div className="pwd-row">
            <input
              className="input"
              type="password"
              autoComplete="new-password"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={onKeyDown}
              data-testid="pwd-input"
            />
            <Button disabled={text === '' || busy} onClick={() => void setPassword()} data-testid="pwd-set">
              {t('settings.set_pwd')}
            </Button>
          </div>
          <p className="hint" data-testid="pwd-hint">
            {lang(
              `At least ${kMinPasswordLength} characters.`,
              `Не менее ${kMinPasswordLength} символов.`,
            )}
          </p>
        </>
      )}
      {confirmed && (
        <p className="ok-line" data-testid="pwd-confirmed">
          {t('settings.pwd_confirmed')}
        </p>
      )}
      {error && (
        <p className="connect-error" data-testid="pwd-error">
          {error}
        </p>
      )}
      <div className="setting-list setting-list-spaced">
        <Switches
          settings={settings}
          change={change}
          rows={[
            ['requireConfirmation', 'settings.require_confirm'],
            ['lockOnIdle', 'settings.lock_idle'],
          ]}
        />
        {settings.lockOnIdle && (
          <NumberRow
            label={t('settings.lock_minutes')}
            value={settings.lockIdleMinutes}
            min={1}
            max={480}
            onChange={(n) => change({ lockIdleMinutes: n })}
            testId="setting-lockIdleMinutes"
          />
        )}
      </div>
    </section>
  );
}
