import { useEffect, useState, type KeyboardEvent } from 'react';
import { call } from '../bridge';
import { Button } from '../components/Button';
import { Logo } from '../components/Logo';
import { StatusDot } from '../components/StatusDot';
import { Toast, useToast } from '../components/Toast';
import { SettingsIcon } from '../components/icons';
import { AccountButton } from '../pages/account/AccountButton';
import { BookIcon } from '../pages/book/bookIcons';
import { AssistantEntry } from './ai/AssistantEntry';
import { digitCount, formatDeviceID, maskIdInput, ownIdDisplay } from '../lib/deviceId';
import { copyText } from '../lib/shell';
import { useAppState, useStore, useT } from '../state/hooks';
import { accessNoticeStore, appStore, identityNoticeStore, serverStatusStore } from '../state/instances';
import { homeDotColour } from '../state/serverStatus';

type Mode = 'confirm' | 'password';

export const kVersionLine = 'v0.41.2 Beta';

interface Props {
  onOpenSettings(): void;
  onOpenBook?(): void;
  onOpenAccount?(): void;
}

export function HomeScreen({ onOpenSettings, onOpenBook, onOpenAccount }: Props) {
  const t = useT();
  const { deviceID, wsConnected, connectError } = useAppState();
  const [idText, setIdText] = useState('');
  const [mode, setMode] = useState<Mode>('confirm');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const toast = useToast();

  const complete = digitCount(idText) === 9;

  const copyOwnId = async () => {
    if (deviceID === '') return;
    if (await copyText(deviceID)) toast.show(t('home.copied'));
  };

  const connect = async () => {
    if (!complete || busy || !wsConnected) return;
    if (mode === 'password' && password.trim() === '') return;
    const target = idText.trim();
    appStore.setConnectError(null);
    setBusy(true);
    appStore.setPeerID(target);
    // The connecting screen is up before the request leaves: the answer, or the server's refusal
    // (a rate limit, an offline device), can come back before the call itself returns, and only
    // that screen listens for it.
    appStore.setScreen('connecting');
    try {
      await call('Connect', target, mode, password);
    } catch (err) {
      if (appStore.get().screen === 'connecting') appStore.setScreen('home');
      appStore.setConnectError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void connect();
    }
  };

  return (
    <div className="home">
      <header className="home-header">
        <Logo height={48} />
        <div className="home-header-actions">
          <Button variant="ghost" size="icon" title={t('home.book')} onClick={onOpenBook} data-testid="book-open">
            <BookIcon />
          </Button>
          <Button variant="ghost" size="icon" title={t('home.settings')} onClick={onOpenSettings} data-testid="open-settings">
            <SettingsIcon />
          </Button>
          <AccountButton onClick={onOpenAccount} />
        </div>
      </header>

      <main className="home-main">
        <IdentityNotice />
        <AccessNotice />
        <button
          className="id-card"
          data-testid="own-id"
          title={t('home.click_copy')}
          onClick={copyOwnId}
          data-device-id={deviceID}
        >
          <span className="id-card-label">{t('home.your_id')}</span>
          <span className="id-card-value mono">{ownIdDisplay(deviceID)}</span>
          <span className="id-card-hint">{t('home.click_copy')}</span>
        </button>

        <section className="connect-form">
          <label className="form-label" htmlFor="connect-id">
            {t('home.connect_label')}
          </label>
          <div className="connect-row">
            <input
              id="connect-id"
              className="input mono connect-input"
              data-testid="connect-id"
              value={idText}
              maxLength={11}
              placeholder={t('home.id_placeholder')}
              inputMode="numeric"
              autoComplete="off"
              onChange={(e) => setIdText(maskIdInput(e.target.value))}
              onKeyDown={onEnter}
            />
            <Button data-testid="connect-btn" disabled={!complete || busy || !wsConnected} onClick={() => void connect()}>
              {busy ? t('common.connecting') : t('common.connect')}
            </Button>
          </div>
          <div className="mode-row">
            <button
              className={`mode-btn${mode === 'confirm' ? ' mode-selected' : ''}`}
              data-testid="mode-confirm"
              onClick={() => setMode('confirm')}
            >
              {t('home.mode_confirm')}
            </button>
            <button
              className={`mode-btn${mode === 'password' ? ' mode-selected' : ''}`}
              data-testid="mode-password"
              onClick={() => setMode('password')}
            >
              {t('home.mode_password')}
            </button>
          </div>
          {mode === 'password' && (
            <input
              className="input"
              data-testid="connect-password"
              type="password"
              autoComplete="new-password"
              placeholder={t('home.remote_password_placeholder')}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={onEnter}
            />
          )}
          {connectError && (
            <div className="connect-error" data-testid="connect-error">
              {connectError}
            </div>
          )}
        </section>

        <AssistantEntry />
      </main>

      <HomeFooter onOpenSettings={onOpenSettings} />
      <Toast message={toast.message} visible={toast.visible} />
    </div>
  );
}

