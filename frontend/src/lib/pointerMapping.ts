export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

function clamp01(v: number): number {
  if (!Number.isFinite(v)) return 0;
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

/**
 * Maps a pointer position over a letterboxed video element to fractions of the remote picture.
 * Positions over the black bars land on the nearest picture edge.
 */
export function pointerToFraction(
  clientX: number,
  clientY: number,
  box: Box,
  videoWidth: number,
  videoHeight: number,
): { x: number; y: number } {
  const vw = videoWidth > 0 && videoHeight > 0 ? videoWidth : box.width;
  const vh = videoWidth > 0 && videoHeight > 0 ? videoHeight : box.height;
  if (box.width <= 0 || box.height <= 0 || vw <= 0 || vh <= 0) return { x: 0, y: 0 };
  const a = vw / vh;
  const b = box.width / box.height;
  let picW = box.width;
  let picH = box.height;
  let offX = 0;
  let offY = 0;
  if (a > b) {
    picH = box.width / a;
    offY = (box.height - picH) / 2;
  } else {
    picW = box.height * a;
    offX = (box.width - picW) / 2;
  }
  return {
    x: clamp01((clientX - box.left - offX) / picW),
    y: clamp01((clientY - box.top - offY) / picH),
  };
}
