import type { KeyboardEvent } from 'react';
import { Button } from '../../components/Button';
import { useStore, useT } from '../../state/hooks';
import { canSubmit, type AccountForm, type AccountTab } from './accountForm';

const kTabs: Array<[AccountTab, string]> = [
  ['login', 'account.sign_in'],
  ['register', 'account.register'],
];

export function SignInForm({ form }: { form: AccountForm }) {
  const t = useT();
  const state = useStore(form);
  const { tab, email, password, working, error } = state;

  const onPasswordKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void form.submit();
    }
  };

  return (
    <section className="account-section" data-testid="account-form">
      <h2>{t(tab === 'login' ? 'account.sign_in' : 'account.register')}</h2>
      <div className="account-tabs" role="tablist">
        {kTabs.map(([id, label]) => (
          <button
            key={id}
            role="tab"
            aria-selected={tab === id}
            className={`account-tab${tab === id ? ' account-tab-selected' : ''}`}
            onClick={() => form.setTab(id)}
            data-testid={`account-tab-${id}`}
          >
            {t(label)}
          </button>
        ))}
      </div>
      <input
        className="input"
        type="email"
        autoComplete="username"
        placeholder={t('account.email')}
        value={email}
        onChange={(e) => form.setEmail(e.target.value)}
        data-testid="account-email"
      />
      <input
        className="input"
        type="password"
        autoComplete={tab === 'login' ? 'current-password' : 'new-password'}
        placeholder={t('account.password')}
        value={password}
        onChange={(e) => form.setPassword(e.target.value)}
        onKeyDown={onPasswordKey}
        data-testid="account-password"
      />
      {error && (
        <p className="connect-error" data-testid="account-error">
          {error}
        </p>
      )}
      <Button disabled={!canSubmit(state)} onClick={() => void form.submit()} data-testid="account-submit">
        {working ? '…' : t(tab === 'login' ? 'account.sign_in' : 'account.create_account')}
      </Button>
      <p className="account-hint">{t('account.sync_info')}</p>
    </section>
  );
}
