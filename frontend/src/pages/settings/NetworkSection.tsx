import { useT } from '../../state/hooks';
import { NumberRow, Switches, TextRow } from './controls';
import { useSettingsCopy } from './editorContext';

export function NetworkSection() {
  const t = useT();
  const { settings, change } = useSettingsCopy();
  return (
    <section data-testid="settings-section-network">
      <h2>{t('settings.network')}</h2>
      <div className="setting-list">
        <NumberRow
          label={t('settings.bandwidth_limit')}
          value={settings.bandwidthLimitKbps}
          min={0}
          onChange={(n) => change({ bandwidthLimitKbps: n })}
          testId="setting-bandwidthLimitKbps"
        />
        <Switches settings={settings} change={change} rows={[['preferIPv6', 'settings.prefer_ipv6']]} />
      </div>
      <h3 className="setting-block-title">STUN / TURN</h3>
      <div className="setting-list">
        <TextRow
          label={t('settings.custom_stun')}
          value={settings.customStun}
          placeholder="stun:stun.example.com:3478"
          onChange={(s) => change({ customStun: s })}
          testId="setting-customStun"
        />
        <TextRow
          label={t('settings.custom_turn')}
          value={settings.customTurn}
          placeholder="turn:turn.example.com:3478"
          onChange={(s) => change({ customTurn: s })}
          testId="setting-customTurn"
        />
        <TextRow
          label={t('settings.custom_turn_user')}
          value={settings.customTurnUser}
          onChange={(s) => change({ customTurnUser: s })}
          testId="setting-customTurnUser"
        />
        <TextRow
          label={t('settings.custom_turn_pass')}
          value={settings.customTurnPassword}
          masked
          onChange={(s) => change({ customTurnPassword: s })}
          testId="setting-customTurnPassword"
        />
      </div>
    </section>
  );
}
