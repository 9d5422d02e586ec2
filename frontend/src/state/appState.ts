import type { Locale } from '../i18n/translate';
import { localeFromStored } from '../i18n/translate';
import type { FileEvent, UpdateInfo } from '../bridge/contract.gen';
import type { ChatMessage, IncomingRequest } from '../types';
import { Store } from './store';

/** File-transfer events kept for the file window; older ones are dropped. */
export const kMaxFileEvents = 100;

export type Screen = 'home' | 'connecting' | 'session' | 'ai-session';
export type SessionRole = 'agent' | 'operator';

export interface AppState {
  deviceID: string;
  wsConnected: boolean;
  screen: Screen;
  sessionRole: SessionRole | null;
  incoming: IncomingRequest | null;
  connectError: string | null;
  peerDeviceID: string;
  isLoggedIn: boolean;
  accountEmail: string;
  locale: Locale;
  chatMessages: ChatMessage[];
  unreadChat: number;
  fileEvents: FileEvent[];
  incomingFile: FileEvent | null;
  /** The release offered by the last "update:available", until the user closes its notice. */
  update: UpdateInfo | null;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function readStored(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function initialAppState(storage: KeyValueStorage | null): AppState {
  return {
    deviceID: '',
    wsConnected: false,
    screen: 'home',
    sessionRole: null,
    incoming: null,
    connectError: null,
    peerDeviceID: '',
    isLoggedIn: false,
    accountEmail: '',
    locale: localeFromStored(readStored(storage, 'locale')),
    chatMessages: [],
    unreadChat: 0,
    fileEvents: [],
    incomingFile: null,
    update: null,
  };
}

/** The UI's one application-wide state, with the operations that screens use to change it. */
export class AppStore extends Store<AppState> {
  private connectedChanges = 0;
  private accountChanges = 0;

  constructor(private readonly storage: KeyValueStorage | null) {
    super(initialAppState(storage));
  }

  setDeviceID(deviceID: string): void {
    this.set({ deviceID });
  }
  setConnected(wsConnected: boolean): void {
    this.connectedChanges++;
    this.set({ wsConnected });
  }
  /** Counts connection reports, so a slower answer can tell whether a newer report overtook it. */
  connectedGeneration(): number {
    return this.connectedChanges;
  }
  /** Takes a connection flag learned by asking, unless an event reported one since `generation`. */
  setConnectedIfUnchanged(generation: number, wsConnected: boolean): void {
    if (generation !== this.connectedChanges || this.get().wsConnected === wsConnected) return;
    this.set({ wsConnected });
  }
  setScreen(screen: Screen): void {
    this.set({ screen });
  }
  setRole(sessionRole: SessionRole | null): void {
    this.set({ sessionRole });
  }
  setIncoming(incoming: IncomingRequest | null): void {
    this.set({ incoming });
  }
  setConnectError(connectError: string | null): void {
    this.set({ connectError });
  }
  setPeerID(peerDeviceID: string): void {
    this.set({ peerDeviceID });
  }
  /** Both fields at once, so no reader sees a signed-in state with the previous account's e-mail. */
  setAccountStatus(isLoggedIn: boolean, accountEmail: string): void {
    this.accountChanges++;
    const s = this.get();
    if (s.isLoggedIn === isLoggedIn && s.accountEmail === accountEmail) return;
    this.set({ isLoggedIn, accountEmail });
  }
  /** Counts account changes, so an answer to a status question can tell whether a sign-in or out overtook it. */
  accountGeneration(): number {
    return this.accountChanges;
  }
  /**
   * Takes an account status learned by asking (which can take the server's full time-out), unless
   * the user signed in or out since `generation`.
   */
  setAccountStatusIfUnchanged(generation: number, isLoggedIn: boolean, accountEmail: string): void {
    if (generation !== this.accountChanges) return;
    this.setAccountStatus(isLoggedIn, accountEmail);
  }
  setLocale(locale: Locale): void {
    try {
      this.storage?.setItem('locale', locale);
    } catch {
      // A storage that refuses writes only costs the choice at the next start.
    }
    this.set({ locale });
  }
  addChatMessage(msg: ChatMessage): void {
    const s = this.get();
    this.set({ chatMessages: [...s.chatMessages, msg], unreadChat: s.unreadChat + 1 });
  }
  clearUnread(): void {
    if (this.get().unreadChat !== 0) this.set({ unreadChat: 0 });
  }
  addFileEvent(event: FileEvent): void {
    const kept = this.get().fileEvents.slice(-(kMaxFileEvents - 1));
    this.set({ fileEvents: [...kept, event] });
  }
  setIncomingFile(incomingFile: FileEvent | null): void {
    this.set({ incomingFile });
  }
  setUpdate(update: UpdateInfo | null): void {
    this.set({ update });
  }
  clearSession(): void {
    this.set({
      sessionRole: null,
      peerDeviceID: '',
      chatMessages: [],
      unreadChat: 0,
      fileEvents: [],
      incomingFile: null,
    });
  }
}
