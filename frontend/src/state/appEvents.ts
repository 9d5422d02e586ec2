import type { Bridge } from '../bridge';
import type { FileEvent } from '../bridge/contract.gen';
import { rejectionText, sessionEndedText } from '../lib/connectText';
import type { ChatMessage, IncomingRequest } from '../types';
import type { AppStore } from './appState';

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function onDeviceReady(store: AppStore, payload: any): void {
  const id = payload?.deviceID;
  if (typeof id === 'string' && id !== '') store.setDeviceID(id);
}

export function onWsStatus(store: AppStore, payload: any): void {
  store.setConnected(!!payload?.connected);
}

export function onWsError(store: AppStore, payload: any): void {
  if (store.get().screen !== 'connecting') return;
  store.setConnectError(String(payload?.message ?? ''));
  store.setScreen('home');
}

/** The other device's answer to our request; only the connecting screen waits for it. */
export async function onConnectResponse(store: AppStore, bridge: Bridge, payload: any): Promise<void> {
  if (store.get().screen !== 'connecting') return;
  if (!payload?.accepted) {
    store.setConnectError(rejectionText(payload?.reason));
    store.setScreen('home');
    return;
  }
  const peer = store.get().peerDeviceID;
  try {
    await bridge.call('StartOperatorSession', peer);
  } catch (err) {
    if (store.get().screen !== 'connecting') return;
    store.setConnectError(errorText(err));
    store.setScreen('home');
    return;
  }
  if (store.get().screen !== 'connecting') {
    // The user cancelled while the session was being built: do not leave it running unseen.
    bridge.call('EndSession').catch(() => {});
    return;
  }
  store.setRole('operator');
  store.setScreen('session');
}

/** A newer release: its notice shows until closed, and again for the next announcement. */
export function onUpdateAvailable(store: AppStore, payload: any): void {
  const fields = ['version', 'url', 'sha256', 'signature'] as const;
  if (!payload || fields.some((k) => typeof payload[k] !== 'string')) return;
  store.setUpdate({ version: payload.version, url: payload.url, sha256: payload.sha256, signature: payload.signature });
}

/** A session the backend accepted by itself (unattended password): show it as the agent. */
export function onSessionStarted(store: AppStore, payload: any): void {
  const peer = payload?.peerDeviceID;
  if (typeof peer !== 'string' || peer === '') return;
  store.setPeerID(peer);
  store.setRole(payload?.role === 'operator' ? 'operator' : 'agent');
  store.setScreen('session');
}

/**
 * A session that ended with a cause (the other device could not start it, the connection was lost):
 * home says why. Without a cause the screens' own handling stands.
 */
export function onSessionEnded(store: AppStore, payload: any): void {
  const reason = typeof payload?.reason === 'string' ? payload.reason : '';
  const screen = store.get().screen;
  if (reason === '' || (screen !== 'connecting' && screen !== 'session')) return;
  store.setConnectError(sessionEndedText(reason));
  if (screen === 'connecting') store.setScreen('home');
}

export function onIncomingRequest(store: AppStore, payload: any): void {
  if (!payload || typeof payload.fromDeviceID !== 'string') return;
  const req: IncomingRequest = { fromDeviceID: payload.fromDeviceID, mode: String(payload.mode ?? '') };
  store.setIncoming(req);
}

export function onChatMessage(store: AppStore, payload: any): void {
  if (!payload || typeof payload.id !== 'string') return;
  store.addChatMessage(payload as ChatMessage);
}

// The sender withdrew its offer, or it failed: an Accept button for it would lead nowhere.
const kOfferGone = new Set(['canceled', 'error', 'done', 'rejected']);

export function onFileEvent(store: AppStore, payload: any): void {
  if (!payload || typeof payload.kind !== 'string' || typeof payload.transferID !== 'string') return;
  const event = payload as FileEvent;
  store.addFileEvent(event);
  if (event.kind === 'incoming') {
    store.setIncomingFile(event);
  } else if (kOfferGone.has(event.kind) && store.get().incomingFile?.transferID === event.transferID) {
    store.setIncomingFile(null);
  }
}

export interface ShellHooks {
  openSettings(): void;
}

/** The subscriptions the whole application keeps for its life; returns the function that drops them. */
export function subscribeAppEvents(store: AppStore, bridge: Bridge, hooks: ShellHooks): () => void {
  const offs = [
    bridge.on('device:ready', (p) => onDeviceReady(store, p)),
    bridge.on('ws:status', (p) => onWsStatus(store, p)),
    bridge.on('ws:error', (p) => onWsError(store, p)),
    bridge.on('incoming:request', (p) => onIncomingRequest(store, p)),
    bridge.on('connect:response', (p) => void onConnectResponse(store, bridge, p)),
    bridge.on('session:started', (p) => onSessionStarted(store, p)),
    bridge.on('session:ended', (p) => onSessionEnded(store, p)),
    bridge.on('chat:message', (p) => onChatMessage(store, p)),
    bridge.on('file:event', (p) => onFileEvent(store, p)),
    bridge.on('tray:open-settings', () => hooks.openSettings()),
    bridge.on('update:available', (p) => onUpdateAvailable(store, p)),
  ];
  return () => offs.forEach((off) => off());
}

/**
 * Start-up: ask for what an event may have told before the page listened, and whether an account
 * signed in during an earlier run is still signed in.
 */
export async function loadStartupState(store: AppStore, bridge: Bridge): Promise<void> {
  const deviceID = bridge
    .call('GetDeviceID')
    .then((id) => {
      if (typeof id === 'string' && id !== '') store.setDeviceID(id);
    })
    .catch(() => {});
  const generation = store.accountGeneration();
  const account = bridge
    .call('GetAccountStatus')
    .then((status) => {
      if (status?.loggedIn) store.setAccountStatusIfUnchanged(generation, true, String(status.email ?? ''));
    })
    .catch(() => {});
  await Promise.all([deviceID, account]);
}
