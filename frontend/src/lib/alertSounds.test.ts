import { describe, expect, it } from 'vitest';
import type { UserSettings } from '../bridge';
import { emptySettings } from '../pages/settings/userSettingsEditor';
import { fakeBridge } from '../state/testing';
import { alertVolume, subscribeAlertSounds, type AlertSound } from './alertSounds';

const settings = (patch: Partial<UserSettings>): UserSettings => ({
  ...emptySettings(),
  soundEnabled: true,
  soundIncoming: true,
  soundChatMessage: true,
  soundSessionEnd: true,
  soundVolume: 80,
  ...patch,
});

describe('alert sounds', () => {
  it.each<[string, AlertSound, Partial<UserSettings>, number | null]>([
    ['all on', 'incoming', {}, 0.8],
    ['sounds off', 'incoming', { soundEnabled: false }, null],
    ['incoming off', 'incoming', { soundIncoming: false }, null],
    ['incoming off, chat still on', 'chat', { soundIncoming: false }, 0.8],
    ['session end off', 'end', { soundSessionEnd: false }, null],
    ['volume 0', 'chat', { soundVolume: 0 }, null],
    ['volume above 100 plays at full', 'end', { soundVolume: 250 }, 1],
  ])('%s: %s plays at %s', (_name, sound, patch, volume) => {
    expect(alertVolume(sound, settings(patch))).toBe(volume);
  });

  it('rings for a request and the other side\'s chat message, with the settings of that moment', async () => {
    let current = settings({ soundChatMessage: false });
    const played: Array<[AlertSound, number]> = [];
    const { bridge, emit } = fakeBridge({ GetUserSettings: () => current });
    const off = subscribeAlertSounds(bridge, () => '111222333', (s, v) => played.push([s, v]));
    const settle = () => new Promise((r) => setTimeout(r, 0));

    emit('incoming:request', { fromDeviceID: '444555666', mode: 'confirm' });
    emit('chat:message', { id: 'm1', fromDeviceID: '444-555-666', text: 'hi' });
    await settle();
    current = settings({});
    emit('chat:message', { id: 'm2', fromDeviceID: '111-222-333', text: 'mine' });
    emit('chat:message', { id: 'm3', fromDeviceID: '444555666', text: 'again' });
    await settle();
    off();
    emit('session:ended', { reason: '' });
    await settle();
    expect(played).toEqual([
      ['incoming', 0.8],
      ['chat', 0.8],
    ]);
  });
});
