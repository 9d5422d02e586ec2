import { CameraIcon } from './Composer';

/** One button per display of this machine, beside the input. */
export function ScreenshotButtons({
  monitors,
  busy,
  onCapture,
}: {
  monitors: number;
  busy: boolean;
  onCapture(index: number): void;
}) {
  const several = monitors > 1;
  return (
    <div className="ai-shot-buttons">
      {Array.from({ length: monitors }, (_, i) => (
        <button
          key={i}
          type="button"
          className="ai-shot-btn"
          data-testid={`ai-screenshot-${i}`}
          title={several ? `Скриншот монитора ${i + 1}` : 'Сделать скриншот'}
          disabled={busy}
          onClick={() => onCapture(i)}
        >
          <CameraIcon />
          {several && <span className="ai-shot-num">{i + 1}</span>}
        </button>
      ))}
    </div>
  );
}
