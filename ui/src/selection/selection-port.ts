// The selection page's only way to the core.
import { bridge, type UnlistenFn } from "../shared/bridge";
import type { CoreEvents, SelectionResult } from "../shared/core-types";

export interface SelectionPort {
  onStart(handler: (captureId: number) => void): Promise<UnlistenFn>;
  onEnd(handler: (captureId: number) => void): Promise<UnlistenFn>;
  /** The JPEG's bytes, kept in a Blob: they go from the reply to the image without a copy. */
  image(captureId: number): Promise<Blob>;
  show(captureId: number): Promise<void>;
  finish(captureId: number, result: SelectionResult): Promise<unknown>;
}

export const selectionPort: SelectionPort = {
  onStart: (handler) =>
    bridge.listen<CoreEvents["selection://start"]>("selection://start", ({ payload }) => handler(payload.captureId)),
  // Only the id is read: how the selection ended is the overlay's business.
  onEnd: (handler) =>
    bridge.listen<CoreEvents["selection://end"]>("selection://end", ({ payload }) => handler(payload.captureId)),
  image: (captureId) => bridge.invokeBlob("selection_image", { captureId }),
  show: async (captureId) => {
    await bridge.invoke<null>("selection_show", { captureId });
  },
  finish: (captureId, result) => bridge.invoke<boolean>("selection_finish", { captureId, result }),
};
