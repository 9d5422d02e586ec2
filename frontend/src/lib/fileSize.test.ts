import { describe, expect, it } from 'vitest';
import { formatSizeLong, formatSizeShort } from './fileSize';

describe('file sizes', () => {
  it.each([
    [0, '0 B', '0B'],
    [1023, '1023 B', '1023B'],
    [1024, '1.0 KB', '1K'],
    [1536, '1.5 KB', '2K'],
    [1024 * 1024 - 1, '1024.0 KB', '1024K'],
    [1024 * 1024, '1.0 MB', '1.0M'],
    [5.25 * 1024 * 1024, '5.3 MB', '5.3M'],
    [1024 ** 3 - 1, '1024.0 MB', '1024.0M'],
    [1024 ** 3, '1.00 GB', '1.00G'],
    [3.456 * 1024 ** 3, '3.46 GB', '3.46G'],
    [2048 * 1024 ** 3, '2048.00 GB', '2048.00G'],
  ])('%d bytes read %j, or %j in short', (bytes, long, short) => {
    expect(formatSizeLong(bytes)).toBe(long);
    expect(formatSizeShort(bytes)).toBe(short);
  });
});
