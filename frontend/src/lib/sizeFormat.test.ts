import { describe, expect, it } from 'vitest';
import { formatSizeLong, formatSizeShort } from './sizeFormat';

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

describe('size formats', () => {
  it.each([
    [0, '0 B', '0B'],
    [1023, '1023 B', '1023B'],
    [KB, '1.0 KB', '1K'],
    [1536, '1.5 KB', '2K'],
    [MB - 1, '1024.0 KB', '1024K'],
    [MB, '1.0 MB', '1.0M'],
    [5.25 * MB, '5.3 MB', '5.3M'],
    [GB, '1.00 GB', '1.00G'],
    [2.5 * GB, '2.50 GB', '2.50G'],
  ])('%d bytes: long %j, short %j', (bytes, long, short) => {
    expect(formatSizeLong(bytes)).toBe(long);
    expect(formatSizeShort(bytes)).toBe(short);
  });
});