/** Start-up stopped because this device's saved credentials cannot be read: say so, and offer the way out. */
function IdentityNotice() {
  const t = useT();
  const { problem, registering, error } = useStore(identityNoticeStore);
  useEffect(() => identityNoticeStore.start(), []);
  if (!problem) return null;
  return (
    <section className="identity-notice" role="alert" data-testid="identity-notice">
      <strong className="identity-notice-title">{t('home.identity_unreadable_title')}</strong>
      <p>{t('home.identity_unreadable_body')}</p>
      <p className="identity-notice-cause mono" data-testid="identity-notice-cause">
        {problem.cause}
      </p>
      <p>{t('home.identity_unreadable_way_out')}</p>
      <Button
        data-testid="register-as-new"
        disabled={registering}
        onClick={() => void identityNoticeStore.registerAsNew()}
      >
        {registering ? t('home.identity_registering') : t('home.identity_register_new')}
      </Button>
      {error && (
        <div className="connect-error" data-testid="identity-notice-error">
          {error}
        </div>
      )}
    </section>
  );
}

/** Someone tried wrong unattended passwords here: how many, who last, and whether access is suspended. */
function AccessNotice() {
  const t = useT();
  const { failures } = useStore(accessNoticeStore);
  useEffect(() => accessNoticeStore.start(), []);
  if (!failures) return null;
  const minutes = Math.ceil(failures.suspendedSeconds / 60);
  return (
    <section className="identity-notice" role="alert" data-testid="access-notice">
      <strong className="identity-notice-title">{t('home.access_failed_title')}</strong>
      <p data-testid="access-notice-body">
        {t('home.access_failed_body', {
          count: failures.count,
          requester: formatDeviceID(failures.lastRequester) || failures.lastRequester,
        })}
      </p>
      {failures.suspendedSeconds > 0 && (
        <p data-testid="access-notice-suspended">{t('home.access_suspended', { minutes })}</p>
      )}
      <Button variant="ghost" data-testid="access-notice-dismiss" onClick={() => accessNoticeStore.dismiss()}>
        {t('home.access_dismiss')}
      </Button>
    </section>
  );
}

function HomeFooter({ onOpenSettings }: Props) {
  const t = useT();
  const { wsConnected, locale } = useAppState();
  const { current, mainHost } = useStore(serverStatusStore);
  useEffect(() => serverStatusStore.start(), []);
  const name = current?.name || (wsConnected ? mainHost || '—' : t('common.connecting'));
  return (
    <footer className="home-footer">
      <span className="version-line">{kVersionLine}</span>
      <button
        className="server-button"
        title={locale === 'ru' ? 'Настройки подключения' : 'Connection settings'}
        onClick={onOpenSettings}
      >
        <StatusDot colour={homeDotColour(wsConnected, current)} testId="server-status" connected={wsConnected} />
        <span>{name}</span>
        {current && current.latencyMs >= 0 && <span className="mono"> · {current.latencyMs} ms</span>}
      </button>
    </footer>
  );
}
