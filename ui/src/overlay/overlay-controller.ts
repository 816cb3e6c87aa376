// All window work of the overlay page, one operation after another: a shortcut pressed twice, a
// close click and a reveal from the capture flow never interleave their steps.
import { textOf } from "../shared/text-of";
import { describeCaptureAffinity, overlayWindow, type Bounds, type OverlayWindow, type ProtectionStatus } from "./overlay-window";

export interface ControllerState {
  visible: boolean;
  interactive: boolean;
  capture: ProtectionStatus | null;
  error: string | null;
  faults: readonly string[];
}

export const initialControllerState: ControllerState = Object.freeze({
  visible: false,
  interactive: false,
  capture: null,
  error: null,
  faults: Object.freeze([]),
});

export const controllerTexts = {
  notPlaced: (reason: string) => `Overlay nicht positioniert: ${reason}`,
  modeNotSwitched: (first: string, restore: string) => `Modus nicht gewechselt: ${first}${restore}`,
  restoreFailed: (reason: string) => `; Zurücksetzen scheiterte: ${reason}`,
  protectionNotChanged: (reason: string) => `Aufnahmeschutz ließ sich nicht ändern: ${reason}`,
} as const;

const sameBounds = (a: Bounds, b: Bounds) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// A failure that must not stop the rest of a show but still ends as the operation's error.
type LateFailure = { failure: unknown } | null;

export class OverlayController {
  private state: ControllerState = initialControllerState;
  private readonly listeners = new Set<() => void>();
  private queue: Promise<void> = Promise.resolve();
  private placed: Bounds | null = null;

  constructor(private readonly window: OverlayWindow = overlayWindow) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ControllerState => this.state;

  reveal = () => this.run(async () => {
    if (!this.state.visible) this.throwLate(await this.show());
    else await this.followPointer();
  });

  toggleVisible = () => this.run(async () => {
    if (this.state.visible) await this.hideNow();
    else this.throwLate(await this.show());
  });

  toggleInteractive = () => this.run(async () => {
    const late = this.state.visible ? null : await this.show();
    await this.switchMode(!this.state.interactive);
    this.throwLate(late);
  });

  leaveInteractive = () => this.run(async () => {
    if (this.state.interactive) await this.switchMode(false);
  });

  hide = () => this.run(() => this.hideNow());

  toggleCapture = () => this.run(async () => {
    const want = !(this.state.capture?.excluded ?? false);
    try {
      await this.window.setCaptureProtected(want);
    } catch (failure) {
      this.set({ error: controllerTexts.protectionNotChanged(textOf(failure)) });
    }
    await this.readCapture();
  });

  refreshCapture = () => this.run(() => this.readCapture());

  reportError = (text: string): void => this.set({ error: text });

  reportFault = (text: string): void => {
    if (!this.state.faults.includes(text)) this.set({ faults: [...this.state.faults, text] });
  };

  private set(change: Partial<ControllerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  // The tail never stays rejected, so one failing operation does not block the next.
  private run(task: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(async () => {
      this.set({ error: null });
      try {
        await task();
      } catch (failure) {
        this.set({ error: textOf(failure) });
      }
    });
    return this.queue;
  }

  private throwLate(late: LateFailure): void {
    if (late) throw late.failure;
  }

  private async show(): Promise<LateFailure> {
    try {
      this.placed = await this.window.placeOnCursorMonitor();
    } catch (failure) {
      this.set({ error: controllerTexts.notPlaced(textOf(failure)) });
    }
    await this.window.setInteractive(false);
    await this.window.showOverlay();
    this.set({ visible: true, interactive: false });
    let late: LateFailure = null;
    try {
      await this.window.forceTopmost();
      // Some window managers move a window as it maps; place it again now that it is shown.
      if (this.placed) await this.window.applyBounds(this.placed);
    } catch (failure) {
      late = { failure };
    }
    await this.readCapture();
    return late;
  }

  // A capture on another monitor than the shown overlay's brings the answer to that monitor, where
  // the user works; on the same monitor the overlay stays as it is.
  private async followPointer(): Promise<void> {
    let bounds: Bounds;
    try {
      bounds = await this.window.boundsOnCursorMonitor();
    } catch (failure) {
      this.set({ error: controllerTexts.notPlaced(textOf(failure)) });
      return;
    }
    if (this.placed && sameBounds(bounds, this.placed)) return;
    try {
      await this.window.applyBounds(bounds);
      this.placed = bounds;
    } catch (failure) {
      this.set({ error: controllerTexts.notPlaced(textOf(failure)) });
    }
  }

  private async hideNow(): Promise<void> {
    if (this.state.interactive) {
      await this.window.setInteractive(false);
      this.set({ interactive: false });
    }
    await this.window.hideOverlay();
    this.set({ visible: false, interactive: false });
  }

  private async switchMode(want: boolean): Promise<void> {
    const current = this.state.interactive;
    try {
      await this.window.setInteractive(want);
      this.set({ interactive: want });
    } catch (first) {
      let restore = "";
      try {
        await this.window.setInteractive(current);
      } catch (second) {
        restore = controllerTexts.restoreFailed(textOf(second));
      }
      await this.readCapture();
      throw new Error(controllerTexts.modeNotSwitched(textOf(first), restore));
    }
    await this.readCapture();
  }

  private async readCapture(): Promise<void> {
    this.set({ capture: describeCaptureAffinity(await this.window.readCaptureAffinity()) });
  }
}
