import type { Bridge } from '../bridge';

/**
 * Calls `start` once the agent's page is the one to stream its screen: at once when the backend
 * answers "canvas" (or cannot say), or later when it reports through "video:mode" that its own
 * streamer gave up. Returns the function that stops listening.
 */
export function whenPageStreams(bridge: Pick<Bridge, 'call' | 'on'>, start: () => void): () => void {
  let started = false;
  let stopped = false;
  const startOnce = () => {
    if (started || stopped) return;
    started = true;
    start();
  };
  const off = bridge.on('video:mode', (mode) => {
    if (mode === 'canvas') startOnce();
  });
  bridge.call('GetVideoMode').then(
    (mode) => {
      if (mode !== 'backend') startOnce();
    },
    () => startOnce(),
  );
  return () => {
    stopped = true;
    off();
  };
}
