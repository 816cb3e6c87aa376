// The overlay page's own window: placement on the monitor under the pointer, show and hide,
// topmost, click-through versus interactive, and the capture protection as the system reports it.
import { bridge, type UnlistenFn, type WindowShape } from "../shared/bridge";
import type { CaptureAffinity } from "../shared/core-types";
import { textOf } from "../shared/text-of";

export const EVENT_TOGGLE = "overlay://toggle";
export const EVENT_INTERACT = "overlay://interact";

/** A window rectangle in physical screen pixels. */
export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the panel shows about capture protection. */
export interface ProtectionStatus {
  label: string;
  excluded: boolean;
  reason: string;
}

export const windowTexts = {
  noMonitor: (x: number, y: number) => `Kein Monitor unter dem Mauszeiger (${x}, ${y}).`,
  private: "privat",
  broadcast: "wird übertragen",
  excluded: "Von Bildschirmaufnahmen ausgeschlossen.",
  notExcluded: (affinity: number) => `Bildschirmaufnahmen zeigen das Overlay (Display-Affinity 0x${affinity.toString(16)}).`,
  unreadable: (message: string) => `Aufnahmeschutz nicht lesbar: ${message}`,
  unverifiable: "Aufnahmeschutz ist auf dieser Plattform nicht prüfbar.",
} as const;

// Halves go up, also for negative values, which Math.round already does.
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

/** `panelBounds`: top-right corner of the work area, 428 logical pixels wide, 60 % of its height. */
export function panelBounds(workArea: Bounds, scale: number): Bounds {
  const margin = roundHalfUp(12 * scale);
  const width = Math.min(roundHalfUp(428 * scale), workArea.width - 2 * margin);
  const height = roundHalfUp(workArea.height * 0.6);
  return { x: workArea.x + workArea.width - width - margin, y: workArea.y + margin, width, height };
}

/** `describeCaptureAffinity`: only a read-back of "excluded" counts as protected. */
export function describeCaptureAffinity(affinity: CaptureAffinity): ProtectionStatus {
  switch (affinity.kind) {
    case "excluded":
      return { label: windowTexts.private, excluded: true, reason: windowTexts.excluded };
    case "notExcluded":
      return { label: windowTexts.broadcast, excluded: false, reason: windowTexts.notExcluded(affinity.affinity) };
    case "error":
      return { label: windowTexts.broadcast, excluded: false, reason: windowTexts.unreadable(affinity.message) };
    default:
      return { label: windowTexts.broadcast, excluded: false, reason: windowTexts.unverifiable };
  }
}

/** The window operations the controller runs; tests give it their own. */
export interface OverlayWindow {
  boundsOnCursorMonitor(): Promise<Bounds>;
  placeOnCursorMonitor(): Promise<Bounds>;
  applyBounds(bounds: Bounds): Promise<void>;
  showOverlay(): Promise<void>;
  hideOverlay(): Promise<void>;
  forceTopmost(): Promise<void>;
  setInteractive(on: boolean): Promise<void>;
  setCaptureProtected(on: boolean): Promise<void>;
  readCaptureAffinity(): Promise<CaptureAffinity>;
}

// Every operation is async, so that a bridge that throws at once still only rejects.
export const overlayWindow: OverlayWindow = {
  async boundsOnCursorMonitor() {
    const cursor = await bridge.cursorPosition();
    const monitor = await bridge.monitorFromPoint(cursor.x, cursor.y);
    if (!monitor) throw new Error(windowTexts.noMonitor(cursor.x, cursor.y));
    const { position, size } = monitor.workArea;
    return panelBounds({ x: position.x, y: position.y, ...size }, monitor.scaleFactor);
  },
  async placeOnCursorMonitor() {
    const bounds = await overlayWindow.boundsOnCursorMonitor();
    await overlayWindow.applyBounds(bounds);
    return bounds;
  },
  async applyBounds({ x, y, width, height }) {
    await bridge.invoke<null>("overlay_set_bounds", { x, y, width, height });
  },
  async showOverlay() {
    await bridge.currentWindow().show();
  },
  async hideOverlay() {
    await bridge.currentWindow().hide();
  },
  async forceTopmost() {
    await bridge.invoke<null>("overlay_force_topmost");
  },
  async setInteractive(on) {
    const window = bridge.currentWindow();
    await window.setIgnoreCursorEvents(!on);
    await window.setFocusable(on);
    await bridge.invoke<boolean>(on ? "overlay_take_foreground" : "overlay_restore_foreground");
  },
  async setCaptureProtected(on) {
    await bridge.currentWindow().setContentProtected(on);
  },
  async readCaptureAffinity() {
    try {
      return await bridge.invoke<CaptureAffinity>("overlay_capture_affinity");
    } catch (rejection) {
      return { kind: "error", message: textOf(rejection) };
    }
  },
};

/** Cuts the overlay window to the panel's outline. */
export async function setPanelShape(shape: WindowShape): Promise<void> {
  await bridge.currentWindow().setShape(shape);
}

/** `onOverlayEvent`: listens on this window; resolves to the operation that stops listening. */
export async function onOverlayEvent(name: string, handler: () => void): Promise<UnlistenFn> {
  return bridge.listen<null>(name, () => handler());
}
