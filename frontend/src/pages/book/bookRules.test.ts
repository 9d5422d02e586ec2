import { describe, expect, it } from 'vitest';
import type { Contact } from '../../bridge';
import { bookTitle, contactTitle, deviceDigitsToSave, isOnline, onlineMap, presenceIds } from './bookRules';

const contact = (deviceId: string, label = ''): Contact => ({
  id: `c-${deviceId}`,
  deviceId,
  label,
  passwordEnc: '',
  groupId: null,
  notes: '',
  lastConnected: null,
  updatedAt: 0,
});

describe('the contact form keeps only the digits of the device ID', () => {
  it.each([
    ['123 456 789', '123456789'],
    ['123-456-789', '123456789'],
    [' 12a3456789 ', '123456789'],
    ['1234567890', '1234567890'],
    ['12345678', null],
    ['12 34 56 78', null],
    ['', null],
  ])('%j is saved as %j', (typed, stored) => {
    expect(deviceDigitsToSave(typed)).toBe(stored);
  });
});

describe('online dots', () => {
  it('asks about each formatted ID once and drops IDs that do not format', () => {
    const shown = [contact('123456789'), contact('987654321'), contact('123-456-789'), contact('4242')];
    expect(presenceIds(shown)).toEqual(['123-456-789', '987-654-321']);
    expect(presenceIds([])).toEqual([]);
  });

  it('is online only under true for the formatted ID', () => {
    const online = onlineMap({ '123-456-789': true, '987-654-321': false, '111-222-333': 'yes' });
    expect(online).toEqual({ '123-456-789': true, '987-654-321': false });
    expect(isOnline(online, '123456789')).toBe(true);
    expect(isOnline(online, '987654321')).toBe(false);
    expect(isOnline(online, '111222333')).toBe(false);
    expect(isOnline({ '': true }, '12')).toBe(false);
  });

  it('counts a missing or malformed answer as empty', () => {
    for (const answer of [null, undefined, [], 'online', 3]) expect(onlineMap(answer)).toEqual({});
  });
});

describe('names on the page', () => {
  it('shows the label, else the formatted ID', () => {
    expect(contactTitle(contact('123456789', 'Home PC'))).toBe('Home PC');
    expect(contactTitle(contact('123456789'))).toBe('123-456-789');
  });

  it('adds the count of shown contacts to the title', () => {
    expect(bookTitle('Address Book', 0)).toBe('Address Book');
    expect(bookTitle('Address Book', 3)).toBe('Address Book · 3');
  });
});
