import type { EventPayload } from './bridge/contract.gen';

/** Records exchanged with the backend, as the bridge contract declares them. */
export type { ChatMessage, ServerStatus } from './bridge/contract.gen';
export type IncomingRequest = EventPayload<'incoming:request'>;

/** What the operator's video element reports, for the stats line and the end-to-end tests. */
export interface VideoStats {
  framesDecoded: number;
  framesDropped: number;
  bytesReceived: number;
  packetsLost: number;
  nackCount: number;
  pliCount: number;
  keyFramesDecoded: number;
  freezeCount: number;
}
