import type { MouseEvent } from 'react';
import type { Contact } from '../../bridge';
import { Button } from '../../components/Button';
import { MonitorIcon } from '../../components/icons';
import { formatDeviceID } from '../../lib/deviceId';
import { useLang, useT } from '../../state/hooks';
import { PencilIcon, TrashIcon, UsersIcon } from './bookIcons';
import { contactTitle, isOnline } from './bookRules';

interface Props {
  contacts: Contact[];
  online: Record<string, boolean>;
  onAdd(): void;
  onConnect(c: Contact): void;
  onEdit(c: Contact): void;
  onDelete(c: Contact): void;
  onContextMenu(c: Contact, e: MouseEvent): void;
}

export function ContactsList({ contacts, online, onAdd, onConnect, onEdit, onDelete, onContextMenu }: Props) {
  const t = useT();
  const lang = useLang();
  if (contacts.length === 0) {
    return (
      <div className="book-empty" data-testid="book-empty">
        <UsersIcon />
        <p>{t('book.no_contacts')}</p>
        <Button variant="outline" size="sm" onClick={onAdd} data-testid="book-empty-add">
          {t('book.add_contact')}
        </Button>
      </div>
    );
  }
  return (
    <ul className="book-contacts" data-testid="book-contacts">
      {contacts.map((c) => {
        const on = isOnline(online, c.deviceId);
        return (
          <li
            key={c.id}
            className="book-contact"
            data-testid={`book-contact-${c.deviceId}`}
            data-contact-id={c.id}
            onDoubleClick={() => onConnect(c)}
            onContextMenu={(e) => {
              e.preventDefault();
              onContextMenu(c, e);
            }}
          >
            <span className="book-contact-icon">
              <MonitorIcon />
              <span
                className={`book-online-dot${on ? ' book-online' : ''}`}
                title={on ? t('common.online') : lang('Offline', 'Не в сети')}
                data-testid={`book-online-${c.deviceId}`}
                data-online={String(on)}
              />
            </span>
            <span className="book-contact-text">
              <strong className="book-contact-label">{contactTitle(c)}</strong>
              <span className="mono book-contact-id">{formatDeviceID(c.deviceId) || c.deviceId}</span>
              {c.notes && <span className="book-contact-notes">{c.notes}</span>}
            </span>
            <span className="book-contact-actions">
              <Button size="sm" onClick={() => onConnect(c)} data-testid={`book-connect-${c.deviceId}`}>
                {t('common.connect')}
              </Button>
              <button
                className="icon-plain"
                title={t('common.edit')}
                onClick={() => onEdit(c)}
                data-testid={`book-edit-${c.deviceId}`}
              >
                <PencilIcon />
              </button>
              <button
                className="icon-plain book-danger"
                title={t('common.delete')}
                onClick={() => onDelete(c)}
                data-testid={`book-delete-${c.deviceId}`}
              >
                <TrashIcon />
              </button>
            </span>
          </li>
        );
      })}
    </ul>
  );
}
