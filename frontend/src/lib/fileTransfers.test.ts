import { describe, expect, it } from 'vitest';
import type { FileEvent } from '../types';
import {
  acceptDestination,
  activeTransfers,
  fileEventLine,
  localParent,
  remoteChild,
  remoteParent,
  transferPercent,
} from './fileTransfers';

describe('active transfers', () => {
  it('shows the latest progress of each transfer until it ends', () => {
    const events: FileEvent[] = [
      { kind: 'accepted', transferID: 'a', name: 'a.bin', size: 100 },
      { kind: 'progress', transferID: 'a', size: 100, bytes: 40 },
      { kind: 'accepted', transferID: 'b', name: 'b.bin', size: 10 },
      { kind: 'progress', transferID: 'b', size: 10, bytes: 10 },
      { kind: 'done', transferID: 'b' },
      { kind: 'accepted', transferID: 'c', name: 'c.bin', size: 10 },
      { kind: 'canceled', transferID: 'c' },
      { kind: 'progress', transferID: 'd', size: 10, bytes: 1 },
      { kind: 'error', transferID: 'd', error: 'sha256 mismatch' },
    ];
    const active = activeTransfers(events);
    expect(active).toHaveLength(1);
    expect(active[0]).toMatchObject({ transferID: 'a', name: 'a.bin', bytes: 40 });
  });

  it('computes whole percentages, 0 while unknown', () => {
    expect(transferPercent({ kind: 'progress', transferID: 'x', size: 3, bytes: 1 })).toBe(33);
    expect(transferPercent({ kind: 'progress', transferID: 'x', size: 0, bytes: 1 })).toBe(0);
    expect(transferPercent({ kind: 'accepted', transferID: 'x', size: 10 })).toBe(0);
  });
});

describe('event lines', () => {
  it.each<[FileEvent, string]>([
    [{ kind: 'done', transferID: 't', name: 'a.txt' }, 'Transfer complete: a.txt'],
    [{ kind: 'done', transferID: 't' }, 'Transfer complete'],
    [{ kind: 'error', transferID: 't', error: 'receiver: sha256 mismatch' }, 'Error: receiver: sha256 mismatch'],
    [{ kind: 'incoming', transferID: 't', name: 'big.iso', size: 2048 }, 'Incoming: big.iso (2K)'],
    [{ kind: 'incoming', transferID: 't', name: 'empty' }, 'Incoming: empty (?)'],
    [{ kind: 'canceled', transferID: 't' }, 'Transfer canceled'],
    [{ kind: 'progress', transferID: 't' }, ''],
  ])('%j reads %j', (ev, line) => {
    expect(fileEventLine(ev)).toBe(line);
  });
});

describe('folder paths', () => {
  it('goes up a local folder with either separator', () => {
    expect(localParent('/home/u/docs')).toBe('/home/u');
    expect(localParent('C:\\Users\\u')).toBe('C:/Users');
    expect(localParent('/home')).toBe('/');
    expect(localParent('docs')).toBe('/');
  });

  it('walks remote folders from the empty top', () => {
    expect(remoteChild('', 'C:')).toBe('C:');
    expect(remoteChild('C:/Users', 'u')).toBe('C:/Users/u');
    expect(remoteParent('C:/Users/u')).toBe('C:/Users');
    expect(remoteParent('C:')).toBe('');
  });

  it('names the destination of an offer, with a default name', () => {
    expect(acceptDestination('/home/u', 'a.txt')).toBe('/home/u/a.txt');
    expect(acceptDestination('/home/u', undefined)).toBe('/home/u/received_file');
  });
});
