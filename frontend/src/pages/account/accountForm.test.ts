import { describe, expect, it } from 'vitest';
import { AppStore } from '../../state/appState';
import { fakeBridge } from '../../state/testing';
import { AccountForm, canSubmit, type AccountFormState } from './accountForm';

const form = (patch: Partial<AccountFormState>): AccountFormState => ({
  tab: 'login',
  email: 'a@b.c',
  password: 'secret',
  working: false,
  error: '',
  ...patch,
});

/** A promise the test settles by hand, to look at the form while a call is under way. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('when the account form can be submitted', () => {
  it.each([
    ['e-mail and password given', {}, true],
    ['e-mail empty', { email: '' }, false],
    ['e-mail only spaces', { email: '   ' }, false],
    ['password empty', { password: '' }, false],
    ['password only spaces', { password: '  ' }, true],
    ['a call under way', { working: true }, false],
  ])('%s', (_name, patch, expected) => {
    expect(canSubmit(form(patch))).toBe(expected);
  });
});

describe('submitting the account form', () => {
  it.each([
    ['login', 'LoginAccount'],
    ['register', 'RegisterAccount'],
  ] as const)('on the %s tab calls %s with the trimmed e-mail and the password as typed', async (tab, op) => {
    const app = new AppStore(null);
    const answer = () => ({ loggedIn: true, email: 'user@example.test' });
    const { bridge, calls } = fakeBridge({ LoginAccount: answer, RegisterAccount: answer });
    const f = new AccountForm(bridge, app);
    f.setTab(tab);
    f.setEmail('  User@Example.test ');
    f.setPassword(' pass word ');
    await f.submit();
    expect(calls).toEqual([{ name: op, args: ['User@Example.test', ' pass word '] }]);
    // The e-mail shown is the one the server answered with, not the one typed.
    expect(app.get().isLoggedIn).toBe(true);
    expect(app.get().accountEmail).toBe('user@example.test');
    expect(f.get()).toMatchObject({ email: '', password: '', error: '', working: false });
  });

  it('shows the failure as it came, keeps both fields and stays signed out', async () => {
    const app = new AppStore(null);
    const { bridge } = fakeBridge({
      LoginAccount: () => {
        throw new Error('invalid email or password');
      },
    });
    const f = new AccountForm(bridge, app);
    f.setEmail('a@b.c ');
    f.setPassword('wrong');
    await f.submit();
    expect(f.get()).toMatchObject({ email: 'a@b.c ', password: 'wrong', error: 'invalid email or password' });
    expect(f.get().working).toBe(false);
    expect(app.get().isLoggedIn).toBe(false);
    expect(app.get().accountEmail).toBe('');
  });

  it('clears the previous error when submitting again and is busy until the answer', async () => {
    const app = new AppStore(null);
    const answers = [deferred<{ loggedIn: boolean; email: string }>(), deferred<{ loggedIn: boolean; email: string }>()];
    let n = 0;
    const { bridge, calls } = fakeBridge({ LoginAccount: () => answers[n++].promise });
    const f = new AccountForm(bridge, app);
    f.setEmail('a@b.c');
    f.setPassword('x');

    const first = f.submit();
    answers[0].reject(new Error('too many attempts'));
    await first;
    expect(f.get().error).toBe('too many attempts');

    const second = f.submit();
    expect(f.get()).toMatchObject({ error: '', working: true });
    expect(canSubmit(f.get())).toBe(false);
    // A second press (or Enter) while the call runs sends nothing.
    await f.submit();
    expect(calls).toHaveLength(2);
    answers[1].resolve({ loggedIn: true, email: 'a@b.c' });
    await second;
    expect(f.get().working).toBe(false);
    expect(app.get().isLoggedIn).toBe(true);
  });

  it('sends nothing when the rule refuses', async () => {
    const { bridge, calls } = fakeBridge();
    const f = new AccountForm(bridge, new AppStore(null));
    f.setEmail('   ');
    f.setPassword('x');
    await f.submit();
    expect(calls).toEqual([]);
  });

  it('drops the error of one tab when switching to the other, keeping the fields', async () => {
    const { bridge } = fakeBridge({
      LoginAccount: () => {
        throw new Error('invalid email or password');
      },
    });
    const f = new AccountForm(bridge, new AppStore(null));
    f.setEmail('a@b.c');
    f.setPassword('x');
    await f.submit();
    f.setTab('register');
    expect(f.get()).toMatchObject({ tab: 'register', error: '', email: 'a@b.c', password: 'x' });
  });
});

describe('logging out', () => {
  it('signs the application out', async () => {
    const app = new AppStore(null);
    app.setAccountStatus(true, 'a@b.c');
    const { bridge, calls } = fakeBridge({ LogoutAccount: () => null });
    await new AccountForm(bridge, app).logout();
    expect(calls.map((c) => c.name)).toEqual(['LogoutAccount']);
    expect(app.get()).toMatchObject({ isLoggedIn: false, accountEmail: '' });
  });

  it('stays signed in and says why when the program did not log out', async () => {
    const app = new AppStore(null);
    app.setAccountStatus(true, 'a@b.c');
    const { bridge } = fakeBridge({
      LogoutAccount: () => {
        throw new Error('bridge closed');
      },
    });
    const f = new AccountForm(bridge, app);
    await f.logout();
    expect(f.get().error).toBe('bridge closed');
    expect(app.get()).toMatchObject({ isLoggedIn: true, accountEmail: 'a@b.c' });
  });
});
