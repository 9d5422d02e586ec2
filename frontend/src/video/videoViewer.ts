import type { Bridge } from '../bridge';
import type { VideoStats } from '../types';
import { parseSignal } from './iceConfig';
import { signalFromPeer } from './videoSignal';

type StateCallback = (state: RTCPeerConnectionState) => void;

/** The operator's browser video peer: answers the agent's offer and shows its track. */
export class VideoViewer {
  private readonly pc: RTCPeerConnection;
  private offs: Array<() => void> = [];
  private closed = false;
  private answeredSdp: string | null = null;

  constructor(
    private readonly bridge: Bridge,
    iceServers: RTCIceServer[],
    private readonly peerID: string,
    onState?: StateCallback,
  ) {
    this.pc = new RTCPeerConnection({ iceServers });
    this.pc.onicecandidate = (ev) => {
      if (!ev.candidate) return;
      this.bridge.call('SendWebRTCVideoSignal', 'ice', this.peerID, JSON.stringify(ev.candidate)).catch(() => {});
    };
    this.pc.onconnectionstatechange = () => onState?.(this.pc.connectionState);
  }

  connectionState(): RTCPeerConnectionState {
    return this.pc.connectionState;
  }

  attachVideo(video: HTMLVideoElement): void {
    this.pc.ontrack = (ev) => {
      if (ev.track.kind !== 'video') return;
      video.srcObject = ev.streams[0] ?? new MediaStream([ev.track]);
    };
  }

  listen(): () => void {
    this.offs.push(
      this.bridge.on('webrtc:video:offer', (payload) => void this.handleOffer(payload)),
      this.bridge.on('webrtc:video:ice', (payload) => {
        if (this.closed) return;
        const cand = parseSignal<RTCIceCandidateInit>(signalFromPeer(payload, this.peerID));
        if (!cand) return;
        this.pc.addIceCandidate(cand).catch(() => {});
      }),
    );
    // Replays the offer and candidates that arrived before this viewer listened.
    this.bridge.call('FlushVideoSignals').catch(() => {});
    return () => this.close();
  }

  async getVideoStats(): Promise<VideoStats | null> {
    if (this.closed) return null;
    const report = await this.pc.getStats();
    let found: VideoStats | null = null;
    report.forEach((s: any) => {
      if (found || s.type !== 'inbound-rtp' || (s.kind ?? s.mediaType) !== 'video') return;
      found = {
        framesDecoded: s.framesDecoded ?? 0,
        framesDropped: s.framesDropped ?? 0,
        bytesReceived: s.bytesReceived ?? 0,
        packetsLost: s.packetsLost ?? 0,
        nackCount: s.nackCount ?? 0,
        pliCount: s.pliCount ?? 0,
        keyFramesDecoded: s.keyFramesDecoded ?? 0,
        freezeCount: s.freezeCount ?? 0,
      };
    });
    return found;
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const off of this.offs) off();
    this.offs = [];
    this.pc.close();
  }

  private async handleOffer(payload: unknown): Promise<void> {
    if (this.closed) return;
    const desc = parseSignal<RTCSessionDescriptionInit>(signalFromPeer(payload, this.peerID));
    if (!desc) return;
    // The replay of logged signals can repeat an offer that already arrived live; answering it
    // twice would race two answers on one connection.
    if (desc.sdp !== undefined && desc.sdp === this.answeredSdp) return;
    this.answeredSdp = desc.sdp ?? null;
    try {
      await this.pc.setRemoteDescription(desc);
      const answer = await this.pc.createAnswer();
      if (this.closed) return;
      await this.pc.setLocalDescription(answer);
      await this.bridge
        .call('SendWebRTCVideoSignal', 'answer', this.peerID, JSON.stringify(answer))
        .catch(() => {});
    } catch (err) {
      console.error('operator: handle offer', err);
    }
  }
}
