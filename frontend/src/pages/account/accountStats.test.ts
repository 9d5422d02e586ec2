import { describe, expect, it } from 'vitest';
import type { AccountStatus, UserStats } from '../../bridge';
import { AppStore } from '../../state/appState';
import { fakeBridge } from '../../state/testing';
import { AccountStats } from './accountStats';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

describe('the account page statistics', () => {
  it('loads the numbers on opening, and asks nothing about the account while signed out', async () => {
    const app = new AppStore(null);
    const { bridge, calls } = fakeBridge({
      GetUserStats: () => ({ contactCount: 3, sessionTotal: 5, sessionOutgoing: 2 }),
    });
    const stats = new AccountStats(bridge, app);
    expect(stats.get()).toEqual({ contactCount: 0, sessionTotal: 0, sessionOutgoing: 0 });
    const stop = stats.watch();
    await settle();
    expect(stats.get()).toEqual({ contactCount: 3, sessionTotal: 5, sessionOutgoing: 2 });
    expect(calls.map((c) => c.name)).toEqual(['GetUserStats']);
    stop();
  });

  it('keeps zeros when the numbers cannot be read', async () => {
    const stats = new AccountStats(fakeBridge().bridge, new AppStore(null));
    await stats.refresh();
    expect(stats.get()).toEqual({ contactCount: 0, sessionTotal: 0, sessionOutgoing: 0 });
  });

  it('reloads at every sign-in and sign-out, and not for other changes of the state', async () => {
    const app = new AppStore(null);
    let contacts = 0;
    const { bridge, calls } = fakeBridge({
      GetUserStats: () => ({ contactCount: contacts, sessionTotal: 0, sessionOutgoing: 0 }),
      GetAccountStatus: () => ({ loggedIn: true, email: 'a@b.c' }),
    });
    const stats = new AccountStats(bridge, app);
    const stop = stats.watch();
    await settle();

    contacts = 4;
    app.setAccountStatus(true, 'a@b.c');
    await settle();
    expect(stats.get().contactCount).toBe(4);
    expect(calls.map((c) => c.name)).toEqual(['GetUserStats', 'GetUserStats', 'GetAccountStatus']);

    app.setDeviceID('123456789');
    await settle();
    expect(calls).toHaveLength(3);

    app.setAccountStatus(false, '');
    await settle();
    expect(calls.map((c) => c.name).slice(3)).toEqual(['GetUserStats']);

    stop();
    app.setAccountStatus(true, 'a@b.c');
    await settle();
    expect(calls).toHaveLength(4);
  });

  it('takes the program’s answer about the account while signed in: a newer e-mail, or an expired sign-in', async () => {
    const app = new AppStore(null);
    app.setAccountStatus(true, 'old@b.c');
    let answer: AccountStatus = { loggedIn: true, email: 'new@b.c' };
    const { bridge } = fakeBridge({
      GetUserStats: () => ({ contactCount: 0, sessionTotal: 0, sessionOutgoing: 0 }),
      GetAccountStatus: () => answer,
    });
    const stats = new AccountStats(bridge, app);
    await stats.refresh();
    expect(app.get()).toMatchObject({ isLoggedIn: true, accountEmail: 'new@b.c' });

    answer = { loggedIn: false, email: '' };
    await stats.refresh();
    expect(app.get()).toMatchObject({ isLoggedIn: false, accountEmail: '' });
  });

  it('ignores an answer about the account that a log-out overtook', async () => {
    const app = new AppStore(null);
    app.setAccountStatus(true, 'a@b.c');
    const status = deferred<AccountStatus>();
    const { bridge } = fakeBridge({
      GetUserStats: () => ({ contactCount: 0, sessionTotal: 0, sessionOutgoing: 0 }),
      GetAccountStatus: () => status.promise,
    });
    const pending = new AccountStats(bridge, app).refresh();
    app.setAccountStatus(false, '');
    status.resolve({ loggedIn: true, email: 'a@b.c' });
    await pending;
    expect(app.get()).toMatchObject({ isLoggedIn: false, accountEmail: '' });
  });

  it('keeps the numbers of the latest question when an older answer comes last', async () => {
    const app = new AppStore(null);
    const answers = [deferred<UserStats>(), deferred<UserStats>()];
    let n = 0;
    const { bridge } = fakeBridge({ GetUserStats: () => answers[n++].promise });
    const stats = new AccountStats(bridge, app);
    const older = stats.refresh();
    const newer = stats.refresh();
    answers[1].resolve({ contactCount: 2, sessionTotal: 0, sessionOutgoing: 0 });
    await newer;
    answers[0].resolve({ contactCount: 1, sessionTotal: 0, sessionOutgoing: 0 });
    await older;
    expect(stats.get().contactCount).toBe(2);
  });
});
