import { useEffect, useState, type RefObject } from 'react';
import { appBridge } from '../../bridge';
import { toIceServers } from '../../video/iceConfig';
import { VideoStreamer } from '../../video/videoStreamer';

const kMaxBitrate = 20_000_000;

/** Which side of the agent sends its video: the backend's own streamer or this page's canvas. */
async function videoMode(): Promise<'backend' | 'canvas'> {
  try {
    return (await appBridge.call('GetVideoMode')) === 'backend' ? 'backend' : 'canvas';
  } catch {
    return 'canvas';
  }
}

/** Streams the agent's frames from the hidden canvas while the agent's screen is mounted. */
export function useAgentStreamer(peerID: string, canvasRef: RefObject<HTMLCanvasElement | null>): string {
  const [connState, setConnState] = useState('new');

  useEffect(() => {
    if (!peerID) return;
    let disposed = false;
    let streamer: VideoStreamer | null = null;

    (async () => {
      try {
        if ((await videoMode()) !== 'canvas' || disposed) return;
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
    })();

    return () => {
      disposed = true;
      streamer?.close();
    };
  }, [peerID, canvasRef]);

  return connState;
}
