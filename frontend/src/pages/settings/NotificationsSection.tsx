import { useT } from '../../state/hooks';
import { Switches } from './controls';
import { useSettingsCopy } from './editorContext';

export function NotificationsSection() {
  const t = useT();
  const { settings, change } = useSettingsCopy();
  return (
    <section data-testid="settings-section-notifications">
      <h2>{t('settings.notifications')}</h2>
      <div className="setting-list">
        <Switches
          settings={settings}
          change={change}
          rows={[
            ['notifyIncoming', 'settings.notify_incoming'],
            ['notifyChat', 'settings.notify_chat'],
            ['notifyFileComplete', 'settings.notify_file'],
            ['notifyUpdates', 'settings.notify_updates'],
            ['emailNotifications', 'settings.notify_email'],
            ['emailOnUnattended', 'settings.notify_email_unattended'],
          ]}
        />
      </div>
    </section>
  );
}
