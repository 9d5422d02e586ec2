import { useEffect, useState } from 'react';
import { appBridge } from '../../bridge';
import { StatusFooter } from '../../components/StatusFooter';
import { BackIcon } from '../../components/icons';
import { useAppState, useStore, useT } from '../../state/hooks';
import { appStore } from '../../state/instances';
import { AccountForm } from './accountForm';
import { AccountStats } from './accountStats';
import { SignedInBlock } from './SignedInBlock';
import { SignInForm } from './SignInForm';
import { StatsTiles } from './StatsTiles';
import './account.css';

export function AccountPage({ onBack }: { onBack(): void }) {
  const t = useT();
  const { isLoggedIn } = useAppState();
  const [{ form, stats }] = useState(() => ({
    form: new AccountForm(appBridge, appStore),
    stats: new AccountStats(appBridge, appStore),
  }));
  const numbers = useStore(stats);
  useEffect(() => stats.watch(), [stats]);

  return (
    <div className="page" data-testid="account-page">
      <header className="page-header">
        <button className="icon-plain" onClick={onBack} aria-label="Back" data-testid="page-back">
          <BackIcon />
        </button>
        <h1>{t('account.title')}</h1>
      </header>
      <main className="account-body">
        <StatsTiles stats={numbers} />
        {isLoggedIn ? <SignedInBlock form={form} /> : <SignInForm form={form} />}
      </main>
      <StatusFooter />
    </div>
  );
}
