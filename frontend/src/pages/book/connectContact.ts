import type { Bridge, Contact } from '../../bridge';
import { formatDeviceID } from '../../lib/deviceId';
import type { AppStore } from '../../state/appState';

/**
 * Connecting from a contact: mark it as used, close the book, and ask the device as the home
 * form would, in "confirm" mode. A failure ends on the home screen with its text.
 */
export async function connectToContact(bridge: Bridge, app: AppStore, contact: Contact, closeBook: () => void) {
  try {
    await bridge.call('TouchContact', contact.id);
  } catch {
    // The last-used time is a convenience; the connection does not depend on it.
  }
  closeBook();
  const target = formatDeviceID(contact.deviceId);
  if (target === '') return;
  app.setPeerID(target);
  app.setConnectError(null);
  // As on the home screen, the connecting screen is up before the request leaves: the answer can
  // come back before the call returns, and only that screen listens for it.
  app.setScreen('connecting');
  try {
    await bridge.call('Connect', target, 'confirm', '');
  } catch (err) {
    if (app.get().screen === 'connecting') app.setScreen('home');
    app.setConnectError(err instanceof Error ? err.message : String(err));
  }
}
