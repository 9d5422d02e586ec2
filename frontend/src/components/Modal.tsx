import type { ReactNode } from 'react';

interface Props {
  children: ReactNode;
  /** Called for a click on the backdrop; without it the backdrop does nothing. */
  onBackdrop?: () => void;
  blur?: boolean;
  className?: string;
  testId?: string;
}

/** A centred panel over a darkened backdrop. */
export function Modal({ children, onBackdrop, blur, className, testId }: Props) {
  return (
    <div
      className={`modal-backdrop${blur ? ' modal-blur' : ''}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
    >
      <div className={`modal-panel ${className ?? ''}`} data-testid={testId} role="dialog">
        {children}
      </div>
    </div>
  );
}
