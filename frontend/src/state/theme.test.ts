import { describe, expect, it } from 'vitest';
import { memoryStorage } from './testing';
import { ThemeStore, effectiveTheme, preferenceFromStored } from './theme';

function fakeQuery(dark: boolean) {
  const listeners: Array<() => void> = [];
  return {
    matches: dark,
    addEventListener: (_: 'change', cb: () => void) => listeners.push(cb),
    flip(next: boolean) {
      this.matches = next;
      listeners.forEach((l) => l());
    },
  };
}

function fakeRoot() {
  const attrs: Record<string, string> = {};
  return { attrs, setAttribute: (n: string, v: string) => (attrs[n] = v) };
}

describe('theme', () => {
  it('reads the stored preference, "system" by default', () => {
    expect(preferenceFromStored(null)).toBe('system');
    expect(preferenceFromStored('light')).toBe('light');
    expect(preferenceFromStored('blue')).toBe('system');
    expect(effectiveTheme('system', true)).toBe('dark');
    expect(effectiveTheme('system', false)).toBe('light');
    expect(effectiveTheme('dark', false)).toBe('dark');
  });

  it('applies and stores a chosen theme', () => {
    const storage = memoryStorage();
    const root = fakeRoot();
    const store = new ThemeStore(storage, fakeQuery(true), root);
    expect(root.attrs['data-theme']).toBe('dark');
    store.setTheme('light');
    expect(storage.data['zpq-theme']).toBe('light');
    expect(root.attrs['data-theme']).toBe('light');
  });

  it('follows the platform only while the preference is "system"', () => {
    const query = fakeQuery(false);
    const root = fakeRoot();
    const store = new ThemeStore(memoryStorage(), query, root);
    expect(root.attrs['data-theme']).toBe('light');
    query.flip(true);
    expect(store.get().effective).toBe('dark');
    expect(root.attrs['data-theme']).toBe('dark');
    store.setTheme('light');
    query.flip(false);
    query.flip(true);
    expect(root.attrs['data-theme']).toBe('light');
  });
});
