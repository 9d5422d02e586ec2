import type { FileEvent } from '../types';
import { formatSizeShort } from './sizeFormat';

/**
 * The transfers still running: for each transfer, its latest "progress" or "accepted" event, until
 * an event that ends it. "error" and "rejected" end a transfer too, so a failed one does not stay
 * listed with a cancel button that can no longer do anything.
 */
export function activeTransfers(events: FileEvent[]): FileEvent[] {
  const latest = new Map<string, FileEvent>();
  const ended = new Set<string>();
  for (const ev of events) {
    if (!ev.transferID) continue;
    if (ev.kind === 'done' || ev.kind === 'canceled' || ev.kind === 'error' || ev.kind === 'rejected') {
      ended.add(ev.transferID);
      latest.delete(ev.transferID);
    } else if ((ev.kind === 'progress' || ev.kind === 'accepted') && !ended.has(ev.transferID)) {
      const before = latest.get(ev.transferID);
      // Progress events carry no name; keep the one an earlier event told.
      latest.set(ev.transferID, { ...ev, name: ev.name || before?.name });
    }
  }
  return Array.from(latest.values());
}

/** Whole percent of a transfer; 0 while the size or count is unknown. */
export function transferPercent(ev: FileEvent): number {
  if (!ev.size || !ev.bytes) return 0;
  return Math.round((ev.bytes / ev.size) * 100);
}

/** The event list's line for one event; "" for kinds shown by their icon only. */
export function fileEventLine(ev: FileEvent): string {
  switch (ev.kind) {
    case 'done':
      return ev.name ? `Transfer complete: ${ev.name}` : 'Transfer complete';
    case 'error':
      return `Error: ${ev.error ?? ''}`;
    case 'incoming':
      return `Incoming: ${ev.name ?? ''} (${ev.size ? formatSizeShort(ev.size) : '?'})`;
    case 'canceled':
      return 'Transfer canceled';
    default:
      return '';
  }
}

/** Parent of a local folder: backslashes read as "/", last component dropped, "/" at the top. */
export function localParent(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/');
  parts.pop();
  const parent = parts.join('/');
  return parent === '' ? '/' : parent;
}

/** A remote folder's child: the name alone at the top (""). */
export function remoteChild(path: string, name: string): string {
  return path === '' ? name : `${path}/${name}`;
}

/** A remote folder's parent; "" is the top. */
export function remoteParent(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? '' : path.slice(0, i);
}

/** Where an offered file lands: the folder, "/" and the offered name (or "received_file"). */
export function acceptDestination(folder: string, name: string | undefined): string {
  return `${folder}/${name || 'received_file'}`;
}
