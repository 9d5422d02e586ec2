import { Button } from '../../components/Button';
import { useAppState, useT } from '../../state/hooks';
import { AccountIcon } from './accountIcons';
import './account.css';

/** The home header's way to the account page; drawn bright while an account is signed in. */
export function AccountButton({ onClick }: { onClick?(): void }) {
  const t = useT();
  const { isLoggedIn } = useAppState();
  return (
    <Button
      variant="ghost"
      size="icon"
      className={isLoggedIn ? 'account-open-signed-in' : undefined}
      title={t('home.account')}
      onClick={onClick}
      data-testid="account-open"
      data-signed-in={isLoggedIn ? 'true' : 'false'}
    >
      <AccountIcon />
    </Button>
  );
}
