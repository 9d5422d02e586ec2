import type { Bridge, UserStats } from '../../bridge';
import type { AppStore } from '../../state/appState';
import { Store } from '../../state/store';

const kNoStats: UserStats = { contactCount: 0, sessionTotal: 0, sessionOutgoing: 0 };

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/**
 * The page's statistics tiles, loaded when the page opens and again at every sign-in or sign-out
 * (a sign-in pulls the account's book). While signed in, the same moments also ask the program
 * who is signed in, which notices a sign-in that expired since it was last looked at.
 */
export class AccountStats extends Store<UserStats> {
  private asked = 0;

  constructor(
    private readonly bridge: Bridge,
    private readonly app: AppStore,
  ) {
    super(kNoStats);
  }

  /** Loads now and after every change of the sign-in state; returns the function that stops watching. */
  watch(): () => void {
    let loggedIn = this.app.get().isLoggedIn;
    void this.refresh();
    return this.app.subscribe(() => {
      const now = this.app.get().isLoggedIn;
      if (now === loggedIn) return;
      loggedIn = now;
      void this.refresh();
    });
  }

  async refresh(): Promise<void> {
    const asked = ++this.asked;
    const stats = this.bridge
      .call('GetUserStats')
      .then((s) => {
        // An older answer that arrives late would put back numbers from before the change.
        if (asked !== this.asked) return;
        this.set({
          contactCount: count(s?.contactCount),
          sessionTotal: count(s?.sessionTotal),
          sessionOutgoing: count(s?.sessionOutgoing),
        });
      })
      .catch(() => {});
    if (!this.app.get().isLoggedIn) return void (await stats);
    const generation = this.app.accountGeneration();
    const status = this.bridge
      .call('GetAccountStatus')
      .then((st) => {
        const loggedIn = !!st?.loggedIn;
        this.app.setAccountStatusIfUnchanged(generation, loggedIn, loggedIn ? String(st?.email ?? '') : '');
      })
      .catch(() => {});
    await Promise.all([stats, status]);
  }
}
