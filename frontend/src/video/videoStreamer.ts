import type { Bridge } from '../bridge';
import { parseSignal } from './iceConfig';
import { signalFromPeer } from './videoSignal';

const kCaptureFps = 30;
const kMinCanvasSide = 10;

type StateCallback = (state: RTCPeerConnectionState) => void;

/**
 * The agent's browser video peer: draws the backend's JPEG frames on a canvas and sends the
 * canvas as a video track to the operator's viewer.
 */
export class VideoStreamer {
  private readonly pc: RTCPeerConnection;
  private readonly ctx: CanvasRenderingContext2D | null;
  private readonly stream: MediaStream;
  private offs: Array<() => void> = [];
  private closed = false;

  constructor(
    private readonly bridge: Bridge,
    iceServers: RTCIceServer[],
    private readonly peerID: string,
    private readonly canvas: HTMLCanvasElement,
    maxBitrate: number,
    onState?: StateCallback,
  ) {
    if (canvas.width < kMinCanvasSide) canvas.width = 640;
    if (canvas.height < kMinCanvasSide) canvas.height = 480;
    this.ctx = canvas.getContext('2d');
    this.stream = canvas.captureStream(kCaptureFps);
    this.pc = new RTCPeerConnection({ iceServers });
    for (const track of this.stream.getVideoTracks()) {
      track.contentHint = 'detail';
      const sender = this.pc.addTrack(track, this.stream);
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
      params.encodings[0].maxBitrate = maxBitrate;
      (params as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference =
        'maintain-resolution';
      sender.setParameters(params).catch(() => {});
    }
    this.pc.onicecandidate = (ev) => {
      if (!ev.candidate) return;
      this.bridge.call('SendWebRTCVideoSignal', 'ice', this.peerID, JSON.stringify(ev.candidate)).catch(() => {});
    };
    this.pc.onconnectionstatechange = () => onState?.(this.pc.connectionState);
  }

  start(): () => void {
    this.offs.push(
      this.bridge.on('agent:frame', (payload) => this.drawFrame(payload)),
      this.bridge.on('webrtc:video:answer', (payload) => {
        if (this.closed) return;
        const desc = parseSignal<RTCSessionDescriptionInit>(signalFromPeer(payload, this.peerID));
        if (!desc) return;
        this.pc.setRemoteDescription(desc).catch((err) => console.error('agent: handle answer', err));
      }),
      this.bridge.on('webrtc:video:ice', (payload) => {
        if (this.closed) return;
        const cand = parseSignal<RTCIceCandidateInit>(signalFromPeer(payload, this.peerID));
        if (!cand) return;
        this.pc.addIceCandidate(cand).catch(() => {});
      }),
    );
    void this.offer();
    return () => this.close();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const off of this.offs) off();
    this.offs = [];
    this.pc.close();
    for (const track of this.stream.getTracks()) track.stop();
  }

  private async offer(): Promise<void> {
    try {
      const offer = await this.pc.createOffer();
      if (this.closed) return;
      await this.pc.setLocalDescription(offer);
      await this.bridge.call('SendWebRTCVideoSignal', 'offer', this.peerID, JSON.stringify(offer)).catch(() => {});
    } catch (err) {
      console.error('agent: create offer', err);
    }
  }

  private drawFrame(payload: unknown): void {
    if (this.closed || typeof payload !== 'string' || !this.ctx) return;
    const img = new Image();
    img.onload = () => {
      if (this.closed || !this.ctx) return;
      if (img.naturalWidth !== this.canvas.width || img.naturalHeight !== this.canvas.height) {
        this.canvas.width = img.naturalWidth;
        this.canvas.height = img.naturalHeight;
      }
      this.ctx.drawImage(img, 0, 0);
    };
    img.src = `data:image/jpeg;base64,${payload}`;
  }
}
