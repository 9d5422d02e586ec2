import type { AIFinal } from '../../bridge';

/** A command the assistant wants run, as a proposal or a card shows it. */
export interface ProposedCommand {
  shell: string;
  command: string;
  reason: string;
}

export type MessageRole = 'user' | 'assistant' | 'system';

/** One entry of a conversation, in display order. */
export interface AssistantMessage {
  id: string;
  role: MessageRole;
  content: string;
  isStreaming: boolean;
  /** Base64 JPEG shown above a user message's text. */
  screenshot?: string;
  annotatedScreenshotURL?: string;
  annotations?: unknown;
  requestScreenshot?: boolean;
  screenshotPrompt?: string;
  requestCommand?: boolean;
  commandToRun?: string;
  commandShell?: string;
  commandReason?: string;
  /** Commands found in the answer's text, each shown as a card of its own. */
  extraCommands?: ProposedCommand[];
}

export const kGreetingID = 'sys-1';

export function userMessage(content: string, screenshot = '', now = Date.now()): AssistantMessage {
  const m: AssistantMessage = { id: `user-${now}`, role: 'user', content, isStreaming: false };
  if (screenshot !== '') m.screenshot = screenshot;
  return m;
}

export function systemMessage(id: string, content: string): AssistantMessage {
  return { id, role: 'system', content, isStreaming: false };
}

/** The empty answer a stream fills in. */
export function pendingAnswer(id: string): AssistantMessage {
  return { id, role: 'assistant', content: '', isStreaming: true };
}

/**
 * The final event as the screens use it. The backend always sends all ten members, but a payload
 * that lost some (an older program, a hand-written test) must not leave `undefined` in a message.
 */
export function normaliseFinal(p: Partial<AIFinal> | null | undefined): AIFinal {
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    messageID: s(p?.messageID),
    content: s(p?.content),
    annotatedScreenshotURL: s(p?.annotatedScreenshotURL),
    annotations: p?.annotations ?? null,
    requestScreenshot: p?.requestScreenshot === true,
    screenshotPrompt: s(p?.screenshotPrompt),
    requestCommand: p?.requestCommand === true,
    commandToRun: s(p?.commandToRun),
    commandShell: s(p?.commandShell),
    commandReason: s(p?.commandReason),
  };
}

/** The proposal a final answer carries, when it carries one. */
export function finalProposal(f: AIFinal): ProposedCommand | null {
  if (!f.requestCommand || f.commandToRun === '') return null;
  return { shell: f.commandShell, command: f.commandToRun, reason: f.commandReason };
}

function update(
  list: readonly AssistantMessage[],
  id: string,
  change: (m: AssistantMessage) => AssistantMessage,
): readonly AssistantMessage[] {
  // Events of other messages (the other surface's, a stream of a closed panel) change nothing.
  if (!list.some((m) => m.id === id)) return list;
  return list.map((m) => (m.id === id ? change(m) : m));
}

export function applyChunk(
  list: readonly AssistantMessage[],
  p: { messageID?: string; partialText?: string },
): readonly AssistantMessage[] {
  return update(list, String(p?.messageID ?? ''), (m) => ({
    ...m,
    content: typeof p.partialText === 'string' ? p.partialText : m.content,
    isStreaming: true,
  }));
}

/**
 * Completes a message with its final answer. `content` replaces the text as given, so a surface that
 * takes command blocks out of it passes the remaining text and the commands found.
 */
export function applyFinal(
  list: readonly AssistantMessage[],
  f: AIFinal,
  content: string = f.content,
  extraCommands?: ProposedCommand[],
): readonly AssistantMessage[] {
  return update(list, f.messageID, (m) => {
    const next: AssistantMessage = {
      ...m,
      content,
      isStreaming: false,
      annotatedScreenshotURL: f.annotatedScreenshotURL,
      annotations: f.annotations,
      requestScreenshot: f.requestScreenshot,
      screenshotPrompt: f.screenshotPrompt,
      requestCommand: f.requestCommand,
      commandToRun: f.commandToRun,
      commandShell: f.commandShell,
      commandReason: f.commandReason,
    };
    if (extraCommands) next.extraCommands = extraCommands;
    return next;
  });
}

/** Ends a message with the stream's error, worded by the surface. */
export function applyError(
  list: readonly AssistantMessage[],
  p: { messageID?: string; error?: string },
  format: (error: string) => string,
): readonly AssistantMessage[] {
  return update(list, String(p?.messageID ?? ''), (m) => ({
    ...m,
    content: format(String(p?.error ?? '')),
    isStreaming: false,
  }));
}

/** Whether the event belongs to a message of this conversation (busy follows only those). */
export function hasMessage(list: readonly AssistantMessage[], id: unknown): boolean {
  return typeof id === 'string' && list.some((m) => m.id === id);
}

/** One of the three stream events, as the bridge delivers it. */
export type StreamEvent =
  | { kind: 'chunk'; messageID: string; partialText: string }
  | { kind: 'final'; final: AIFinal }
  | { kind: 'error'; messageID: string; error: string };

export function streamEventID(ev: StreamEvent): string {
  return ev.kind === 'final' ? ev.final.messageID : ev.messageID;
}

/** How a surface words and shapes what a stream brings. */
export interface SurfaceRules {
  errorContent(error: string): string;
  /** Takes tool requests out of a final text; the stand-alone screen keeps the text as it is. */
  splitFinal?(content: string): { text: string; commands: ProposedCommand[] };
}

export function applyStreamEvent(
  list: readonly AssistantMessage[],
  ev: StreamEvent,
  rules: SurfaceRules,
): readonly AssistantMessage[] {
  switch (ev.kind) {
    case 'chunk':
      return applyChunk(list, ev);
    case 'error':
      return applyError(list, ev, rules.errorContent);
    case 'final': {
      if (!rules.splitFinal) return applyFinal(list, ev.final);
      const { text, commands } = rules.splitFinal(ev.final.content);
      return applyFinal(list, ev.final, text, commands);
    }
  }
}

/**
 * Events that arrived for a message the surface has not added yet: the stream starts while the
 * answer to the send is still on its way, so its first events may come before the ID is known.
 * Bounded, since events of other conversations collect here too and are never claimed.
 */
export class EarlyEvents {
  private readonly byID = new Map<string, StreamEvent[]>();

  constructor(private readonly limit = 32) {}

  keep(ev: StreamEvent): void {
    const id = streamEventID(ev);
    const list = this.byID.get(id);
    if (list) {
      list.push(ev);
      return;
    }
    if (this.byID.size >= this.limit) {
      const oldest = this.byID.keys().next().value;
      if (oldest !== undefined) this.byID.delete(oldest);
    }
    this.byID.set(id, [ev]);
  }

  /** The events kept for `id`, in arrival order; they are forgotten here. */
  take(id: string): StreamEvent[] {
    const list = this.byID.get(id) ?? [];
    this.byID.delete(id);
    return list;
  }
}

/** A balance as the UI shows it: "₽" and the balance, never below 0, with two decimals. */
export function formatBalance(rubles: number): string {
  const v = Number.isFinite(rubles) ? Math.max(rubles, 0) : 0;
  return `₽${v.toFixed(2)}`;
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The server refused for want of credit. */
export function isOutOfCredit(text: string): boolean {
  return text.includes('no_credits') || text.includes('402');
}

/** The server has no assistant behind its endpoints. */
export function isNotConfigured(text: string): boolean {
  return text.includes('ai_not_configured');
}
