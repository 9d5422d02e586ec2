import { useCallback, useSyncExternalStore } from 'react';
import { translate, type Values } from '../i18n/translate';
import { appStore } from './instances';
import type { AppState } from './appState';
import type { Store } from './store';

/** Re-renders the caller when the store's value changes. */
export function useStore<T extends object>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}

export function useAppState(): AppState {
  return useStore(appStore);
}

/** Translation in the language in force. */
export function useT(): (key: string, values?: Values) => string {
  const { locale } = useAppState();
  return useCallback((key: string, values?: Values) => translate(key, locale, values), [locale]);
}

/** Chooses between an English and a Russian text written directly in a screen. */
export function useLang(): (english: string, russian: string) => string {
  const { locale } = useAppState();
  return useCallback((english: string, russian: string) => (locale === 'ru' ? russian : english), [locale]);
}
