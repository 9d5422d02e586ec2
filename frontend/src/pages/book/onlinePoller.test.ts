import { describe, expect, it } from 'vitest';
import { fakeBridge } from '../../state/testing';
import { OnlinePoller, kOnlinePollMs, type Every } from './onlinePoller';

/** A repeat the test fires by hand, remembering its period. */
function manualEvery() {
  const live = new Set<{ fn: () => void; ms: number }>();
  const every: Every = (fn, ms) => {
    const entry = { fn, ms };
    live.add(entry);
    return () => void live.delete(entry);
  };
  const tick = async () => {
    for (const e of [...live]) e.fn();
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { every, tick, live };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('online status of the shown contacts', () => {
  it('asks at once and then every five seconds, for the current list only', async () => {
    const clock = manualEvery();
    const asked: string[][] = [];
    const { bridge } = fakeBridge({
      GetContactsOnlineStatus: (ids) => {
        asked.push(ids);
        return Object.fromEntries(ids.map((id) => [id, id.startsWith('1')]));
      },
    });
    const poller = new OnlinePoller(bridge, clock.every);
    poller.watch(['123-456-789', '987-654-321']);
    await settle();
    expect(poller.get().online).toEqual({ '123-456-789': true, '987-654-321': false });
    expect([...clock.live].map((e) => e.ms)).toEqual([kOnlinePollMs]);

    poller.watch(['123-456-789', '987-654-321']);
    await clock.tick();
    expect(asked).toHaveLength(2);

    poller.watch(['987-654-321']);
    await settle();
    expect(clock.live.size).toBe(1);
    expect(asked.at(-1)).toEqual(['987-654-321']);

    poller.watch([]);
    expect(poller.get().online).toEqual({});
    expect(clock.live.size).toBe(0);
    await clock.tick();
    expect(asked).toHaveLength(3);
  });

  it('keeps the last map when a poll fails and drops answers for a list no longer shown', async () => {
    const clock = manualEvery();
    const pending: Array<(v: unknown) => void> = [];
    let fail = false;
    const { bridge } = fakeBridge({
      GetContactsOnlineStatus: () => {
        if (fail) throw new Error('online-status: status 429');
        return new Promise((resolve) => pending.push(resolve));
      },
    });
    const poller = new OnlinePoller(bridge, clock.every);
    poller.watch(['123-456-789']);
    pending.shift()!({ '123-456-789': true });
    await settle();
    fail = true;
    await clock.tick();
    expect(poller.get().online).toEqual({ '123-456-789': true });

    fail = false;
    await clock.tick();
    poller.watch(['555-555-555']);
    pending.shift()!({ '123-456-789': false });
    pending.shift()!({ '555-555-555': true });
    await settle();
    expect(poller.get().online).toEqual({ '555-555-555': true });
  });
});
