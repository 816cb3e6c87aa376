import { describe, expect, it } from "vitest";
import { deferred, type Deferred } from "../shared/bridge-double";
import type { CaptureAffinity } from "../shared/core-types";
import { OverlayController } from "./overlay-controller";
import type { Bounds, OverlayWindow } from "./overlay-window";

const placed: Bounds = { x: 1480, y: 12, width: 428, height: 624 };

// A window that records each step and fails or waits where a test says so.
class FakeWindow implements OverlayWindow {
  steps: string[] = [];
  failures = new Map<string, unknown[]>();
  holds = new Map<string, Deferred<void>>();
  affinity: CaptureAffinity = { kind: "unverifiable" };

  failNext(step: string, ...reasons: unknown[]) {
    this.failures.set(step, [...(this.failures.get(step) ?? []), ...reasons]);
  }

  hold(step: string): Deferred<void> {
    const pending = deferred<void>();
    this.holds.set(step, pending);
    return pending;
  }

  private async step(name: string) {
    this.steps.push(name);
    const held = this.holds.get(name);
    if (held) {
      this.holds.delete(name);
      await held.promise;
    }
    const reasons = this.failures.get(name.split("(")[0]);
    if (reasons?.length) throw reasons.shift();
  }

  // Where the pointer's monitor puts the panel.
  pointerBounds: Bounds = placed;

  boundsOnCursorMonitor = async () => {
    await this.step("bounds");
    return this.pointerBounds;
  };
  placeOnCursorMonitor = async () => {
    await this.step("place");
    return this.pointerBounds;
  };
  applyBounds = (bounds: Bounds) => this.step(`applyBounds(${bounds.x})`);
  showOverlay = () => this.step("show");
  hideOverlay = () => this.step("hide");
  forceTopmost = () => this.step("topmost");
  setInteractive = (on: boolean) => this.step(`interactive(${on})`);
  setCaptureProtected = (on: boolean) => this.step(`protect(${on})`);
  readCaptureAffinity = async () => {
    this.steps.push("read");
    return this.affinity;
  };
}

function setUp() {
  const window = new FakeWindow();
  return { window, controller: new OverlayController(window) };
}

const showSteps = ["place", "interactive(false)", "show", "topmost", "applyBounds(1480)", "read"];

