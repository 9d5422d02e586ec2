import { describe, expect, it } from 'vitest';
import type { FileEvent } from '../bridge/contract.gen';
import { formatSizeShort } from './fileSize';
import { activeTransfers, fileEventText, readRemoteListing, transferPercent } from './fileTransfers';

const ev = (kind: string, transferID: string, more: Partial<FileEvent> = {}): FileEvent => ({
  kind,
  transferID,
  ...more,
});

describe('active transfers', () => {
  it('shows the latest step of each transfer with the name an earlier event gave', () => {
    const events = [
      ev('incoming', 'in', { name: 'photo.jpg', size: 400 }),
      ev('accepted', 'out', { name: 'report.pdf', size: 1000 }),
      ev('progress', 'out', { size: 1000, bytes: 250 }),
      ev('progress', 'in', { size: 400, bytes: 100 }),
      ev('progress', 'out', { size: 1000, bytes: 500 }),
    ];
    expect(activeTransfers(events)).toEqual([
      { transferID: 'out', name: 'report.pdf', size: 1000, bytes: 500, percent: 50 },
      { transferID: 'in', name: 'photo.jpg', size: 400, bytes: 100, percent: 25 },
    ]);
  });

  it.each(['done', 'canceled', 'error', 'rejected'])('drops a transfer once it is %s', (kind) => {
    const events = [
      ev('accepted', 't', { name: 'a', size: 10 }),
      ev('progress', 't', { size: 10, bytes: 5 }),
      ev(kind, 't'),
    ];
    expect(activeTransfers(events)).toEqual([]);
  });

  it('leaves out offers nobody answered and errors that belong to no transfer', () => {
    const events = [ev('incoming', 'x', { name: 'a' }), ev('error', '', { error: 'open: no such file' })];
    expect(activeTransfers(events)).toEqual([]);
  });

  it.each([
    [50, 200, 25],
    [2, 3, 67],
    [0, 100, 0],
    [10, 0, 0],
    [undefined, 100, 0],
    [100, undefined, 0],
  ])('%s of %s bytes is %d percent', (bytes, size, percent) => {
    expect(transferPercent(bytes, size)).toBe(percent);
  });
});

describe('event lines', () => {
  it.each([
    [ev('done', 't'), 'report.pdf', 'Transfer complete: report.pdf'],
    [ev('done', 't'), '', 'Transfer complete'],
    [ev('error', 't', { error: 'sha256 mismatch' }), '', 'Error: sha256 mismatch'],
    [ev('incoming', 't', { name: 'a.zip', size: 3 * 1024 * 1024 }), 'a.zip', 'Incoming: a.zip (3.0M)'],
    [ev('incoming', 't', { name: 'empty' }), 'empty', 'Incoming: empty (?)'],
    [ev('canceled', 't'), '', 'Transfer canceled'],
    [ev('progress', 't', { bytes: 1, size: 2 }), 'x', ''],
    [ev('accepted', 't', { name: 'x' }), 'x', ''],
  ])('%j reads %j', (e, name, text) => {
    expect(fileEventText(e, name, formatSizeShort)).toBe(text);
  });
});

describe('remote listings', () => {
  const entry = { name: 'a', size: 1, isDir: false, modAt: 2 };
  it.each([
    [[entry], { entries: [entry], partial: false }],
    [{ entries: [entry], partial: true }, { entries: [entry], partial: true }],
    [{ entries: [entry] }, { entries: [entry], partial: false }],
    [{ partial: true }, { entries: [], partial: true }],
    [null, { entries: [], partial: false }],
  ])('%j reads as %j', (result, listing) => {
    expect(readRemoteListing(result)).toEqual(listing);
  });
});
