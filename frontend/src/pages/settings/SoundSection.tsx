import { useT } from '../../state/hooks';
import { NumberRow, Switches } from './controls';
import { useSettingsCopy } from './editorContext';

export function SoundSection() {
  const t = useT();
  const { settings, change } = useSettingsCopy();
  return (
    <section data-testid="settings-section-sound">
      <h2>{t('settings.sound')}</h2>
      <div className="setting-list">
        <Switches
          settings={settings}
          change={change}
          rows={[
            ['soundEnabled', 'settings.sound_enabled'],
            ['soundIncoming', 'settings.sound_incoming'],
            ['soundChatMessage', 'settings.sound_chat'],
            ['soundSessionEnd', 'settings.sound_session_end'],
          ]}
        />
        <NumberRow
          label={t('settings.sound_volume')}
          value={settings.soundVolume}
          min={0}
          max={100}
          onChange={(n) => change({ soundVolume: n })}
          testId="setting-soundVolume"
        />
      </div>
    </section>
  );
}
