import type { Bridge, Contact, Group } from '../../bridge';
import { Store } from '../../state/store';
import { deviceDigitsToSave } from './bookRules';

export interface BookLists {
  groups: Group[];
  contacts: Contact[];
  /** null shows all contacts. */
  selectedGroupId: string | null;
  search: string;
}

/** What the contact form hands over when saved, as typed. */
export interface ContactFields {
  deviceIdText: string;
  label: string;
  notes: string;
  /** "" for no group. */
  groupId: string;
}

/**
 * The page's lists and the edits that change them. Every change of selection or search, and every
 * successful edit, loads both lists again; a failed load keeps what is shown.
 */
export class BookData extends Store<BookLists> {
  // Only the newest load may show its answer: typing in the search field starts one per key.
  private generation = 0;

  constructor(private readonly bridge: Bridge) {
    super({ groups: [], contacts: [], selectedGroupId: null, search: '' });
  }

  async reload(): Promise<void> {
    const mine = ++this.generation;
    const { search, selectedGroupId } = this.get();
    try {
      const [groups, contacts] = await Promise.all([
        this.bridge.call('ListGroups'),
        search !== ''
          ? this.bridge.call('SearchContacts', search)
          : this.bridge.call('ListContacts', selectedGroupId ?? ''),
      ]);
      if (mine !== this.generation) return;
      this.set({ groups: groups ?? [], contacts: contacts ?? [] });
    } catch {
      // The page keeps its previous lists.
    }
  }

  select(groupId: string | null): Promise<void> {
    this.set({ selectedGroupId: groupId });
    return this.reload();
  }

  setSearch(search: string): Promise<void> {
    this.set({ search });
    return this.reload();
  }

  /** Adds or renames a group; false when the backend refused (the dialog then stays open). */
  async saveGroup(editing: Group | null, name: string, colour: string): Promise<boolean> {
    const trimmed = name.trim();
    if (trimmed === '') return false;
    try {
      if (editing) await this.bridge.call('UpdateGroup', editing.id, trimmed, colour);
      else await this.bridge.call('AddGroup', trimmed, colour);
    } catch {
      return false;
    }
    await this.reload();
    return true;
  }

  async deleteGroup(group: Group): Promise<void> {
    try {
      await this.bridge.call('DeleteGroup', group.id);
    } catch {
      return;
    }
    if (this.get().selectedGroupId === group.id) this.set({ selectedGroupId: null });
    await this.reload();
  }

  /**
   * Adds or changes a contact; false when nothing was saved: an ID of fewer than nine digits, or a
   * refusal of the backend. The form has no password field, so the password sent is always "".
   */
  async saveContact(editing: Contact | null, f: ContactFields): Promise<boolean> {
    const digits = deviceDigitsToSave(f.deviceIdText);
    if (digits === null) return false;
    const label = f.label.trim();
    const notes = f.notes.trim();
    try {
      if (editing) await this.bridge.call('UpdateContact', editing.id, digits, label, '', f.groupId, notes);
      else await this.bridge.call('AddContact', digits, label, '', f.groupId, notes);
    } catch {
      return false;
    }
    await this.reload();
    return true;
  }

  async deleteContact(contact: Contact): Promise<void> {
    try {
      await this.bridge.call('DeleteContact', contact.id);
    } catch {
      return;
    }
    await this.reload();
  }
}
