import type { DotColour } from '../state/serverStatus';

export function StatusDot({ colour, testId, connected }: { colour: DotColour; testId?: string; connected?: boolean }) {
  return (
    <span
      className={`status-dot dot-${colour}`}
      data-testid={testId}
      data-connected={connected === undefined ? undefined : String(connected)}
    />
  );
}
