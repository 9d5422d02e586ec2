import { describe, expect, it } from 'vitest';
import { AccessNoticeStore } from './accessNotice';
import { fakeBridge } from './testing';

const flush = () => new Promise((r) => setTimeout(r, 0));
const failures = { count: 3, lastRequester: '444555666', suspendedSeconds: 0 };

describe('access notice', () => {
  it.each<[string, unknown, typeof failures | null]>([
    ['failures before the page loaded are shown', failures, failures],
    ['nothing to tell', null, null],
    ['a malformed answer shows nothing', { count: 'x' }, null],
  ])('%s', async (_name, answer, shown) => {
    const { bridge } = fakeBridge({ GetUnattendedFailures: () => answer as any });
    const notice = new AccessNoticeStore(bridge);
    notice.start();
    await flush();
    expect(notice.get().failures).toEqual(shown);
  });

  it('each failure updates the notice, a dismissed one comes back with the next failure', async () => {
    const { bridge, emit } = fakeBridge({ GetUnattendedFailures: () => null });
    const notice = new AccessNoticeStore(bridge);
    notice.start();
    await flush();
    emit('unattended:failed', failures);
    expect(notice.get().failures).toEqual(failures);
    notice.dismiss();
    expect(notice.get().failures).toBeNull();
    const suspended = { count: 10, lastRequester: '777888999', suspendedSeconds: 900 };
    emit('unattended:failed', suspended);
    expect(notice.get().failures).toEqual(suspended);
  });
});
