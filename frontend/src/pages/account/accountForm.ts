import type { Bridge } from '../../bridge';
import type { AppStore } from '../../state/appState';
import { Store } from '../../state/store';

export type AccountTab = 'login' | 'register';

export interface AccountFormState {
  tab: AccountTab;
  email: string;
  password: string;
  working: boolean;
  /** The last failure's text, shown under the form (or under the signed-in block after a failed log-out). */
  error: string;
}

const kInitial: AccountFormState = { tab: 'login', email: '', password: '', working: false, error: '' };

/**
 * The e-mail only has to hold something besides spaces (the server judges the rest), while a
 * password of spaces is still a password.
 */
export function canSubmit(s: AccountFormState): boolean {
  return s.email.trim() !== '' && s.password !== '' && !s.working;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The account page's sign-in / register form and its log-out, acting on the application's account status. */
export class AccountForm extends Store<AccountFormState> {
  constructor(
    private readonly bridge: Bridge,
    private readonly app: AppStore,
  ) {
    super(kInitial);
  }

  setTab(tab: AccountTab): void {
    // An error from the other form would read as if it belonged to this one.
    if (tab !== this.get().tab) this.set({ tab, error: '' });
  }
  setEmail(email: string): void {
    this.set({ email });
  }
  setPassword(password: string): void {
    this.set({ password });
  }

  /** Signs in or registers by the tab; on failure the server's text is shown and both fields keep what was typed. */
  async submit(): Promise<void> {
    const s = this.get();
    if (!canSubmit(s)) return;
    this.set({ error: '', working: true });
    const email = s.email.trim();
    try {
      const status =
        s.tab === 'register'
          ? await this.bridge.call('RegisterAccount', email, s.password)
          : await this.bridge.call('LoginAccount', email, s.password);
      this.app.setAccountStatus(!!status?.loggedIn, String(status?.email ?? ''));
      this.set({ email: '', password: '', working: false });
    } catch (err) {
      this.set({ error: errorText(err), working: false });
    }
  }

  async logout(): Promise<void> {
    if (this.get().working) return;
    this.set({ error: '', working: true });
    try {
      await this.bridge.call('LogoutAccount');
      this.app.setAccountStatus(false, '');
      this.set({ working: false });
    } catch (err) {
      // The program may still hold the sign-in: showing it signed out would hide that.
      this.set({ error: errorText(err), working: false });
    }
  }
}
