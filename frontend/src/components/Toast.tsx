import { useCallback, useEffect, useRef, useState } from 'react';

const kToastMs = 2000;

/** A short message near the bottom of the window; gone after two seconds. */
export function Toast({ message, visible }: { message: string; visible: boolean }) {
  return (
    <div className={`toast${visible ? ' toast-visible' : ''}`} role="status" aria-live="polite">
      {message}
    </div>
  );
}

/** State for one toast: `show(text)` displays it and hides it again after two seconds. */
export function useToast(): { message: string; visible: boolean; show(text: string): void } {
  const [message, setMessage] = useState('');
  const [visible, setVisible] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((text: string) => {
    setMessage(text);
    setVisible(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setVisible(false), kToastMs);
  }, []);
  return { message, visible, show };
}
