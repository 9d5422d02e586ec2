import type { Bridge } from '../../bridge';
import { Store } from '../../state/store';
import { onlineMap } from './bookRules';

export const kOnlinePollMs = 5000;

/** Repeats a function; the returned function stops it. Tests hand in their own clock. */
export type Every = (fn: () => void, ms: number) => () => void;

export const browserEvery: Every = (fn, ms) => {
  const handle = setInterval(fn, ms);
  return () => clearInterval(handle);
};

/**
 * Keeps the online map of the contacts shown: asks at once for a new list of IDs, then every five
 * seconds. An empty list empties the map and asks nothing; failed answers are ignored.
 */
export class OnlinePoller extends Store<{ online: Record<string, boolean> }> {
  private ids: string[] = [];
  private stopTimer: (() => void) | null = null;
  // Answers to a list that is no longer shown are dropped.
  private generation = 0;

  constructor(
    private readonly bridge: Bridge,
    private readonly every: Every = browserEvery,
  ) {
    super({ online: {} });
  }

  watch(ids: string[]): void {
    if (ids.length === this.ids.length && ids.every((id, i) => id === this.ids[i])) return;
    this.stop();
    this.ids = ids;
    if (ids.length === 0) {
      this.set({ online: {} });
      return;
    }
    void this.ask();
    this.stopTimer = this.every(() => void this.ask(), kOnlinePollMs);
  }

  stop(): void {
    this.generation++;
    this.stopTimer?.();
    this.stopTimer = null;
    this.ids = [];
  }

  private async ask(): Promise<void> {
    const mine = this.generation;
    try {
      const answer = await this.bridge.call('GetContactsOnlineStatus', this.ids);
      if (mine === this.generation) this.set({ online: onlineMap(answer) });
    } catch {
      // The dots keep their last state until an answer comes.
    }
  }
}
