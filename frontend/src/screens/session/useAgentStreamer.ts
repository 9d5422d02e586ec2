import { useEffect, useState, type RefObject } from 'react';
import { appBridge } from '../../bridge';
import { toIceServers } from '../../video/iceConfig';
import { VideoStreamer } from '../../video/videoStreamer';
import { whenPageStreams } from '../../video/canvasStreamingMode';

const kMaxBitrate = 20_000_000;

/**
 * Streams the agent's frames from the hidden canvas while the agent's screen is mounted, when the
 * page is the one to send the video: by setting, or once the backend's own streamer gave up.
 */
export function useAgentStreamer(peerID: string, canvasRef: RefObject<HTMLCanvasElement | null>): string {
  const [connState, setConnState] = useState('new');

  useEffect(() => {
    if (!peerID) return;
    let disposed = false;
    let streamer: VideoStreamer | null = null;

    const start = async () => {
      try {
        const ice = toIceServers(await appBridge.call('GetICEConfig'));
        const canvas = canvasRef.current;
        if (disposed || !canvas) return;
        streamer = new VideoStreamer(appBridge, ice, peerID, canvas, kMaxBitrate, (state) => {
          if (!disposed) setConnState(state);
        });
        streamer.start();
      } catch (err) {
        console.error('webrtc init', err);
      }
    };
    const stopListening = whenPageStreams(appBridge, () => void start());

    return () => {
      disposed = true;
      stopListening();
      streamer?.close();
    };
  }, [peerID, canvasRef]);

  return connState;
}
