import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeBridge } from '../state/testing';
import { VideoViewer } from './videoViewer';

/** Records what the viewer asks of the browser's peer connection. */
class FakePeerConnection {
  static last: FakePeerConnection;
  ops: string[] = [];
  connectionState = 'new';
  onicecandidate: ((ev: { candidate: unknown }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  ontrack: unknown = null;
  stats = new Map<string, unknown>();
  constructor(public config: unknown) {
    FakePeerConnection.last = this;
  }
  async setRemoteDescription(d: { type: string }) {
    this.ops.push(`remote:${d.type}`);
  }
  async createAnswer() {
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription(d: { type: string }) {
    this.ops.push(`local:${d.type}`);
  }
  async addIceCandidate(c: { candidate: string }) {
    this.ops.push(`ice:${c.candidate}`);
  }
  async getStats() {
    return this.stats;
  }
  close() {
    this.ops.push('close');
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('VideoViewer', () => {
  const saved = (globalThis as any).RTCPeerConnection;
  beforeEach(() => {
    (globalThis as any).RTCPeerConnection = FakePeerConnection;
  });
  afterEach(() => {
    (globalThis as any).RTCPeerConnection = saved;
  });

  it('answers the offer once even when the replay repeats it, and forwards candidates both ways', async () => {
    const { bridge, calls, emit } = fakeBridge({ FlushVideoSignals: () => null, SendWebRTCVideoSignal: () => null });
    const viewer = new VideoViewer(bridge, [{ urls: 'stun:127.0.0.1:3478' }], '111-222-333');
    const pc = FakePeerConnection.last;
    expect(pc.config).toEqual({ iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
    viewer.listen();
    expect(calls.map((c) => c.name)).toEqual(['FlushVideoSignals']);

    const offer = { fromDeviceID: '111222333', data: JSON.stringify({ type: 'offer', sdp: 'v=0 offer' }) };
    // Another device's offer and candidate never reach the connection.
    emit('webrtc:video:offer', { fromDeviceID: '999888777', data: JSON.stringify({ type: 'offer', sdp: 'evil' }) });
    emit('webrtc:video:ice', { fromDeviceID: '999888777', data: JSON.stringify({ candidate: 'evil' }) });
    emit('webrtc:video:offer', offer);
    emit('webrtc:video:offer', offer);
    emit('webrtc:video:ice', {
      fromDeviceID: '111222333',
      data: JSON.stringify({ candidate: 'c1', sdpMid: '0', sdpMLineIndex: 0 }),
    });
    await flush();
    expect(pc.ops.filter((o) => o === 'local:answer')).toHaveLength(1);
    expect(pc.ops).toContain('ice:c1');
    expect(pc.ops.join(' ')).not.toContain('evil');
    const answers = calls.filter((c) => c.name === 'SendWebRTCVideoSignal');
    expect(answers).toHaveLength(1);
    expect(answers[0].args.slice(0, 2)).toEqual(['answer', '111-222-333']);
    expect(JSON.parse(answers[0].args[2] as string)).toEqual({ type: 'answer', sdp: 'v=0 answer' });

    pc.onicecandidate?.({ candidate: { candidate: 'local1', sdpMid: '0', sdpMLineIndex: 0 } });
    pc.onicecandidate?.({ candidate: null });
    const ice = calls.filter((c) => c.name === 'SendWebRTCVideoSignal' && c.args[0] === 'ice');
    expect(ice).toHaveLength(1);
  });

  it('reads the inbound video report, or nothing without one', async () => {
    const { bridge } = fakeBridge({ FlushVideoSignals: () => null });
    const viewer = new VideoViewer(bridge, [], 'p');
    const pc = FakePeerConnection.last;
    expect(await viewer.getVideoStats()).toBeNull();
    pc.stats.set('a', { type: 'inbound-rtp', kind: 'audio', framesDecoded: 9 });
    pc.stats.set('b', { type: 'inbound-rtp', kind: 'video', framesDecoded: 30, bytesReceived: 4096 });
    expect(await viewer.getVideoStats()).toMatchObject({ framesDecoded: 30, framesDropped: 0, bytesReceived: 4096 });
  });

  it('stops handling signals after close', async () => {
    const { bridge, emit, listeners } = fakeBridge({ FlushVideoSignals: () => null });
    const viewer = new VideoViewer(bridge, [], 'p');
    const pc = FakePeerConnection.last;
    const stop = viewer.listen();
    stop();
    emit('webrtc:video:offer', { fromDeviceID: 'p', data: JSON.stringify({ type: 'offer', sdp: 'x' }) });
    await flush();
    expect(pc.ops).toEqual(['close']);
    expect([...listeners.values()].every((s) => s.size === 0)).toBe(true);
  });
});
