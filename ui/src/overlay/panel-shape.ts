// The overlay window cut to the panel's outline. Without a compositing manager the window is
// opaque, and everything of it outside the panel would cover the desktop with a dark block; cut to
// the panel, the desktop shows around it and the pointer passes there.
import { useEffect, useRef, type RefObject } from "react";
import type { WindowShape } from "../shared/bridge";

/** `panelShape`: the panel's border box grown on every side by its outer ring, whose corners keep
 * the same centres and so have the panel's radius plus the ring. */
export function panelShape(box: { x: number; y: number; width: number; height: number }, radius: number, ring: number): WindowShape {
  return {
    x: box.x - ring,
    y: box.y - ring,
    width: box.width + 2 * ring,
    height: box.height + 2 * ring,
    radius: radius + ring,
  };
}

export const shapeTexts = {
  notSet: (message: string) => `Fensterumriss nicht gesetzt: ${message}`,
} as const;

const sameShape = (a: WindowShape | null, b: WindowShape) =>
  a !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.radius === b.radius;

/**
 * `usePanelShape`: reports the element's outline whenever its size or its ring changes. One report
 * is on its way at a time; what changed meanwhile goes out after it, as the latest outline only.
 */
export function usePanelShape(
  element: RefObject<HTMLElement | null>,
  ring: number,
  setShape: ((shape: WindowShape) => Promise<void>) | undefined,
  onFailure: (failure: unknown) => void,
) {
  const state = useRef({ sent: null as WindowShape | null, busy: false, pending: null as WindowShape | null, gone: false });

  useEffect(() => {
    const panel = element.current;
    if (!panel || !setShape) return;
    const own = state.current;
    own.gone = false;
    const send = (shape: WindowShape) => {
      if (own.busy) {
        own.pending = shape;
        return;
      }
      if (sameShape(own.sent, shape)) return;
      own.busy = true;
      own.sent = shape;
      setShape(shape)
        .catch((failure: unknown) => {
          own.sent = null;
          if (!own.gone) onFailure(failure);
        })
        .finally(() => {
          own.busy = false;
          const next = own.pending;
          own.pending = null;
          if (next && !own.gone) send(next);
        });
    };
    const measure = () => {
      const box = panel.getBoundingClientRect();
      const radius = parseFloat(getComputedStyle(panel).borderTopLeftRadius) || 0;
      send(panelShape(box, radius, ring));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(panel);
    return () => {
      own.gone = true;
      observer.disconnect();
    };
  }, [element, ring, setShape, onFailure]);
}
