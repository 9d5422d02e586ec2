import type { Contact } from '../../bridge';
import { formatDeviceID } from '../../lib/deviceId';

/** The colours a group may take, in the order the dialog offers them; the first is the default. */
export const kGroupColours = [
  '#6366f1',
  '#8b5cf6',
  '#ec4899',
  '#f43f5e',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#14b8a6',
  '#3b82f6',
] as const;

export const kDefaultGroupColour: string = kGroupColours[0];

/**
 * What the contact form stores for a typed device ID: only its digits, and nothing at all while
 * there are fewer than nine (the form then stays open as it is).
 */
export function deviceDigitsToSave(text: string): string | null {
  const digits = text.replace(/\D/g, '');
  return digits.length < 9 ? null : digits;
}

/** The IDs asked about for the online dots: the shown contacts' IDs that format, once each. */
export function presenceIds(contacts: readonly Contact[]): string[] {
  const ids = contacts.map((c) => formatDeviceID(c.deviceId)).filter((id) => id !== '');
  return Array.from(new Set(ids));
}

/** Whether a contact's dot is online: the map must hold true under its formatted ID. */
export function isOnline(online: Readonly<Record<string, boolean>>, deviceId: string): boolean {
  const key = formatDeviceID(deviceId);
  return key !== '' && online[key] === true;
}

/** The answer of the presence call as a map; anything else counts as empty. */
export function onlineMap(answer: unknown): Record<string, boolean> {
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return {};
  const out: Record<string, boolean> = {};
  for (const [id, value] of Object.entries(answer)) {
    if (typeof value === 'boolean') out[id] = value;
  }
  return out;
}

/** How a contact is named in its row: its label, or its ID when it has none. */
export function contactTitle(c: Contact): string {
  return c.label || formatDeviceID(c.deviceId) || c.deviceId;
}

/** The page title, with the number of contacts shown when there are any. */
export function bookTitle(title: string, shown: number): string {
  return shown > 0 ? `${title} · ${shown}` : title;
}
