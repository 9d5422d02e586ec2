import type { VideoStats } from '../types';
import type { VideoViewer } from './videoViewer';

let current: VideoViewer | null = null;

/** Remembers the viewer that the session screen is showing, for the test hook. */
export function setActiveViewer(viewer: VideoViewer | null): void {
  current = viewer;
}

export function clearActiveViewer(viewer: VideoViewer): void {
  if (current === viewer) current = null;
}

export async function activeVideoStats(): Promise<VideoStats | null> {
  if (!current) return null;
  try {
    return await current.getVideoStats();
  } catch {
    return null;
  }
}
