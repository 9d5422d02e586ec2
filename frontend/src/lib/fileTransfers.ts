import type { FileEntry, FileEvent } from '../bridge/contract.gen';

/** A transfer still under way, as the file window's list shows it. */
export interface ActiveTransfer {
  transferID: string;
  name: string;
  size: number;
  bytes: number;
  percent: number;
}

// A transfer that reached one of these is over. Errors and refusals count too: a cancel or a lost
// session ends in "error" on both sides, and a bar left standing for it would be a false promise.
const kFinal = new Set(['done', 'canceled', 'error', 'rejected']);

/** round(bytes / size × 100), 0 when either is missing or zero. */
export function transferPercent(bytes: number | undefined, size: number | undefined): number {
  if (!bytes || !size) return 0;
  return Math.round((bytes / size) * 100);
}

/** The file name of a transfer: "progress" and the sender's "done" carry none, earlier events do. */
export function transferName(events: readonly FileEvent[], transferID: string): string {
  for (let i = events.length - 1; i >= 0; i--) {
    const e = events[i];
    if (e.transferID === transferID && e.name) return e.name;
  }
  return '';
}

/** Each transfer that has been accepted or has moved and is not over, in the order it began. */
export function activeTransfers(events: readonly FileEvent[]): ActiveTransfer[] {
  const latest = new Map<string, FileEvent>();
  const over = new Set<string>();
  for (const e of events) {
    if (!e.transferID) continue;
    if (kFinal.has(e.kind)) over.add(e.transferID);
    else if (e.kind === 'progress' || e.kind === 'accepted') latest.set(e.transferID, e);
  }
  const out: ActiveTransfer[] = [];
  for (const [id, e] of latest) {
    if (over.has(id)) continue;
    out.push({
      transferID: id,
      name: transferName(events, id),
      size: e.size ?? 0,
      bytes: e.bytes ?? 0,
      percent: transferPercent(e.bytes, e.size),
    });
  }
  return out;
}

/** The line of the event list; "" for kinds that show only their icon. */
export function fileEventText(e: FileEvent, name: string, shortSize: (bytes: number) => string): string {
  switch (e.kind) {
    case 'done':
      return name ? `Transfer complete: ${name}` : 'Transfer complete';
    case 'error':
      return `Error: ${e.error ?? ''}`;
    case 'incoming':
      return `Incoming: ${e.name ?? ''} (${e.size ? shortSize(e.size) : '?'})`;
    case 'canceled':
      return 'Transfer canceled';
    default:
      return '';
  }
}

/** A remote listing: its entries, and whether the other device cut it to fit one message. */
export interface RemoteListing {
  entries: FileEntry[];
  partial: boolean;
}

/** Reads a remote listing as a bare list of entries or as an object with `entries` and `partial`. */
export function readRemoteListing(result: unknown): RemoteListing {
  if (Array.isArray(result)) return { entries: result as FileEntry[], partial: false };
  if (result && typeof result === 'object') {
    const r = result as { entries?: unknown; partial?: unknown };
    return { entries: Array.isArray(r.entries) ? (r.entries as FileEntry[]) : [], partial: r.partial === true };
  }
  return { entries: [], partial: false };
}
