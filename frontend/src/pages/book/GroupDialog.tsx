import { useState } from 'react';
import type { Group } from '../../bridge';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { useLang, useT } from '../../state/hooks';
import { kDefaultGroupColour, kGroupColours } from './bookRules';

interface Props {
  /** The group being edited, or null for a new one. */
  editing: Group | null;
  onSave(name: string, colour: string): Promise<boolean>;
  onClose(): void;
}

export function GroupDialog({ editing, onSave, onClose }: Props) {
  const t = useT();
  const lang = useLang();
  const [name, setName] = useState(editing?.name ?? '');
  const [colour, setColour] = useState(editing?.color ?? kDefaultGroupColour);
  const blank = name.trim() === '';
  const title = editing ? `${t('common.edit')} ${lang('Group', 'группу')}` : lang('New Group', 'Новая группа');

  // A refusal leaves the dialog open, without a message.
  const save = async () => {
    if (blank) return;
    if (await onSave(name, colour)) onClose();
  };

  return (
    <Modal onBackdrop={onClose} testId="book-group-form" className="book-dialog">
      <h2>{title}</h2>
      <label className="book-field">
        <span>{t('book.group_name')}</span>
        <input
          className="input"
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void save();
          }}
          data-testid="book-group-form-name"
        />
      </label>
      <div className="book-field">
        <span>{lang('Color', 'Цвет')}</span>
        <div className="book-swatches">
          {kGroupColours.map((c) => (
            <button
              key={c}
              className={`book-swatch${c === colour ? ' book-swatch-chosen' : ''}`}
              style={{ background: c }}
              aria-label={c}
              aria-pressed={c === colour}
              onClick={() => setColour(c)}
              data-testid={`book-group-form-colour-${c.slice(1)}`}
            />
          ))}
        </div>
      </div>
      <div className="modal-actions">
        <Button variant="ghost" onClick={onClose} data-testid="book-group-form-cancel">
          {t('common.cancel')}
        </Button>
        <Button disabled={blank} onClick={() => void save()} data-testid="book-group-form-save">
          {editing ? t('common.save') : lang('Create', 'Создать')}
        </Button>
      </div>
    </Modal>
  );
}
