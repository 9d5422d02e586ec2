const kUnknownHeight = 720;
const kJpegQuality = 0.85;

/**
 * The remote video's current frame as a Base64 JPEG at its natural size, or null while the video
 * has no known width yet (nothing decoded).
 */
export function captureRemoteFrame(video: HTMLVideoElement | null): string | null {
  if (!video || !video.videoWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight || kUnknownHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
  const url = canvas.toDataURL('image/jpeg', kJpegQuality);
  const comma = url.indexOf(',');
  return comma >= 0 ? url.slice(comma + 1) : null;
}
