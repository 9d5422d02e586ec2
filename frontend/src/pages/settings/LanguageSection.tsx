import { useAppState, useT } from '../../state/hooks';
import { appStore } from '../../state/instances';
import { Choice } from './controls';

export function LanguageSection() {
  const t = useT();
  const { locale } = useAppState();
  return (
    <section data-testid="settings-section-language">
      <h2>{t('settings.interface_lang')}</h2>
      <div className="choice-list">
        <Choice selected={locale === 'en'} title="English" onClick={() => appStore.setLocale('en')} testId="lang-en" />
        <Choice
          selected={locale === 'ru'}
          title={t('settings.lang_ru')}
          extra="Russian"
          onClick={() => appStore.setLocale('ru')}
          testId="lang-ru"
        />
      </div>
    </section>
  );
}
