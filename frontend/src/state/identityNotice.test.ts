import { describe, expect, it } from 'vitest';
import { AppStore } from './appState';
import { IdentityNoticeStore } from './identityNotice';
import { fakeBridge } from './testing';

const problem = {
  message: 'This device cannot sign in with its saved credentials.',
  cause: "read identity: device token: does not unprotect with this user's key",
};

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('identity notice', () => {
  it.each<[string, unknown, boolean]>([
    ['a page that loads after the event asks for the notice', problem, true],
    ['no notice when start-up did not stop on the identity', null, false],
    ['a malformed answer shows nothing', { message: 'x' }, false],
  ])('%s', async (_name, answer, shown) => {
    const { bridge } = fakeBridge({ GetIdentityProblem: () => answer as any });
    const notice = new IdentityNoticeStore(bridge, new AppStore(null));
    notice.start();
    await flush();
    expect(notice.get().problem).toEqual(shown ? problem : null);
  });

  it('shows the event, and a late answer of null does not hide it', async () => {
    let answer!: (p: null) => void;
    const { bridge, emit } = fakeBridge({ GetIdentityProblem: () => new Promise((r) => (answer = r)) });
    const notice = new IdentityNoticeStore(bridge, new AppStore(null));
    notice.start();
    emit('identity:unreadable', problem);
    answer(null);
    await flush();
    expect(notice.get().problem).toEqual(problem);
  });

  it('a device that became ready ends the notice, and a slower start-up answer does not bring it back', async () => {
    let answer!: (p: typeof problem) => void;
    const { bridge, emit } = fakeBridge({ GetIdentityProblem: () => new Promise((r) => (answer = r)) });
    const notice = new IdentityNoticeStore(bridge, new AppStore(null));
    notice.start();
    emit('identity:unreadable', problem);
    emit('device:ready', { deviceID: '123456789' });
    answer(problem);
    await flush();
    expect(notice.get().problem).toBeNull();
  });

  it('registering as new takes the new ID and ends the notice', async () => {
    const { bridge, calls } = fakeBridge({
      GetIdentityProblem: () => problem,
      RegisterAsNewDevice: () => '987654321',
    });
    const app = new AppStore(null);
    const notice = new IdentityNoticeStore(bridge, app);
    notice.start();
    await flush();
    await notice.registerAsNew();
    expect(app.get().deviceID).toBe('987654321');
    expect(notice.get()).toEqual({ problem: null, registering: false, error: null });
    expect(calls.map((c) => c.name)).toEqual(['GetIdentityProblem', 'RegisterAsNewDevice']);
  });

  it('a failed registration keeps the notice with the reason, and one click sends one request', async () => {
    let fail!: (e: Error) => void;
    const { bridge, calls } = fakeBridge({
      GetIdentityProblem: () => problem,
      RegisterAsNewDevice: () => new Promise<string>((_, reject) => (fail = reject)),
    });
    const notice = new IdentityNoticeStore(bridge, new AppStore(null));
    notice.start();
    await flush();
    const first = notice.registerAsNew();
    void notice.registerAsNew();
    expect(notice.get().registering).toBe(true);
    fail(new Error('register as new device: register with server: register: server returned 500'));
    await first;
    expect(notice.get().problem).toEqual(problem);
    expect(notice.get().registering).toBe(false);
    expect(notice.get().error).toBe('register as new device: register with server: register: server returned 500');
    expect(calls.filter((c) => c.name === 'RegisterAsNewDevice')).toHaveLength(1);
  });
});
