import { describe, expect, it } from 'vitest';
import { pointerToFraction } from './pointerMapping';

const box = { left: 100, top: 50, width: 800, height: 600 };

describe('pointer to picture fraction', () => {
  it('maps a picture that fills the box exactly', () => {
    expect(pointerToFraction(500, 350, box, 800, 600)).toEqual({ x: 0.5, y: 0.5 });
    expect(pointerToFraction(100, 50, box, 1600, 1200)).toEqual({ x: 0, y: 0 });
  });

  it('handles bars above and below a wider picture', () => {
    // 1920x1080 in 800x600: picture 800x450, offset 75 vertically.
    expect(pointerToFraction(100, 50 + 75, box, 1920, 1080)).toEqual({ x: 0, y: 0 });
    expect(pointerToFraction(900, 50 + 75 + 450, box, 1920, 1080)).toEqual({ x: 1, y: 1 });
    const mid = pointerToFraction(500, 50 + 75 + 225, box, 1920, 1080);
    expect(mid.x).toBeCloseTo(0.5);
    expect(mid.y).toBeCloseTo(0.5);
  });

  it('handles bars left and right of a taller picture', () => {
    // 1080x1920 in 800x600: picture 337.5x600, offset 231.25 horizontally.
    const p = pointerToFraction(100 + 231.25 + 337.5 / 4, 50 + 150, box, 1080, 1920);
    expect(p.x).toBeCloseTo(0.25);
    expect(p.y).toBeCloseTo(0.25);
  });

  it('clamps positions over the bars to the nearest picture edge', () => {
    expect(pointerToFraction(500, 60, box, 1920, 1080)).toEqual({ x: 0.5, y: 0 });
    expect(pointerToFraction(500, 640, box, 1920, 1080)).toEqual({ x: 0.5, y: 1 });
    expect(pointerToFraction(110, 350, box, 1080, 1920)).toEqual({ x: 0, y: 0.5 });
    expect(pointerToFraction(2000, -40, box, 1080, 1920)).toEqual({ x: 1, y: 0 });
  });

  it('uses the box size while the video size is unknown', () => {
    expect(pointerToFraction(300, 200, box, 0, 0)).toEqual({ x: 0.25, y: 0.25 });
  });

  it('gives the origin for an empty box', () => {
    expect(pointerToFraction(10, 10, { left: 0, top: 0, width: 0, height: 0 }, 0, 0)).toEqual({ x: 0, y: 0 });
  });
});
