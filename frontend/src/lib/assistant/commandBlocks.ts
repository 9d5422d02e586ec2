import type { ProposedCommand } from './conversation';

// A fence opened by three backticks and "json", closed by the next three backticks.
const kJsonFence = /```json\s*([\s\S]*?)```/g;

function present(v: unknown): boolean {
  return v === true || (typeof v === 'string' && v !== '');
}

function asText(v: unknown, fallback: string): string {
  if (v === undefined || v === null) return fallback;
  return typeof v === 'string' ? v : String(v);
}

function commandOf(block: string): ProposedCommand | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(block.trim());
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const o = parsed as Record<string, unknown>;
  if (!present(o.request_command) && !present(o.command_to_run)) return null;
  return {
    command: asText(o.command_to_run, ''),
    shell: asText(o.command_shell, 'powershell'),
    reason: asText(o.command_reason, ''),
  };
}

/**
 * Takes the command requests the assistant wrote into its text as fenced JSON blocks out of it.
 * Blocks that are not such a request (other JSON, text that does not parse) stay where they are.
 */
export function extractCommandBlocks(content: string): { text: string; commands: ProposedCommand[] } {
  const commands: ProposedCommand[] = [];
  const text = content.replace(kJsonFence, (whole, inner: string) => {
    const cmd = commandOf(inner);
    if (!cmd) return whole;
    commands.push(cmd);
    return '';
  });
  return { text: text.trim(), commands };
}
