/** Records exchanged with the backend, in their JSON form. */

export interface ChatMessage {
  id: string;
  peerDeviceID: string;
  fromDeviceID: string;
  text: string;
  ts: number;
}

export type FileEventKind =
  | 'incoming'
  | 'accepted'
  | 'rejected'
  | 'progress'
  | 'done'
  | 'canceled'
  | 'error'
  | string;

export interface FileEvent {
  kind: FileEventKind;
  transferID: string;
  name?: string;
  size?: number;
  bytes?: number;
  error?: string;
}

export interface IncomingRequest {
  fromDeviceID: string;
  mode: string;
}

export interface UpdateInfo {
  version: string;
  url: string;
  sha256: string;
  signature: string;
}

export interface ServerStatus {
  name: string;
  endpoint: string;
  latencyMs: number;
  isAvailable: boolean;
  isCurrent: boolean;
  isConnected: boolean;
}

export interface FileInfo {
  name: string;
  size: number;
  isDir: boolean;
  modAt: number;
  path: string;
}

export interface FileEntry {
  name: string;
  size: number;
  isDir: boolean;
  modAt: number;
}

export interface VideoStats {
  framesDecoded: number;
  framesDropped: number;
  bytesReceived: number;
}
