import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { appBridge, isWindowMode, type Contact, type Group } from '../../bridge';
import { Button } from '../../components/Button';
import { StatusFooter } from '../../components/StatusFooter';
import { BackIcon } from '../../components/icons';
import { useStore, useT } from '../../state/hooks';
import { appStore } from '../../state/instances';
import { ImportExportIcon, PlusIcon, SearchIcon } from './bookIcons';
import { BookData } from './bookData';
import { bookTitle, presenceIds } from './bookRules';
import { connectToContact } from './connectContact';
import { ContactDialog } from './ContactDialog';
import { ContactsList } from './ContactsList';
import { ExportEncryptedDialog, ExportJsonPathDialog } from './ExportDialogs';
import { ExportFlow } from './exportFlow';
import { GroupDialog } from './GroupDialog';
import { GroupsColumn } from './GroupsColumn';
import { ImportDialog } from './ImportDialog';
import { ImportFlow } from './importFlow';
import { OnlinePoller } from './onlinePoller';
import { PopupMenu, kPopupAttr, useCloseOnOutsidePress, type MenuItem } from './PopupMenu';
import './book.css';

type ContextTarget = { group: Group } | { contact: Contact };

/** What the page keeps for its life: the lists, the online map and the two file flows. */
function usePageParts(setNotice: (text: string) => void) {
  const t = useT();
  // The notice is worded in the language in force when an export ends, not when the page opened.
  const tNow = useRef(t);
  tNow.current = t;
  const [parts] = useState(() => {
    const nativeDialogs = isWindowMode();
    const data = new BookData(appBridge);
    const saved = (path: string) => setNotice(tNow.current('book.export_success', { path }));
    return {
      nativeDialogs,
      data,
      poller: new OnlinePoller(appBridge),
      importFlow: new ImportFlow(appBridge, nativeDialogs, () => void data.reload()),
      exportFlow: new ExportFlow(appBridge, nativeDialogs, saved, (text) => window.alert(text)),
    };
  });
  return parts;
}

