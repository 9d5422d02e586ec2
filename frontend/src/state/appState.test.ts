import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../types';
import { AppStore, kMaxFileEvents } from './appState';
import { memoryStorage } from './testing';

const msg = (id: string): ChatMessage => ({ id, peerDeviceID: 'p', fromDeviceID: 'f', text: id, ts: 1 });

describe('AppState', () => {
  it('starts on home, disconnected, in the stored language', () => {
    const s = new AppStore(memoryStorage({ locale: 'ru' })).get();
    expect(s.screen).toBe('home');
    expect(s.deviceID).toBe('');
    expect(s.wsConnected).toBe(false);
    expect(s.sessionRole).toBeNull();
    expect(s.locale).toBe('ru');
    expect(new AppStore(memoryStorage()).get().locale).toBe('en');
    expect(new AppStore(null).get().locale).toBe('en');
  });

  it('sets the sign-in and its e-mail together, and tells readers only of real changes', () => {
    const store = new AppStore(null);
    expect(store.get()).toMatchObject({ isLoggedIn: false, accountEmail: '' });
    const seen: Array<[boolean, string]> = [];
    store.subscribe(() => seen.push([store.get().isLoggedIn, store.get().accountEmail]));
    store.setAccountStatus(true, 'a@b.c');
    store.setAccountStatus(true, 'a@b.c');
    store.setAccountStatus(false, '');
    expect(seen).toEqual([
      [true, 'a@b.c'],
      [false, ''],
    ]);
  });

  it('writes the language to storage before setting it', () => {
    const storage = memoryStorage();
    const store = new AppStore(storage);
    store.setLocale('ru');
    expect(storage.data.locale).toBe('ru');
    expect(store.get().locale).toBe('ru');
  });

  it('counts every added chat message as unread until cleared', () => {
    const store = new AppStore(null);
    store.addChatMessage(msg('a'));
    store.addChatMessage(msg('b'));
    expect(store.get().unreadChat).toBe(2);
    expect(store.get().chatMessages.map((m) => m.id)).toEqual(['a', 'b']);
    store.clearUnread();
    expect(store.get().unreadChat).toBe(0);
  });

  it('clears everything of the session and nothing else', () => {
    const store = new AppStore(null);
    store.setDeviceID('123456789');
    store.setRole('operator');
    store.setPeerID('987-654-321');
    store.setScreen('session');
    store.addChatMessage(msg('a'));
    store.addFileEvent({ kind: 'incoming', transferID: 't', name: 'a.txt', size: 3 });
    store.setIncomingFile({ kind: 'incoming', transferID: 't', name: 'a.txt', size: 3 });
    store.clearSession();
    const s = store.get();
    expect(s.sessionRole).toBeNull();
    expect(s.peerDeviceID).toBe('');
    expect(s.chatMessages).toEqual([]);
    expect(s.unreadChat).toBe(0);
    expect(s.fileEvents).toEqual([]);
    expect(s.incomingFile).toBeNull();
    expect(s.deviceID).toBe('123456789');
    expect(s.screen).toBe('session');
  });

  it('keeps the last hundred file events, dropping the oldest', () => {
    const store = new AppStore(null);
    expect(store.get().fileEvents).toEqual([]);
    expect(store.get().incomingFile).toBeNull();
    for (let i = 1; i <= kMaxFileEvents + 1; i++) store.addFileEvent({ kind: 'progress', transferID: 't', bytes: i });
    const kept = store.get().fileEvents.map((e) => e.bytes);
    expect(kept.length).toBe(100);
    expect(kept[0]).toBe(2);
    expect(kept[99]).toBe(101);
  });

  it('notifies readers of each change', () => {
    const store = new AppStore(null);
    let seen = 0;
    const off = store.subscribe(() => seen++);
    store.setConnected(true);
    store.setScreen('connecting');
    off();
    store.setScreen('home');
    expect(seen).toBe(2);
  });

  it('lets an event-reported connection flag win over a slower answer', () => {
    const store = new AppStore(null);
    const before = store.connectedGeneration();
    store.setConnectedIfUnchanged(before, true);
    expect(store.get().wsConnected).toBe(true);

    const gen = store.connectedGeneration();
    store.setConnected(false); // an event arrives while the status call runs
    store.setConnectedIfUnchanged(gen, true);
    expect(store.get().wsConnected).toBe(false);
  });
});
