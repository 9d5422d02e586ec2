import { en } from './en';
import { ru } from './ru';

export type Locale = 'en' | 'ru';

const tables: Record<Locale, Record<string, string>> = { en, ru };

export type Values = Record<string, string | number>;

/** The text of `key` in `locale`, else in English, else the key itself, with {name} placeholders filled. */
export function translate(key: string, locale: string, values?: Values): string {
  const table = tables[locale as Locale];
  let text = table?.[key] ?? en[key] ?? key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

/** Picks one of the texts that screens write directly as an English/Russian pair. */
export function pick(locale: string, english: string, russian: string): string {
  return locale === 'ru' ? russian : english;
}

/** The language in force for a stored value: only the two supported ones count. */
export function localeFromStored(stored: string | null | undefined): Locale {
  return stored === 'ru' ? 'ru' : 'en';
}

/** Keys of the English table, for checks that the Russian one covers them. */
export function tableKeys(locale: Locale): string[] {
  return Object.keys(tables[locale]);
}