export function BookPage({ onBack }: { onBack(): void }) {
  const t = useT();
  const [notice, setNotice] = useState('');
  const { nativeDialogs, data, poller, importFlow, exportFlow } = usePageParts(setNotice);
  const { groups, contacts, selectedGroupId, search } = useStore(data);
  const { online } = useStore(poller);

  const [groupDialog, setGroupDialog] = useState<{ editing: Group | null } | null>(null);
  const [contactDialog, setContactDialog] = useState<{ editing: Contact | null } | null>(null);
  const [context, setContext] = useState<{ x: number; y: number; target: ContextTarget } | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);

  useEffect(() => {
    void data.reload();
  }, [data]);
  const idsKey = presenceIds(contacts).join(',');
  useEffect(() => {
    poller.watch(idsKey === '' ? [] : idsKey.split(','));
  }, [poller, idsKey]);
  useEffect(() => () => poller.stop(), [poller]);

  const closeMenus = useCallback(() => {
    setContext(null);
    setMenuOpen(false);
  }, []);
  useCloseOnOutsidePress(context !== null || menuOpen, closeMenus);

  const connect = (c: Contact) => void connectToContact(appBridge, appStore, c, onBack);
  const openContextMenu = (target: ContextTarget, e: MouseEvent) => {
    setMenuOpen(false);
    setContext({ x: e.clientX, y: e.clientY, target });
  };

  const contextItems = (target: ContextTarget): MenuItem[] => {
    const edit = { label: t('common.edit'), testId: 'book-context-edit' };
    const del = { label: t('common.delete'), testId: 'book-context-delete', danger: true };
    if ('group' in target) {
      const g = target.group;
      return [
        { ...edit, onChoose: () => setGroupDialog({ editing: g }) },
        { ...del, onChoose: () => void data.deleteGroup(g) },
      ];
    }
    const c = target.contact;
    return [
      { label: t('common.connect'), testId: 'book-context-connect', onChoose: () => connect(c) },
      { ...edit, onChoose: () => setContactDialog({ editing: c }) },
      { ...del, onChoose: () => void data.deleteContact(c) },
    ];
  };

  const fileItems: Array<MenuItem | 'separator'> = [
    { label: t('book.export_json'), testId: 'book-export-json', onChoose: () => void exportFlow.exportJson() },
    { label: t('book.export_encrypted'), testId: 'book-export-encrypted', onChoose: () => exportFlow.openEncrypted() },
    'separator',
    { label: t('book.import_json'), testId: 'book-import-json', onChoose: () => void importFlow.begin(false) },
    {
      label: t('book.import_encrypted'),
      testId: 'book-import-encrypted',
      onChoose: () => void importFlow.begin(true),
    },
  ];

  return (
    <div className="page book-page" data-testid="book-page">
      <header className="page-header book-header">
        <button className="icon-plain" onClick={onBack} aria-label="Back" data-testid="page-back">
          <BackIcon />
        </button>
        <h1 data-testid="book-title">{bookTitle(t('book.title'), contacts.length)}</h1>
        <label className="book-search">
          <SearchIcon />
          <input
            className="input"
            placeholder={t('book.search')}
            value={search}
            onChange={(e) => void data.setSearch(e.target.value)}
            data-testid="book-search"
          />
        </label>
        <div className="book-menu-anchor" {...kPopupAttr}>
          <Button
            variant="ghost"
            size="icon"
            title={t('book.import_export')}
            onClick={() => {
              setContext(null);
              setMenuOpen((open) => !open);
            }}
            data-testid="book-menu"
          >
            <ImportExportIcon />
          </Button>
          {menuOpen && (
            <PopupMenu
              items={fileItems}
              className="book-menu-below"
              testId="book-file-menu"
              onClose={() => setMenuOpen(false)}
            />
          )}
        </div>
        <Button size="sm" onClick={() => setContactDialog({ editing: null })} data-testid="book-add-contact">
          <PlusIcon />
          {t('book.add_contact')}
        </Button>
      </header>

      <div className="book-body">
        <GroupsColumn
          groups={groups}
          selectedGroupId={selectedGroupId}
          onSelect={(id) => void data.select(id)}
          onAdd={() => setGroupDialog({ editing: null })}
          onEdit={(g) => setGroupDialog({ editing: g })}
          onContextMenu={(g, e) => openContextMenu({ group: g }, e)}
        />
        <main className="book-main">
          <ContactsList
            contacts={contacts}
            online={online}
            onAdd={() => setContactDialog({ editing: null })}
            onConnect={connect}
            onEdit={(c) => setContactDialog({ editing: c })}
            onDelete={(c) => void data.deleteContact(c)}
            onContextMenu={(c, e) => openContextMenu({ contact: c }, e)}
          />
        </main>
      </div>

      {notice && (
        <button className="book-notice" onClick={() => setNotice('')} data-testid="book-notice">
          {notice}
        </button>
      )}
      <StatusFooter />

      {context && (
        <PopupMenu
          items={contextItems(context.target)}
          at={{ x: context.x, y: context.y }}
          testId="book-context-menu"
          onClose={() => setContext(null)}
        />
      )}
      {groupDialog && (
        <GroupDialog
          editing={groupDialog.editing}
          onSave={(name, colour) => data.saveGroup(groupDialog.editing, name, colour)}
          onClose={() => setGroupDialog(null)}
        />
      )}
      {contactDialog && (
        <ContactDialog
          editing={contactDialog.editing}
          groups={groups}
          initialGroupId={selectedGroupId ?? ''}
          onSave={(fields) => data.saveContact(contactDialog.editing, fields)}
          onClose={() => setContactDialog(null)}
        />
      )}
      <ExportEncryptedDialog flow={exportFlow} nativeDialogs={nativeDialogs} />
      <ExportJsonPathDialog flow={exportFlow} />
      <ImportDialog flow={importFlow} />
    </div>
  );
}
