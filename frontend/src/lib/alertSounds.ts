import type { Bridge, UserSettings } from '../bridge';

export type AlertSound = 'incoming' | 'chat' | 'end';

/** The volume (0 to 1) to play `sound` at under `settings`, or null when it stays silent. */
export function alertVolume(sound: AlertSound, s: UserSettings | null): number | null {
  if (!s || !s.soundEnabled) return null;
  const wanted = sound === 'incoming' ? s.soundIncoming : sound === 'chat' ? s.soundChatMessage : s.soundSessionEnd;
  const volume = Math.min(100, Math.max(0, Number(s.soundVolume) || 0)) / 100;
  return wanted && volume > 0 ? volume : null;
}

export type Player = (sound: AlertSound, volume: number) => void;

// Two rising notes ask for attention, one note tells of a message, two falling notes of an end.
const kNotes: Record<AlertSound, number[]> = { incoming: [880, 1175], chat: [988], end: [660, 440] };
const kNoteSeconds = 0.16;

let context: AudioContext | null = null;

/** Short synthesised tones: the program ships no sound files. */
export const webAudioPlayer: Player = (sound, volume) => {
  const Ctx = typeof window !== 'undefined' ? window.AudioContext : undefined;
  if (!Ctx) return;
  try {
    context ??= new Ctx();
    void context.resume().catch(() => {});
    const start = context.currentTime + 0.02;
    kNotes[sound].forEach((freq, i) => {
      const at = start + i * kNoteSeconds;
      const osc = context!.createOscillator();
      const gain = context!.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.35 * volume, at);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + kNoteSeconds - 0.01);
      osc.connect(gain).connect(context!.destination);
      osc.start(at);
      osc.stop(at + kNoteSeconds);
    });
  } catch {
    // No audio output: the request still shows on screen.
  }
};

/**
 * Plays the sounds the user enabled for an incoming request, a chat message from the other device
 * and the end of a session. The settings are read when the event arrives, so a change in the
 * settings page counts from the next event on. Returns the function that stops listening.
 */
export function subscribeAlertSounds(bridge: Bridge, ownDeviceID: () => string, play: Player = webAudioPlayer): () => void {
  const sound = (kind: AlertSound) => {
    bridge
      .call('GetUserSettings')
      .then((s) => {
        const volume = alertVolume(kind, s);
        if (volume !== null) play(kind, volume);
      })
      .catch(() => {});
  };
  const offs = [
    bridge.on('incoming:request', () => sound('incoming')),
    bridge.on('chat:message', (m) => {
      // Our own messages come back as events too; only the other side's ring.
      const from = typeof m?.fromDeviceID === 'string' ? m.fromDeviceID.replace(/\D/g, '') : '';
      if (from !== '' && from !== ownDeviceID().replace(/\D/g, '')) sound('chat');
    }),
    bridge.on('session:ended', () => sound('end')),
  ];
  return () => offs.forEach((off) => off());
}
