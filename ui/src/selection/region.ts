// From a drag in the page's CSS pixels to a rectangle in screenshot pixels.
import type { Rect } from "../shared/core-types";

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** A region smaller than this on either side is taken as a slip of the mouse. */
export const minRegionSide = 8;

const clamp = (value: number, max: number) => Math.min(Math.max(value, 0), max);

/**
 * `regionFromDrag`: the smallest rectangle of screenshot pixels holding every pixel the drag
 * touched, per axis; null for a page without size or a region under 8 × 8.
 */
export function regionFromDrag(a: Point, b: Point, client: Size, natural: Size): Rect | null {
  if (client.width <= 0 || client.height <= 0) return null;
  const sx = natural.width / client.width;
  const sy = natural.height / client.height;
  const x0 = Math.floor(clamp(Math.min(a.x, b.x) * sx, natural.width));
  const y0 = Math.floor(clamp(Math.min(a.y, b.y) * sy, natural.height));
  const x1 = Math.ceil(clamp(Math.max(a.x, b.x) * sx, natural.width));
  const y1 = Math.ceil(clamp(Math.max(a.y, b.y) * sy, natural.height));
  const rect = { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
  return rect.width < minRegionSide || rect.height < minRegionSide ? null : rect;
}

/** The size label's numbers: the drag in screenshot pixels at the scale taken at the press. */
export function sizeLabel(width: number, height: number, scale: number): string {
  const round = (value: number) => Math.floor(value + 0.5);
  return `${round(width * scale)} × ${round(height * scale)}`;
}
