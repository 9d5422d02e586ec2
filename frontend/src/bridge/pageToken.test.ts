import { describe, expect, it } from 'vitest';
import { type AddressBar, type PageAddress, kTokenKey, takePageToken } from './pageToken';

/** A tab's session storage: a map, or one that refuses every write as a browser with storage disabled does. */
function tabStorage({ refuses = false } = {}): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (refuses) throw new Error('QuotaExceededError');
      items.set(k, v);
    },
    removeItem: (k: string) => void items.delete(k),
  };
}

/** The address bar of one tab: what replaceState left there. */
class Bar implements AddressBar {
  state: unknown = { kept: true };
  shown: string | null = null;
  replaceState(data: unknown, _unused: string, url?: string): void {
    this.state = data;
    this.shown = url ?? null;
  }
}

const page = (search: string, hash = ''): PageAddress => ({ search, pathname: '/', hash });

describe('page token', () => {
  it('moves the token from the address to the tab, so a reload without it still finds it', () => {
    const storage = tabStorage();
    const bar = new Bar();
    expect(takePageToken(page('?token=abc&lang=ru', '#home'), storage, bar)).toBe('abc');
    expect(bar.shown).toBe('/?lang=ru#home');
    expect(bar.state).toEqual({ kept: true });
    expect(storage.getItem(kTokenKey)).toBe('abc');

    const reloaded = new Bar();
    expect(takePageToken(page('?lang=ru', '#home'), storage, reloaded)).toBe('abc');
    expect(reloaded.shown).toBeNull();
  });

  it('prefers a token in the address over an older one of the tab (the program started again)', () => {
    const storage = tabStorage();
    storage.setItem(kTokenKey, 'old');
    const bar = new Bar();
    expect(takePageToken(page('?token=new'), storage, bar)).toBe('new');
    expect(bar.shown).toBe('/');
    expect(takePageToken(page(''), storage, new Bar())).toBe('new');
  });

  it('leaves the token in the address where the tab cannot keep it', () => {
    for (const storage of [null, tabStorage({ refuses: true })]) {
      const bar = new Bar();
      expect(takePageToken(page('?token=abc'), storage, bar)).toBe('abc');
      expect(bar.shown).toBeNull();
    }
  });

  it('has no token for a fresh tab opened without one', () => {
    expect(takePageToken(page(''), tabStorage(), new Bar())).toBeNull();
    expect(takePageToken(page('?token='), null, new Bar())).toBeNull();
  });
});
