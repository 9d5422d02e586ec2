import { useState } from 'react';
import type { Contact, Group } from '../../bridge';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { formatDeviceID } from '../../lib/deviceId';
import { useLang, useT } from '../../state/hooks';
import type { ContactFields } from './bookData';

interface Props {
  editing: Contact | null;
  groups: Group[];
  /** Where a new contact starts: the selected group, or "" for none. */
  initialGroupId: string;
  onSave(fields: ContactFields): Promise<boolean>;
  onClose(): void;
}

export function ContactDialog({ editing, groups, initialGroupId, onSave, onClose }: Props) {
  const t = useT();
  const lang = useLang();
  const [fields, setFields] = useState<ContactFields>(() => ({
    deviceIdText: editing ? formatDeviceID(editing.deviceId) || editing.deviceId : '',
    label: editing?.label ?? '',
    notes: editing?.notes ?? '',
    groupId: editing ? (editing.groupId ?? '') : initialGroupId,
  }));
  const title = editing ? lang('Edit Contact', 'Изменить контакт') : lang('New Contact', 'Новый контакт');
  const change = (patch: Partial<ContactFields>) => setFields((f) => ({ ...f, ...patch }));

  // Fewer than nine digits, or a refusal: the dialog stays as it is.
  const save = async () => {
    if (fields.deviceIdText.trim() === '') return;
    if (await onSave(fields)) onClose();
  };

  return (
    <Modal onBackdrop={onClose} testId="book-contact-form" className="book-dialog">
      <h2>{title}</h2>
      <label className="book-field">
        <span>{t('book.device_id')} *</span>
        <input
          className="input mono"
          autoFocus
          placeholder="123-456-789"
          value={fields.deviceIdText}
          onChange={(e) => change({ deviceIdText: e.target.value })}
          data-testid="book-contact-form-device-id"
        />
      </label>
      <label className="book-field">
        <span>{t('book.label')}</span>
        <input
          className="input"
          placeholder={lang('My home PC', 'Мой домашний ПК')}
          value={fields.label}
          onChange={(e) => change({ label: e.target.value })}
          data-testid="book-contact-form-label"
        />
      </label>
      <label className="book-field">
        <span>{lang('Group', 'Группа')}</span>
        <select
          className="input"
          value={fields.groupId}
          onChange={(e) => change({ groupId: e.target.value })}
          data-testid="book-contact-form-group"
        >
          <option value="">{lang('No group', 'Без группы')}</option>
          {groups.map((g) => (
            <option key={g.id} value={g.id}>
              {g.name}
            </option>
          ))}
        </select>
      </label>
      <label className="book-field">
        <span>{t('book.notes')}</span>
        <textarea
          className="input book-notes"
          placeholder={lang('Optional notes', 'Необязательные заметки')}
          value={fields.notes}
          onChange={(e) => change({ notes: e.target.value })}
          data-testid="book-contact-form-notes"
        />
      </label>
      <div className="modal-actions">
        <Button variant="ghost" onClick={onClose} data-testid="book-contact-form-cancel">
          {t('common.cancel')}
        </Button>
        <Button
          disabled={fields.deviceIdText.trim() === ''}
          onClick={() => void save()}
          data-testid="book-contact-form-save"
        >
          {editing ? t('common.save') : lang('Add', 'Добавить')}
        </Button>
      </div>
    </Modal>
  );
}
