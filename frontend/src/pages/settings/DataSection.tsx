import { useCallback, useEffect, useState } from 'react';
import { call, type CacheStats } from '../../bridge';
import { Button } from '../../components/Button';
import { Spinner } from '../../components/Spinner';
import { useT } from '../../state/hooks';
import { NumberRow, Switches } from './controls';
import { megabytes } from './dataStats';
import { useSettingsCopy } from './editorContext';

type ClearOp = 'ClearAdCache' | 'ClearSessionHistory' | 'ClearChatHistory';

const kNoStats: CacheStats = { adCacheBytes: 0, sessionHistoryRows: 0, chatHistoryRows: 0, bookContacts: 0 };

export function DataSection() {
  const t = useT();
  const { settings, change } = useSettingsCopy();
  const [stats, setStats] = useState<CacheStats>(kNoStats);
  const [clearing, setClearing] = useState<ClearOp | null>(null);

  const refresh = useCallback(async () => {
    try {
      const s = await call('GetCacheStats');
      if (s && typeof s === 'object') setStats(s);
    } catch {
      // The counts shown stay as they were.
    }
  }, []);
  useEffect(() => void refresh(), [refresh]);

  const clear = async (op: ClearOp) => {
    setClearing(op);
    try {
      await call(op);
      await refresh();
    } catch {
      // Nothing was cleared, so nothing needs refreshing.
    } finally {
      setClearing(null);
    }
  };

  const clearButton = (op: ClearOp, label: string, testId: string) => (
    <Button variant="destructive" size="sm" disabled={clearing !== null} onClick={() => void clear(op)} data-testid={testId}>
      {clearing === op && <Spinner size={12} />}
      {t(label)}
    </Button>
  );

  return (
    <section data-testid="settings-section-data">
      <div className="data-block">
        <h3>{t('settings.ad_cache')}</h3>
        <div className="data-line">
          <span className="mono" data-testid="data-ad-cache">
            {megabytes(stats.adCacheBytes)} MB / {settings.adCacheLimitMb} MB
          </span>
          {clearButton('ClearAdCache', 'settings.clear_cache', 'clear-ad-cache')}
        </div>
        <NumberRow
          label={t('settings.ad_cache_limit')}
          value={settings.adCacheLimitMb}
          min={100}
          max={5000}
          onChange={(n) => change({ adCacheLimitMb: n })}
          testId="setting-adCacheLimitMb"
        />
      </div>
      <div className="data-block">
        <h3>{t('settings.session_history')}</h3>
        <div className="data-line">
          <span className="mono" data-testid="data-sessions">
            {stats.sessionHistoryRows} {t('settings.records')}
          </span>
          {clearButton('ClearSessionHistory', 'settings.clear_sessions', 'clear-sessions')}
        </div>
        <NumberRow
          label={t('settings.session_days')}
          value={settings.sessionHistoryDays}
          min={0}
          max={3650}
          onChange={(n) => change({ sessionHistoryDays: n })}
          testId="setting-sessionHistoryDays"
        />
      </div>
      <div className="data-block">
        <h3>{t('settings.chat_history')}</h3>
        <div className="data-line">
          <span className="mono" data-testid="data-chats">
            {stats.chatHistoryRows} {t('settings.messages')}
          </span>
          {clearButton('ClearChatHistory', 'settings.clear_chats', 'clear-chats')}
        </div>
        <NumberRow
          label={t('settings.chat_days')}
          value={settings.chatHistoryDays}
          min={0}
          max={3650}
          onChange={(n) => change({ chatHistoryDays: n })}
          testId="setting-chatHistoryDays"
        />
      </div>
      <div className="setting-list">
        <Switches settings={settings} change={change} rows={[['autoBackupBook', 'settings.auto_backup']]} />
      </div>
    </section>
  );
}
