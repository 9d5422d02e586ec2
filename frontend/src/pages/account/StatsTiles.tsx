import type { UserStats } from '../../bridge';
import { useT } from '../../state/hooks';

export function StatsTiles({ stats }: { stats: UserStats }) {
  const t = useT();
  const tiles: Array<[string, number, string]> = [
    ['sessions', stats.sessionTotal, 'account.stats_sessions'],
    ['outgoing', stats.sessionOutgoing, 'account.stats_outgoing'],
    ['contacts', stats.contactCount, 'account.stats_contacts'],
  ];
  return (
    <div className="account-tiles">
      {tiles.map(([id, value, caption]) => (
        <div key={id} className="account-tile">
          <span className="account-tile-value mono" data-testid={`account-stat-${id}`}>
            {value}
          </span>
          <span className="account-tile-caption">{t(caption)}</span>
        </div>
      ))}
    </div>
  );
}
