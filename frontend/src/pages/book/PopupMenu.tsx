import { useEffect } from 'react';

export interface MenuItem {
  label: string;
  testId: string;
  danger?: boolean;
  onChoose(): void;
}

/** Marks the menus and their buttons: a press inside one of them does not close the menus. */
export const kPopupAttr = { 'data-book-popup': '' };

/** Closes the page's menus on any mouse press outside them, while one is open. */
export function useCloseOnOutsidePress(anyOpen: boolean, closeAll: () => void) {
  useEffect(() => {
    if (!anyOpen) return;
    const onPress = (e: MouseEvent) => {
      if (e.target instanceof Element && e.target.closest('[data-book-popup]')) return;
      closeAll();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [anyOpen, closeAll]);
}

/**
 * A list of actions; choosing one closes the menu first. Placed at the mouse (`at`) for the
 * context menu, or below its button by the caller's CSS.
 */
export function PopupMenu({
  items,
  at,
  className,
  testId,
  onClose,
}: {
  items: Array<MenuItem | 'separator'>;
  at?: { x: number; y: number };
  className?: string;
  testId: string;
  onClose(): void;
}) {
  return (
    <div
      className={`book-menu ${className ?? ''}`}
      style={at ? { position: 'fixed', left: at.x, top: at.y } : undefined}
      role="menu"
      data-testid={testId}
      {...kPopupAttr}
    >
      {items.map((item, i) =>
        item === 'separator' ? (
          <div key={`sep-${i}`} className="book-menu-sep" />
        ) : (
          <button
            key={item.testId}
            role="menuitem"
            className={`book-menu-item${item.danger ? ' book-danger' : ''}`}
            data-testid={item.testId}
            onClick={() => {
              onClose();
              item.onChoose();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
