import { describe, expect, it } from 'vitest';
import { en } from './en';
import { ru } from './ru';
import { localeFromStored, pick, translate } from './translate';

describe('translation lookup', () => {
  it('takes the text of the language in force', () => {
    expect(translate('common.cancel', 'en')).toBe('Cancel');
    expect(translate('common.cancel', 'ru')).toBe('Отмена');
  });

  it('fills every occurrence of each placeholder', () => {
    expect(translate('update.ready', 'en', { version: '1.2.3' })).toBe('Version 1.2.3 is ready');
    expect(translate('book.import_result', 'en', { added: 1, updated: 0, skipped: 2 })).toBe(
      'Added 1, updated 0, skipped 2',
    );
    expect(translate('x {a} and {a}', 'en', { a: 7 })).toBe('x 7 and 7');
  });

  it('falls back to English, then to the key', () => {
    expect(translate('common.save', 'de')).toBe('Save');
    expect(translate('no.such_key', 'ru')).toBe('no.such_key');
  });

  it('has the same keys in both languages', () => {
    expect(Object.keys(ru).sort()).toEqual(Object.keys(en).sort());
  });

  it('keeps the fixed English texts', () => {
    expect(en['home.id_placeholder']).toBe('000-000-000');
    expect(en['session.being_controlled']).toBe('Remote session active. You are being controlled.');
    expect(en['common.connecting']).toBe('Connecting…');
  });
});

describe('language choice', () => {
  it('reads only the two supported languages from storage', () => {
    expect(localeFromStored(null)).toBe('en');
    expect(localeFromStored('ru')).toBe('ru');
    expect(localeFromStored('de')).toBe('en');
  });

  it('picks the Russian text of a pair only in Russian', () => {
    expect(pick('ru', 'Chat', 'Чат')).toBe('Чат');
    expect(pick('en', 'Chat', 'Чат')).toBe('Chat');
  });
});
