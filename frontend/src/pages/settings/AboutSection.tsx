import { useState } from 'react';
import { call } from '../../bridge';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Spinner';
import { useLang, useT } from '../../state/hooks';

/** What a check found: nothing newer, or no answer. An offer shows as the update notice instead. */
type CheckLine = 'none' | 'current' | 'failed';

export function AboutSection() {
  const t = useT();
  const lang = useLang();
  const [checking, setChecking] = useState(false);
  const [line, setLine] = useState<CheckLine>('none');

  const check = async () => {
    setChecking(true);
    setLine('none');
    try {
      const offer = await call('CheckForUpdate');
      // An offer arrives as "update:available" too; its notice shows once the page is closed.
      setLine(offer ? 'none' : 'current');
    } catch {
      setLine('failed');
    } finally {
      setChecking(false);
    }
  };

  return (
    <section data-testid="settings-section-about">
      <h2>{t('settings.about_section')}</h2>
      <dl className="about">
        <dt>{t('settings.app_label')}</dt>
        <dd>VelmorAI Remote Desktop</dd>
        <dt>{t('settings.version_label')}</dt>
        <dd className="mono" data-testid="about-version">
          0.41.2 · Beta
        </dd>
        <dt>{t('settings.platform_label')}</dt>
        <dd>{navigator.platform || '—'}</dd>
      </dl>
      <h3 className="setting-block-title">{t('settings.updates_section')}</h3>
      <div className="update-row">
        <Button variant="outline" disabled={checking} onClick={() => void check()} data-testid="check-updates">
          {checking && <Spinner size={12} />}
          {t('settings.check_updates')}
        </Button>
        {line === 'current' && (
          <span className="ok-line" data-testid="update-line">
            {lang("You're up to date", 'У вас последняя версия')}
          </span>
        )}
        {line === 'failed' && (
          <span className="connect-error" data-testid="update-line">
            {lang('Could not check for updates', 'Не удалось проверить обновления')}
          </span>
        )}
      </div>
    </section>
  );
}
