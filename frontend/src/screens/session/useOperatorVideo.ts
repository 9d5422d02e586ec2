import { useEffect, useRef, useState, type RefObject } from 'react';
import { appBridge } from '../../bridge';
import type { VideoStats } from '../../types';
import { clearActiveViewer, setActiveViewer } from '../../video/activeViewer';
import { toIceServers } from '../../video/iceConfig';
import { VideoViewer } from '../../video/videoViewer';

const kVideoTimeoutMs = 10_000;
const kStatsPollMs = 2_000;

export interface OperatorVideo {
  connState: string;
  videoFailed: boolean;
  stats: VideoStats | null;
}

/** Builds the viewer for one peer while the operator's screen is mounted, and tears it down after. */
export function useOperatorVideo(
  peerID: string,
  videoRef: RefObject<HTMLVideoElement | null>,
  onConnected: () => void,
): OperatorVideo {
  const [connState, setConnState] = useState('new');
  const [videoFailed, setVideoFailed] = useState(false);
  const [stats, setStats] = useState<VideoStats | null>(null);
  const onConnectedRef = useRef(onConnected);
  onConnectedRef.current = onConnected;

  useEffect(() => {
    if (!peerID) return;
    let disposed = false;
    let viewer: VideoViewer | null = null;
    let timeout: ReturnType<typeof setTimeout> | null = null;
    let poll: ReturnType<typeof setInterval> | null = null;

    const onState = (state: RTCPeerConnectionState) => {
      if (disposed) return;
      setConnState(state);
      if (state === 'connected') {
        if (timeout) clearTimeout(timeout);
        timeout = null;
        onConnectedRef.current();
        if (!poll) {
          poll = setInterval(() => {
            viewer
              ?.getVideoStats()
              .then((s) => {
                if (!disposed) setStats(s);
              })
              .catch(() => {});
          }, kStatsPollMs);
        }
      } else if (state === 'failed') {
        setVideoFailed(true);
      }
    };

    (async () => {
      try {
        const ice = toIceServers(await appBridge.call('GetICEConfig'));
        if (disposed) return;
        viewer = new VideoViewer(appBridge, ice, peerID, onState);
        setActiveViewer(viewer);
        if (videoRef.current) viewer.attachVideo(videoRef.current);
        viewer.listen();
        timeout = setTimeout(() => {
          if (!disposed && viewer && viewer.connectionState() !== 'connected') setVideoFailed(true);
        }, kVideoTimeoutMs);
      } catch (err) {
        console.error('webrtc init', err);
      }
    })();

    return () => {
      disposed = true;
      if (timeout) clearTimeout(timeout);
      if (poll) clearInterval(poll);
      if (viewer) {
        clearActiveViewer(viewer);
        viewer.close();
      }
    };
  }, [peerID, videoRef]);

  return { connState, videoFailed, stats };
}
