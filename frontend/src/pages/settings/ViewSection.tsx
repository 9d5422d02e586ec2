import { useStore, useT } from '../../state/hooks';
import { themeStore } from '../../state/instances';
import type { ThemePreference } from '../../state/theme';
import { Choice } from './controls';

export function ViewSection() {
  const t = useT();
  const { theme } = useStore(themeStore);
  const options: Array<[ThemePreference, string, string]> = [
    ['system', t('settings.theme_system'), t('settings.theme_system_desc')],
    ['dark', t('settings.theme_dark'), t('settings.theme_dark_desc')],
    ['light', t('settings.theme_light'), t('settings.theme_light_desc')],
  ];
  return (
    <section data-testid="settings-section-view">
      <h2>{t('settings.theme')}</h2>
      <div className="choice-list">
        {options.map(([id, title, desc]) => (
          <Choice
            key={id}
            selected={theme === id}
            title={title}
            desc={desc}
            onClick={() => themeStore.setTheme(id)}
            testId={`theme-${id}`}
          />
        ))}
      </div>
    </section>
  );
}
