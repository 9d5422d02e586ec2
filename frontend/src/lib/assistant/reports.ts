import type { ExecuteAICommandResponse } from '../../bridge';

const kFence = '```';

/** The line the conversation shows when the user lets a command run here. */
export function runningCommandLine(command: string): string {
  return `Выполняю команду: \`${command}\``;
}

export const kDeniedText = 'Выполнение команды отклонено пользователем.';

/** What goes back to the assistant after a command ran on this machine. */
export function commandReport(command: string, r: ExecuteAICommandResponse): string {
  if (r.error) return `Ошибка выполнения команды \`${command}\`:\n${r.error}`;
  const code = r.exit_code !== 0 ? ` (exit code ${r.exit_code})` : '';
  const output = r.output === '' ? '(нет вывода)' : r.output;
  return `Результат команды \`${command}\`${code}:\n${kFence}\n${output}\n${kFence}`;
}

/** The report when the command could not be handed to the program at all. */
export function commandCallFailedReport(error: string): string {
  return `Не удалось выполнить команду: ${error}`;
}

/** What goes back to the assistant after the agent ran a command of the panel. */
export function remoteResultText(result: string, error: string): string {
  return error !== '' ? `Command failed: ${error}\n${result}` : `Command output:\n${result}`;
}
