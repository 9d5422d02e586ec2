import { useState, type MouseEvent } from 'react';
import type { Group } from '../../bridge';
import { useLang, useT } from '../../state/hooks';
import { ChevronIcon, PencilIcon, PlusIcon } from './bookIcons';

interface Props {
  groups: Group[];
  selectedGroupId: string | null;
  onSelect(id: string | null): void;
  onAdd(): void;
  onEdit(g: Group): void;
  onContextMenu(g: Group, e: MouseEvent): void;
}

export function GroupsColumn({ groups, selectedGroupId, onSelect, onAdd, onEdit, onContextMenu }: Props) {
  const t = useT();
  const lang = useLang();
  // Drawn open or closed only; nothing else depends on it.
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggle = (id: string) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <aside className="book-groups">
      <div className="book-groups-head">
        <span>{lang('Groups', 'Группы')}</span>
        <button className="icon-plain" title={t('book.add_group')} onClick={onAdd} data-testid="book-add-group">
          <PlusIcon />
        </button>
      </div>
      <button
        className={`book-group${selectedGroupId === null ? ' book-group-selected' : ''}`}
        onClick={() => onSelect(null)}
        data-testid="book-group-all"
      >
        <span className="book-group-name">{t('book.all_contacts')}</span>
      </button>
      {groups.map((g) => (
        <div
          key={g.id}
          role="button"
          tabIndex={0}
          className={`book-group${selectedGroupId === g.id ? ' book-group-selected' : ''}`}
          onClick={() => {
            toggle(g.id);
            onSelect(g.id);
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            onContextMenu(g, e);
          }}
          data-testid={`book-group-${g.name}`}
          data-group-id={g.id}
          data-colour={g.color}
        >
          <ChevronIcon open={expanded.has(g.id)} />
          <span className="book-group-dot" style={{ background: g.color }} />
          <span className="book-group-name">{g.name}</span>
          <button
            className="icon-plain book-group-edit"
            title={t('common.edit')}
            onClick={(e) => {
              e.stopPropagation();
              onEdit(g);
            }}
            data-testid={`book-group-edit-${g.name}`}
          >
            <PencilIcon />
          </button>
        </div>
      ))}
    </aside>
  );
}
