import { useEffect, useState, type KeyboardEvent } from 'react';
import { call } from '../bridge';
import { Button } from '../components/Button';
import { StatusFooter } from '../components/StatusFooter';
import { BackIcon } from '../components/icons';
import { useAppState, useStore, useT } from '../state/hooks';
import { appStore, themeStore } from '../state/instances';
import type { ThemePreference } from '../state/theme';

type Section = 'view' | 'language' | 'security' | 'about';

const kConfirmMs = 2000;

/** The settings sections whose backend parts exist; the others join them as they arrive. */
export function SettingsPage({ onBack }: { onBack(): void }) {
  const t = useT();
  const [section, setSection] = useState<Section>('view');
  const nav: Array<[Section, string]> = [
    ['view', t('settings.nav_view')],
    ['language', t('settings.nav_language')],
    ['security', t('settings.nav_security')],
  ];
  return (
    <div className="page" data-testid="settings-page">
      <header className="page-header">
        <button className="icon-plain" onClick={onBack} aria-label="Back" data-testid="page-back">
          <BackIcon />
        </button>
        <h1>{t('settings.title')}</h1>
      </header>
      <div className="settings-body">
        <nav className="settings-nav">
          {nav.map(([id, label]) => (
            <button
              key={id}
              className={`nav-item${section === id ? ' nav-selected' : ''}`}
              onClick={() => setSection(id)}
              data-testid={`settings-nav-${id}`}
            >
              {label}
            </button>
          ))}
          <div className="nav-sep" />
          <button
            className={`nav-item${section === 'about' ? ' nav-selected' : ''}`}
            onClick={() => setSection('about')}
          >
            {t('settings.nav_about')}
          </button>
        </nav>
        <div className="settings-content">
          {section === 'view' && <ViewSection />}
          {section === 'language' && <LanguageSection />}
          {section === 'security' && <SecuritySection />}
          {section === 'about' && <AboutSection />}
        </div>
      </div>
      <StatusFooter />
    </div>
  );
}

function Choice(props: { selected: boolean; title: string; desc?: string; extra?: string; onClick(): void }) {
  return (
    <button className={`choice${props.selected ? ' choice-selected' : ''}`} onClick={props.onClick}>
      <span className="choice-title">{props.title}</span>
      {props.extra && <span className="choice-extra">{props.extra}</span>}
      {props.desc && <span className="choice-desc">{props.desc}</span>}
    </button>
  );
}

function ViewSection() {
  const t = useT();
  const { theme } = useStore(themeStore);
  const options: Array<[ThemePreference, string, string]> = [
    ['system', t('settings.theme_system'), t('settings.theme_system_desc')],
    ['dark', t('settings.theme_dark'), t('settings.theme_dark_desc')],
    ['light', t('settings.theme_light'), t('settings.theme_light_desc')],
  ];
  return (
    <section>
      <h2>{t('settings.theme')}</h2>
      <div className="choice-list">
        {options.map(([id, title, desc]) => (
          <Choice key={id} selected={theme === id} title={title} desc={desc} onClick={() => themeStore.setTheme(id)} />
        ))}
      </div>
    </section>
  );
}

function LanguageSection() {
  const t = useT();
  const { locale } = useAppState();
  return (
    <section>
      <h2>{t('settings.interface_lang')}</h2>
      <div className="choice-list">
        <Choice selected={locale === 'en'} title="English" onClick={() => appStore.setLocale('en')} />
        <Choice
          selected={locale === 'ru'}
          title={t('settings.lang_ru')}
          extra="Russian"
          onClick={() => appStore.setLocale('ru')}
        />
      </div>
    </section>
  );
}

function SecuritySection() {
  const t = useT();
  const [isSet, setIsSet] = useState(false);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [confirmed, setConfirmed] = useState(false);

  useEffect(() => {
    let live = true;
    call('GetUserSettings')
      .then((s) => live && setIsSet(!!s?.unattendedPasswordSet))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const setPassword = async () => {
    if (text.trim() === '' || busy) return;
    setBusy(true);
    setError('');
    try {
      await call('SetUnattendedPassword', text);
      setIsSet(true);
      setText('');
      setConfirmed(true);
      setTimeout(() => setConfirmed(false), kConfirmMs);
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const clearPassword = async () => {
    try {
      await call('ClearUnattendedPassword');
      setIsSet(false);
    } catch {
      // The state line keeps showing what the backend still has.
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter') void setPassword();
  };

  return (
    <section>
      <h2>{t('settings.unattended_pwd')}</h2>
      <p className="muted" data-testid="pwd-state">
        {isSet ? t('settings.pwd_set') : t('settings.pwd_not_set')}
      </p>
      {isSet ? (
        <Button variant="outline" onClick={() => void clearPassword()} data-testid="pwd-clear">
          {t('settings.clear_pwd')}
        </Button>
      ) : (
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
      )}
      {confirmed && <p className="ok-line">{t('settings.pwd_confirmed')}</p>}
      {error && (
        <p className="connect-error" data-testid="pwd-error">
          {error}
        </p>
      )}
    </section>
  );
}

function AboutSection() {
  const t = useT();
  return (
    <section>
      <h2>{t('settings.about_section')}</h2>
      <dl className="about">
        <dt>{t('settings.app_label')}</dt>
        <dd>VelmorAI Remote Desktop</dd>
        <dt>{t('settings.version_label')}</dt>
        <dd className="mono">0.41.2 · Beta</dd>
        <dt>{t('settings.platform_label')}</dt>
        <dd>{navigator.platform || '—'}</dd>
      </dl>
    </section>
  );
}
