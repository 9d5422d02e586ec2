import type { ChatMessage } from '../types';

/**
 * The chat panel's list: stored history first (oldest first), then the messages of this session
 * in arrival order, each message once by its id.
 */
export function mergeChat(history: ChatMessage[], live: ChatMessage[]): ChatMessage[] {
  const seen = new Set<string>();
  const out: ChatMessage[] = [];
  const past = history
    .map((m, i) => ({ m, i }))
    .sort((a, b) => a.m.ts - b.m.ts || b.i - a.i)
    .map(({ m }) => m);
  for (const m of past) {
    if (seen.has(m.id)) continue;
    seen.add(m.id);
    out.push(m);
  }
  for (const m of live) {
    if (seen.has(m.id)) continue;
    seen.add(m.id);
    out.push(m);
  }
  return out;
}

/** "9+" above nine, else the count. */
export function unreadBadge(count: number): string {
  return count > 9 ? '9+' : String(count);
}
