/** A video-path signal as the backend hands it over: who sent it, and the signal's JSON text. */
export interface ReceivedVideoSignal {
  fromDeviceID: string;
  data: string;
}

function digits(id: string): string {
  return id.replace(/\D/g, '');
}

/**
 * The signal's text when it comes from the session's peer, else null: a device that is not our
 * peer must not get its answer or candidates into our video connection.
 */
export function signalFromPeer(payload: unknown, peerID: string): string | null {
  if (!payload || typeof payload !== 'object') return null;
  const { fromDeviceID, data } = payload as Partial<ReceivedVideoSignal>;
  if (typeof fromDeviceID !== 'string' || typeof data !== 'string') return null;
  const peer = digits(peerID);
  if (peer === '' || digits(fromDeviceID) !== peer) return null;
  return data;
}
