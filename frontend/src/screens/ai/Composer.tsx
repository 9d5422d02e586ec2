import type { KeyboardEvent, ReactNode } from 'react';
import { svg } from '../../components/icons';
import { jpegSource } from './MessageList';

interface Props {
  value: string;
  onChange(text: string): void;
  onSend(): void;
  /** While busy or before the session exists. */
  disabled: boolean;
  placeholder: string;
  sendLabel: string;
  /** The screenshot buttons beside the text. */
  children?: ReactNode;
}

/** The two-line input of an assistant surface: Enter sends, Shift+Enter starts a new line. */
export function Composer({ value, onChange, onSend, disabled, placeholder, sendLabel, children }: Props) {
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      onSend();
    }
  };
  return (
    <div className="ai-composer">
      {children}
      <textarea
        className="ai-input"
        data-testid="ai-input"
        rows={2}
        value={value}
        disabled={disabled}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <button
        type="button"
        className="ai-send"
        data-testid="ai-send"
        disabled={disabled || value.trim() === ''}
        onClick={onSend}
        title={sendLabel}
        aria-label={sendLabel}
      >
        <SendIcon />
      </button>
    </div>
  );
}

/** The screenshot waiting to go with the next message. */
export function WaitingShot({
  base64,
  caption,
  cancel,
  onCancel,
}: {
  base64: string;
  caption: string;
  cancel: ReactNode;
  onCancel(): void;
}) {
  return (
    <div className="ai-waiting-shot" data-testid="ai-waiting-shot">
      <img src={jpegSource(base64)} alt="" />
      <span className="ai-waiting-caption">{caption}</span>
      <button type="button" className="ai-waiting-cancel" onClick={onCancel}>
        {cancel}
      </button>
    </div>
  );
}

export const CameraIcon = ({ size = 16 }: { size?: number }) =>
  svg(
    <>
      <path d="M23 19a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4l2-3h6l2 3h4a2 2 0 0 1 2 2z" />
      <circle cx="12" cy="13" r="4" />
    </>,
    { size },
  );

const SendIcon = () =>
  svg(
    <>
      <line x1="22" y1="2" x2="11" y2="13" />
      <polygon points="22 2 15 22 11 13 2 9 22 2" />
    </>,
    { size: 16 },
  );
