/** One remote command as the person at the agent sees it. */
export interface CommandLine {
  execID: string;
  shell: string;
  command: string;
  refused: boolean;
}

/** Lines kept on screen: enough to see what ran recently without the list growing for ever. */
export const kMaxCommandLines = 50;

/** Adds the command a "session:command" event reports, newest last; malformed payloads change nothing. */
export function appendCommandLine(lines: readonly CommandLine[], payload: any): readonly CommandLine[] {
  if (!payload || typeof payload.command !== 'string') return lines;
  const line: CommandLine = {
    execID: String(payload.execID ?? ''),
    shell: String(payload.shell ?? ''),
    command: payload.command,
    refused: payload.refused === true,
  };
  const next = [...lines, line];
  return next.length > kMaxCommandLines ? next.slice(next.length - kMaxCommandLines) : next;
}
