import { useT } from '../../state/hooks';
import { Switches } from './controls';
import { useSettingsCopy } from './editorContext';

/** The program acts on these: the autostart entry at every save, the window at start and on close. */
export function StartupSection() {
  const t = useT();
  const { settings, change } = useSettingsCopy();
  return (
    <section data-testid="settings-section-startup">
      <h2>{t('settings.startup')}</h2>
      <div className="setting-list">
        <Switches
          settings={settings}
          change={change}
          rows={[
            ['autostartEnabled', 'settings.autostart'],
            ['startMinimized', 'settings.start_minimized'],
            ['minimizeToTray', 'settings.minimize_to_tray'],
            ['startOnLastScreen', 'settings.last_screen'],
          ]}
        />
      </div>
    </section>
  );
}
