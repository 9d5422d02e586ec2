import type { Bridge, UserSettings } from '../../bridge';
import { DebouncedSaver, browserTimers, kSaveDelayMs, type Timers } from './debouncedSaver';

/** The record a section works on when the backend cannot give one: false, 0 and "" throughout. */
export function emptySettings(): UserSettings {
  return {
    soundEnabled: false,
    soundIncoming: false,
    soundChatMessage: false,
    soundSessionEnd: false,
    soundVolume: 0,
    autostartEnabled: false,
    startMinimized: false,
    minimizeToTray: false,
    startOnLastScreen: false,
    bandwidthLimitKbps: 0,
    preferIPv6: false,
    customStun: '',
    customTurn: '',
    customTurnUser: '',
    customTurnPassword: '',
    unattendedPasswordSet: false,
    requireConfirmation: false,
    lockOnIdle: false,
    lockIdleMinutes: 0,
    notifyIncoming: false,
    notifyChat: false,
    notifyFileComplete: false,
    notifyUpdates: false,
    emailNotifications: false,
    emailOnUnattended: false,
    adCacheLimitMb: 0,
    sessionHistoryDays: 0,
    chatHistoryDays: 0,
    autoBackupBook: false,
  };
}

/**
 * The settings page's one way to read and write `UserSettings`. Every section keeps its own copy
 * and hands each changed copy here; the whole record is saved 500 ms after the last change. A
 * section that opens while a save is waiting or running reads the record only after it is saved,
 * so it never shows the state from before the user's last change.
 */
export class UserSettingsEditor {
  private readonly saver: DebouncedSaver<UserSettings>;

  constructor(
    private readonly bridge: Bridge,
    timers: Timers = browserTimers,
    delayMs = kSaveDelayMs,
  ) {
    this.saver = new DebouncedSaver((s) => bridge.call('UpdateUserSettings', s), delayMs, timers);
  }

  async load(): Promise<UserSettings> {
    await this.saver.flush();
    try {
      const s = await this.bridge.call('GetUserSettings');
      return s && typeof s === 'object' ? { ...emptySettings(), ...s } : emptySettings();
    } catch {
      return emptySettings();
    }
  }

  change(settings: UserSettings): void {
    this.saver.schedule(settings);
  }

  /** Saves a waiting change at once: the page or its section is going away. */
  flush(): Promise<void> {
    return this.saver.flush();
  }
}
