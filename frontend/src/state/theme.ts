import type { KeyValueStorage } from './appState';
import { Store } from './store';

export type ThemePreference = 'system' | 'light' | 'dark';
export type EffectiveTheme = 'light' | 'dark';

export interface ThemeState {
  theme: ThemePreference;
  effective: EffectiveTheme;
}

const kThemeKey = 'zpq-theme';

export function preferenceFromStored(stored: string | null): ThemePreference {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function effectiveTheme(pref: ThemePreference, systemDark: boolean): EffectiveTheme {
  if (pref === 'system') return systemDark ? 'dark' : 'light';
  return pref;
}

interface ColourSchemeQuery {
  matches: boolean;
  addEventListener(type: 'change', cb: () => void): void;
}

/** The theme preference, kept in local storage and applied to the document root. */
export class ThemeStore extends Store<ThemeState> {
  constructor(
    private readonly storage: KeyValueStorage | null,
    private readonly query: ColourSchemeQuery | null,
    private readonly root: { setAttribute(name: string, value: string): void } | null,
  ) {
    let stored: string | null = null;
    try {
      stored = storage?.getItem(kThemeKey) ?? null;
    } catch {
      stored = null;
    }
    const theme = preferenceFromStored(stored);
    super({ theme, effective: effectiveTheme(theme, !!query?.matches) });
    this.apply();
    // Only a "system" preference follows the platform's dark mode while the window is open.
    query?.addEventListener('change', () => {
      if (this.get().theme === 'system') this.setTheme('system', false);
    });
  }

  setTheme(theme: ThemePreference, persist = true): void {
    if (persist) {
      try {
        this.storage?.setItem(kThemeKey, theme);
      } catch {
        // Not kept for the next start; the choice still applies now.
      }
    }
    this.set({ theme, effective: effectiveTheme(theme, !!this.query?.matches) });
    this.apply();
  }

  private apply(): void {
    this.root?.setAttribute('data-theme', this.get().effective);
  }
}
