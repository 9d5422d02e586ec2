/** The timer functions a saver uses; tests hand in their own clock. */
export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const kSaveDelayMs = 500;

/**
 * Saves a value some time after its last change: a change within the delay replaces the value
 * waiting to be saved and starts the delay again, so a burst of edits costs one save of the last
 * state. Saves never overlap; a failed save is forgotten (the next change saves the whole value).
 */
export class DebouncedSaver<T> {
  private pending: { value: T } | null = null;
  private timer: unknown = null;
  private running: Promise<void> = Promise.resolve();

  constructor(
    private readonly save: (value: T) => Promise<unknown>,
    private readonly delayMs = kSaveDelayMs,
    private readonly timers: Timers = browserTimers,
  ) {}

  schedule(value: T): void {
    this.pending = { value };
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.flush();
    }, this.delayMs);
  }

  hasPending(): boolean {
    return this.pending !== null;
  }

  /** Saves the waiting value now (if any); resolves when every save so far has finished. */
  flush(): Promise<void> {
    if (this.timer !== null) {
      this.timers.clear(this.timer);
      this.timer = null;
    }
    const waiting = this.pending;
    this.pending = null;
    if (waiting) {
      this.running = this.running.then(() => this.save(waiting.value).then(
        () => undefined,
        () => undefined,
      ));
    }
    return this.running;
  }
}
