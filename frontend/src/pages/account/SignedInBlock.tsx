import { Button } from '../../components/Button';
import { useAppState, useStore, useT } from '../../state/hooks';
import type { AccountForm } from './accountForm';
import { AccountIcon, LogoutIcon } from './accountIcons';

export function SignedInBlock({ form }: { form: AccountForm }) {
  const t = useT();
  const { accountEmail } = useAppState();
  const { working, error } = useStore(form);
  return (
    <section className="account-section" data-testid="account-signed-in">
      <div className="account-signed-in-row">
        <span className="account-avatar">
          <AccountIcon size={20} />
        </span>
        <span className="account-signed-in-email" data-testid="account-signed-in-email">
          {accountEmail}
        </span>
        <Button
          variant="ghost"
          size="icon"
          title={t('account.logout')}
          aria-label={t('account.logout')}
          disabled={working}
          onClick={() => void form.logout()}
          data-testid="account-logout"
        >
          <LogoutIcon />
        </Button>
      </div>
      {error && (
        <p className="connect-error" data-testid="account-error">
          {error}
        </p>
      )}
    </section>
  );
}
