import { describe, expect, it } from 'vitest';
import type { Contact, Group } from '../../bridge';
import { fakeBridge } from '../../state/testing';
import { BookData } from './bookData';

const group = (id: string, name = id): Group => ({ id, name, color: '#6366f1', sortOrder: 0, updatedAt: 0 });
const contact = (id: string, groupId: string | null = null): Contact => ({
  id,
  deviceId: '123456789',
  label: id,
  passwordEnc: '',
  groupId,
  notes: '',
  lastConnected: null,
  updatedAt: 0,
});

function book() {
  const byGroup: Record<string, Contact[]> = { '': [contact('a', 'g1'), contact('b')], g1: [contact('a', 'g1')] };
  const fake = fakeBridge({
    ListGroups: () => [group('g1')],
    ListContacts: (g) => byGroup[g] ?? [],
    SearchContacts: (q) => [contact(`found ${q}`)],
    AddContact: () => contact('new'),
    UpdateContact: () => null,
    DeleteGroup: () => null,
  });
  return { ...fake, data: new BookData(fake.bridge) };
}

const names = (d: BookData) => d.get().contacts.map((c) => c.id);

describe('the book page lists', () => {
  it('shows the selected group, and search results whatever group is selected', async () => {
    const { data } = book();
    await data.reload();
    expect(names(data)).toEqual(['a', 'b']);
    await data.select('g1');
    expect(names(data)).toEqual(['a']);
    await data.setSearch('home');
    expect(names(data)).toEqual(['found home']);
    await data.setSearch('');
    expect(names(data)).toEqual(['a']);
  });

  it('keeps the previous lists when a load fails, and counts a missing list as empty', async () => {
    const groups: Array<Group[] | null> = [null, [group('g1')]];
    const { bridge } = fakeBridge({
      ListGroups: () => {
        const next = groups.shift();
        if (next === undefined) throw new Error('database is locked');
        return next as Group[];
      },
      ListContacts: () => [contact('a')],
    });
    const data = new BookData(bridge);
    await data.reload();
    expect(data.get().groups).toEqual([]);
    await data.reload();
    expect(data.get().groups).toEqual([group('g1')]);
    await data.reload();
    expect(data.get().groups).toEqual([group('g1')]);
    expect(names(data)).toEqual(['a']);
  });

  it('shows only the newest answer when loads overlap', async () => {
    const answers = new Map<string, (c: Contact[]) => void>();
    const { bridge } = fakeBridge({
      ListGroups: () => [],
      SearchContacts: (q) => new Promise<Contact[]>((resolve) => answers.set(q, resolve)),
    });
    const data = new BookData(bridge);
    const first = data.setSearch('h');
    const second = data.setSearch('ho');
    await Promise.resolve();
    answers.get('ho')!([contact('newer')]);
    await second;
    answers.get('h')!([contact('older')]);
    await first;
    expect(names(data)).toEqual(['newer']);
  });

  it('returns to all contacts when the selected group is deleted', async () => {
    const { data, calls } = book();
    await data.select('g1');
    await data.deleteGroup(group('g1'));
    expect(data.get().selectedGroupId).toBeNull();
    expect(calls.filter((c) => c.name === 'ListContacts').at(-1)!.args).toEqual(['']);
  });

  it('saves a contact as its digits with trimmed texts and no password, and refuses eight digits', async () => {
    const { data, calls } = book();
    const fields = { deviceIdText: '123 456 789', label: '  Home PC ', notes: ' spare ', groupId: 'g1' };
    expect(await data.saveContact(null, fields)).toBe(true);
    expect(await data.saveContact(contact('a'), fields)).toBe(true);
    expect(await data.saveContact(null, { ...fields, deviceIdText: '1234 5678' })).toBe(false);
    const saves = calls.filter((c) => c.name === 'AddContact' || c.name === 'UpdateContact');
    expect(saves).toEqual([
      { name: 'AddContact', args: ['123456789', 'Home PC', '', 'g1', 'spare'] },
      { name: 'UpdateContact', args: ['a', '123456789', 'Home PC', '', 'g1', 'spare'] },
    ]);
  });

  it('keeps the group dialog open when the backend refuses or the name is blank', async () => {
    const { bridge, calls } = fakeBridge({
      AddGroup: () => {
        throw new Error('group name already exists');
      },
    });
    const data = new BookData(bridge);
    expect(await data.saveGroup(null, '   ', '#6366f1')).toBe(false);
    expect(await data.saveGroup(null, ' Work ', '#6366f1')).toBe(false);
    expect(calls).toEqual([{ name: 'AddGroup', args: ['Work', '#6366f1'] }]);
  });
});
