import { describe, expect, it } from 'vitest';
import { digitCount, formatDeviceID, kUnknownOwnId, maskIdInput, ownIdDisplay, sameDevice } from './deviceId';

describe('ID input masking', () => {
  it.each([
    ['', ''],
    ['1', '1'],
    ['123', '123'],
    ['1234', '123-4'],
    ['123456', '123-456'],
    ['1234567', '123-456-7'],
    ['12a3456789', '123-456-789'],
    ['123456789012', '123-456-789'],
    ['  987-654 321 ', '987-654-321'],
    ['abc', ''],
  ])('%j shows as %j', (typed, shown) => {
    expect(maskIdInput(typed)).toBe(shown);
  });

  it('never exceeds the field length of 11', () => {
    expect(maskIdInput('9'.repeat(40)).length).toBe(11);
  });

  it('counts the digits the field holds', () => {
    expect(digitCount('123-456-78')).toBe(8);
    expect(digitCount('123-456-789')).toBe(9);
  });
});

describe('device-ID formatter', () => {
  it.each([
    ['123456789', '123-456-789'],
    ['123-456-789', '123-456-789'],
    ['id 123 456 789 0', '123-456-789'],
    ['12345678', ''],
    ['', ''],
  ])('%j formats as %j', (input, out) => {
    expect(formatDeviceID(input)).toBe(out);
  });
});

describe('own-ID card', () => {
  it.each([
    ['', kUnknownOwnId],
    ['123456789', '123-456-789'],
    ['ID:123456789', '123-456-789'],
    ['12 345', '12345'],
    ['123456789123456789', '123-456-789123456789'],
  ])('%j shows %j', (id, shown) => {
    expect(ownIdDisplay(id)).toBe(shown);
  });

  it('shows the placeholder with middle dots until the ID is known', () => {
    expect(kUnknownOwnId).toBe('---·---·---');
  });
});

describe('same device', () => {
  it('ignores dashes but not digits', () => {
    expect(sameDevice('123-456-789', '123456789')).toBe(true);
    expect(sameDevice('123-456-789', '123456780')).toBe(false);
    expect(sameDevice('', '')).toBe(false);
  });
});
