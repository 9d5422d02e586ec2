import type { Bridge, IdentityProblem } from '../bridge';
import type { AppStore } from './appState';
import { Store } from './store';

export interface IdentityNoticeState {
  /** Why start-up stopped on this device's saved credentials; null when it did not. */
  problem: IdentityProblem | null;
  registering: boolean;
  /** Why the last attempt to register as a new device failed. */
  error: string | null;
}

function asProblem(payload: unknown): IdentityProblem | null {
  const p = payload as Partial<IdentityProblem> | null;
  if (!p || typeof p !== 'object' || typeof p.cause !== 'string' || p.cause === '') return null;
  return { message: typeof p.message === 'string' ? p.message : '', cause: p.cause };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * The notice that this device's saved credentials cannot be read, and its way out: registering
 * as a new device. The backend keeps the notice, so a page that loads after its event asks for it.
 */
export class IdentityNoticeStore extends Store<IdentityNoticeState> {
  private started = false;
  // Counts the times the notice was settled, so a slower answer to the start-up question cannot
  // bring back a notice that a newer event or registration cleared.
  private settled = 0;

  constructor(
    private readonly bridge: Bridge,
    private readonly app: AppStore,
  ) {
    super({ problem: null, registering: false, error: null });
  }

  /** Called by the view that shows the notice; only the first call subscribes. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.bridge.on('identity:unreadable', (p) => this.show(p));
    // An identity that became ready (here or in another window) ends the notice.
    this.bridge.on('device:ready', () => this.clear());
    const settled = this.settled;
    this.bridge
      .call('GetIdentityProblem')
      .then((p) => {
        if (settled === this.settled) this.show(p);
      })
      .catch(() => {});
  }

  show(payload: unknown): void {
    const problem = asProblem(payload);
    if (problem) this.set({ problem, error: null });
  }

  async registerAsNew(): Promise<void> {
    if (this.get().registering || !this.get().problem) return;
    this.set({ registering: true, error: null });
    try {
      const id = await this.bridge.call('RegisterAsNewDevice');
      if (typeof id === 'string' && id !== '') this.app.setDeviceID(id);
      this.clear();
    } catch (err) {
      this.set({ error: errorText(err) });
    } finally {
      this.set({ registering: false });
    }
  }

  private clear(): void {
    this.settled++;
    this.set({ problem: null, error: null });
  }
}
