import type { Bridge, UnattendedFailures } from '../bridge';
import { Store } from './store';

export interface AccessNoticeState {
  /** Recent wrong unattended passwords; null when there are none to tell. */
  failures: UnattendedFailures | null;
}

function asFailures(payload: unknown): UnattendedFailures | null {
  const p = payload as Partial<UnattendedFailures> | null;
  if (!p || typeof p !== 'object' || typeof p.count !== 'number' || p.count <= 0) return null;
  return {
    count: p.count,
    lastRequester: typeof p.lastRequester === 'string' ? p.lastRequester : '',
    suspendedSeconds: typeof p.suspendedSeconds === 'number' ? p.suspendedSeconds : 0,
  };
}

/**
 * The home screen's notice that someone tried wrong unattended passwords on this device: how
 * many, who tried last, and whether unattended access is suspended. It stays until dismissed;
 * the next failure brings it back.
 */
export class AccessNoticeStore extends Store<AccessNoticeState> {
  private started = false;
  private seenEvent = false;

  constructor(private readonly bridge: Bridge) {
    super({ failures: null });
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    this.bridge.on('unattended:failed', (p) => {
      this.seenEvent = true;
      const failures = asFailures(p);
      if (failures) this.set({ failures });
    });
    // Failures before this page loaded are kept by the backend.
    this.bridge
      .call('GetUnattendedFailures')
      .then((p) => {
        if (this.seenEvent) return;
        const failures = asFailures(p);
        if (failures) this.set({ failures });
      })
      .catch(() => {});
  }

  dismiss(): void {
    this.set({ failures: null });
  }
}
