import { describe, expect, it } from 'vitest';
import type { UserSettings } from '../../bridge';
import { fakeBridge } from '../../state/testing';
import { DebouncedSaver, type Timers } from './debouncedSaver';
import { UserSettingsEditor, emptySettings } from './userSettingsEditor';

/** A clock the test moves by hand: timers fire only when `advance` passes their time. */
function manualTimers() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    set: (fn, ms) => {
      const id = next++;
      due.set(id, { at: now + ms, fn });
      return id;
    },
    clear: (h) => void due.delete(h as number),
  };
  const advance = async (ms: number) => {
    now += ms;
    for (const [id, t] of [...due].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at > now) continue;
      due.delete(id);
      t.fn();
    }
    // Lets the saves that fired run to their end.
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { timers, advance, pending: () => due.size };
}

const stored = (patch: Partial<UserSettings> = {}): UserSettings => ({
  ...emptySettings(),
  soundEnabled: true,
  soundVolume: 80,
  minimizeToTray: true,
  lockIdleMinutes: 15,
  ...patch,
});

describe('debounced saving of the settings record', () => {
  it('saves only the last state of a burst of changes, once, 500 ms after the last one', async () => {
    const clock = manualTimers();
    const saved: UserSettings[] = [];
    const { bridge } = fakeBridge({
      UpdateUserSettings: (s) => {
        saved.push(s);
        return null;
      },
    });
    const editor = new UserSettingsEditor(bridge, clock.timers);

    editor.change(stored({ soundVolume: 10 }));
    await clock.advance(300);
    editor.change(stored({ soundVolume: 20 }));
    await clock.advance(300);
    editor.change(stored({ soundVolume: 30, preferIPv6: true }));
    await clock.advance(499);
    expect(saved).toEqual([]);
    await clock.advance(1);
    expect(saved).toEqual([stored({ soundVolume: 30, preferIPv6: true })]);
    await clock.advance(5000);
    expect(saved).toHaveLength(1);
  });

  it('a section that opens while a change waits reads the record after that change is saved', async () => {
    const clock = manualTimers();
    let record = stored();
    const order: string[] = [];
    const { bridge } = fakeBridge({
      UpdateUserSettings: (s) => {
        order.push('save');
        record = s;
        return null;
      },
      GetUserSettings: () => {
        order.push('load');
        return record;
      },
    });
    const editor = new UserSettingsEditor(bridge, clock.timers);
    editor.change(stored({ startMinimized: true }));
    const loaded = await editor.load();
    expect(order).toEqual(['save', 'load']);
    expect(loaded.startMinimized).toBe(true);
    expect(clock.pending()).toBe(0);
  });

  it('a failed load gives the empty record, a failed save is forgotten', async () => {
    const clock = manualTimers();
    let saves = 0;
    const { bridge } = fakeBridge({
      UpdateUserSettings: () => {
        saves++;
        throw new Error('write settings: disk full');
      },
    });
    const editor = new UserSettingsEditor(bridge, clock.timers);
    expect(await editor.load()).toEqual(emptySettings());
    editor.change(stored());
    await clock.advance(500);
    expect(saves).toBe(1);
    await editor.flush();
    expect(saves).toBe(1);
  });

  it('saves never overlap: a change made while a save runs is saved after it', async () => {
    const clock = manualTimers();
    const log: string[] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const saver = new DebouncedSaver<number>(
      async (n) => {
        log.push(`start ${n}`);
        if (n === 1) await first;
        log.push(`end ${n}`);
      },
      500,
      clock.timers,
    );
    saver.schedule(1);
    await clock.advance(500);
    saver.schedule(2);
    await clock.advance(500);
    expect(log).toEqual(['start 1']);
    release();
    await saver.flush();
    expect(log).toEqual(['start 1', 'end 1', 'start 2', 'end 2']);
  });
});