describe("OverlayController", () => {
  it("shows in order, places twice and reads the protection back", async () => {
    const { window, controller } = setUp();
    await controller.reveal();
    expect(window.steps).toEqual(showSteps);
    expect(controller.getSnapshot()).toMatchObject({ visible: true, interactive: false, error: null });
    expect(controller.getSnapshot().capture).toEqual({
      label: "wird übertragen",
      excluded: false,
      reason: "Aufnahmeschutz ist auf dieser Plattform nicht prüfbar.",
    });
    // Revealed again on the same monitor, the overlay stays as it is.
    await controller.reveal();
    expect(window.steps).toEqual([...showSteps, "bounds"]);
  });

  it("follows the pointer to another monitor when revealed while shown", async () => {
    const { window, controller } = setUp();
    await controller.reveal();
    window.steps = [];
    window.pointerBounds = { x: -440, y: 12, width: 428, height: 624 };
    await controller.reveal();
    expect(window.steps).toEqual(["bounds", "applyBounds(-440)"]);
    expect(controller.getSnapshot()).toMatchObject({ visible: true, error: null });
    // Back on the first monitor it goes back there, and a later show starts from where it is.
    window.pointerBounds = placed;
    await controller.reveal();
    window.failNext("bounds", new Error("Kein Monitor unter dem Mauszeiger (5, 6)."));
    await controller.reveal();
    expect(window.steps).toEqual(["bounds", "applyBounds(-440)", "bounds", "applyBounds(1480)", "bounds"]);
    expect(controller.getSnapshot()).toMatchObject({
      visible: true,
      error: "Overlay nicht positioniert: Error: Kein Monitor unter dem Mauszeiger (5, 6).",
    });
  });

  it("runs a toggle that arrives during a show after the show", async () => {
    const { window, controller } = setUp();
    const held = window.hold("show");
    const reveal = controller.reveal();
    const toggle = controller.toggleVisible();
    await Promise.resolve();
    expect(window.steps).not.toContain("hide");
    held.resolve();
    await Promise.all([reveal, toggle]);
    expect(window.steps).toEqual([...showSteps, "hide"]);
    expect(controller.getSnapshot().visible).toBe(false);
  });

  it("lets the next operation run after a failing one and clears the error when it starts", async () => {
    const { window, controller } = setUp();
    window.failNext("show", "Fenster weg");
    await controller.reveal();
    expect(controller.getSnapshot()).toMatchObject({ visible: false, error: "Fenster weg" });
    expect(window.steps).toEqual(["place", "interactive(false)", "show"]);
    await controller.reveal();
    expect(controller.getSnapshot()).toMatchObject({ visible: true, error: null });
  });

  it("shows at the last placement when no monitor is found", async () => {
    const { window, controller } = setUp();
    await controller.reveal();
    await controller.hide();
    window.steps = [];
    window.failNext("place", new Error("Kein Monitor unter dem Mauszeiger (5, 6)."));
    await controller.reveal();
    expect(controller.getSnapshot()).toMatchObject({
      visible: true,
      error: "Overlay nicht positioniert: Error: Kein Monitor unter dem Mauszeiger (5, 6).",
    });
    expect(window.steps).toContain("applyBounds(1480)");
  });

  it("reads the protection back and reports a failed topmost after showing", async () => {
    const { window, controller } = setUp();
    window.failNext("topmost", "could not force topmost");
    await controller.reveal();
    expect(window.steps.at(-1)).toBe("read");
    expect(controller.getSnapshot()).toMatchObject({ visible: true, error: "could not force topmost" });
  });

  it("shows in reading mode and then switches to interactive in one step", async () => {
    const { window, controller } = setUp();
    await controller.toggleInteractive();
    expect(window.steps).toEqual([...showSteps, "interactive(true)", "read"]);
    expect(controller.getSnapshot()).toMatchObject({ visible: true, interactive: true });
  });

  it("gives the foreground back before hiding an interactive overlay", async () => {
    const { window, controller } = setUp();
    await controller.toggleInteractive();
    window.steps = [];
    await controller.toggleVisible();
    expect(window.steps).toEqual(["interactive(false)", "hide"]);
    expect(controller.getSnapshot()).toMatchObject({ visible: false, interactive: false });
  });

  it.each([
    ["the restore works", [], "Error: Modus nicht gewechselt: kein Fokus", false],
    [
      "the restore fails too",
      ["zurück geht nicht"],
      "Error: Modus nicht gewechselt: kein Fokus; Zurücksetzen scheiterte: zurück geht nicht",
      false,
    ],
  ])("names a failed mode switch when %s", async (_, restoreFailures, error, interactive) => {
    const { window, controller } = setUp();
    await controller.reveal();
    window.failNext("interactive", "kein Fokus", ...restoreFailures);
    window.steps = [];
    await controller.toggleInteractive();
    expect(window.steps).toEqual(["interactive(true)", "interactive(false)", "read"]);
    expect(controller.getSnapshot()).toMatchObject({ interactive, error });
  });

  it("toggles protection by the status read back, never by the one asked for", async () => {
    const { window, controller } = setUp();
    window.affinity = { kind: "excluded" };
    await controller.refreshCapture();
    window.affinity = { kind: "notExcluded", affinity: 0 };
    await controller.toggleCapture();
    expect(window.steps).toEqual(["read", "protect(false)", "read"]);
    expect(controller.getSnapshot().capture).toMatchObject({
      label: "wird übertragen",
      reason: "Bildschirmaufnahmen zeigen das Overlay (Display-Affinity 0x0).",
    });
    window.failNext("protect", "nicht erlaubt");
    await controller.toggleCapture();
    expect(window.steps.slice(3)).toEqual(["protect(true)", "read"]);
    expect(controller.getSnapshot().error).toBe("Aufnahmeschutz ließ sich nicht ändern: nicht erlaubt");
  });

  it("keeps each fault once and reports errors at once, outside the queue", async () => {
    const { window, controller } = setUp();
    const held = window.hold("show");
    const reveal = controller.reveal();
    controller.reportFault("a");
    controller.reportFault("b");
    controller.reportFault("a");
    controller.reportError("sofort");
    expect(controller.getSnapshot()).toMatchObject({ faults: ["a", "b"], error: "sofort" });
    held.resolve();
    await reveal;
  });
});
