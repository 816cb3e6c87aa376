import { act, render, screen } from "@testing-library/react";
import { cloneElement, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WindowShape } from "../shared/bridge";
import { installBridgeDouble, settle, type BridgeDouble } from "../shared/bridge-double";
import { defaultSettings } from "../shared/settings";
import { createOverlayPage } from "./overlay-page";
import { panelShape } from "./panel-shape";

// jsdom lays nothing out: the panel's box is what the test says, and a resize is what it triggers.
let box = { x: 3.5, y: 3.5, width: 421, height: 80 };
const observers: ResizeObserverCallback[] = [];
class FakeResizeObserver {
  constructor(private callback: ResizeObserverCallback) {}
  observe() {
    observers.push(this.callback);
  }
  unobserve() {}
  disconnect() {
    observers.splice(observers.indexOf(this.callback), 1);
  }
}
const resizeTo = (height: number) =>
  act(() => {
    box = { ...box, height };
    for (const callback of [...observers]) callback([], {} as ResizeObserver);
  });

let core: BridgeDouble;

beforeEach(() => {
  box = { x: 3.5, y: 3.5, width: 421, height: 80 };
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
    () => ({ ...box, top: box.y, left: box.x, right: box.x + box.width, bottom: box.y + box.height }) as DOMRect,
  );
  core = installBridgeDouble({ windowLabel: "overlay", files: { "settings.json": { settings: defaultSettings } } });
  core
    .reply("overlay_set_bounds", null)
    .reply("overlay_force_topmost", null)
    .reply("overlay_take_foreground", true)
    .reply("overlay_restore_foreground", true);
  core.monitors = [
    {
      name: "one",
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
      scaleFactor: 1,
    },
  ];
});

afterEach(() => {
  core.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const shapesSent = () =>
  core.journal.flatMap((entry) => (entry.kind === "window" && entry.op === "setShape" ? [entry.value as WindowShape] : []));

async function mount(panel?: (page: ReturnType<typeof createOverlayPage>) => ReactElement) {
  const page = createOverlayPage();
  render(panel ? panel(page) : page.panel);
  await act(() => settle());
  return page;
}

describe("the overlay window's outline", { timeout: 30_000 }, () => {
  it("grows the panel's box by its ring, the corners with it", () => {
    expect(panelShape({ x: 3.5, y: 3.5, width: 421, height: 80 }, 10.5, 4)).toEqual({
      x: -0.5,
      y: -0.5,
      width: 429,
      height: 88,
      radius: 14.5,
    });
    expect(panelShape({ x: 3.5, y: 3.5, width: 421, height: 80 }, 10.5, 0)).toEqual({
      x: 3.5,
      y: 3.5,
      width: 421,
      height: 80,
      radius: 10.5,
    });
  });

  it.each([
    ["none", false, { kind: "excluded" }, 0],
    ["interactive", true, { kind: "excluded" }, 2],
    ["broadcast", false, { kind: "unverifiable" }, 4],
    ["broadcast", true, { kind: "unverifiable" }, 4],
  ])("follows the %s frame's ring (interactive: %s)", async (frame, interactive, affinity, ring) => {
    core.reply("overlay_capture_affinity", affinity);
    const { controller } = await mount();
    if (interactive) await act(() => controller.toggleInteractive());
    await act(() => settle());
    expect(screen.getByRole("region", { name: "Varnex" }).dataset.frame).toBe(frame);
    expect(shapesSent().at(-1)).toEqual({ x: 3.5 - ring, y: 3.5 - ring, width: 421 + 2 * ring, height: 80 + 2 * ring, radius: ring });
  });

  it("follows the panel as it grows and shrinks, sending each outline once", async () => {
    core.reply("overlay_capture_affinity", { kind: "unverifiable" });
    await mount();
    await resizeTo(300);
    await act(() => settle());
    await resizeTo(300);
    await resizeTo(120);
    await act(() => settle());
    // Before the protection is read back the panel has no ring yet.
    expect(shapesSent().map((shape) => shape.height)).toEqual([80, 88, 308, 128]);
  });

  it("sends only the latest outline once the one on its way has arrived", async () => {
    core.reply("overlay_capture_affinity", { kind: "unverifiable" });
    const sent: number[] = [];
    const arrivals: (() => void)[] = [];
    const setShape = (shape: WindowShape) => {
      sent.push(shape.height);
      return new Promise<void>((resolve) => arrivals.push(resolve));
    };
    await mount((page) => cloneElement(page.panel, { setShape }));
    const first = sent.length;
    await resizeTo(200);
    await resizeTo(300);
    await resizeTo(400);
    expect(sent.length).toBe(first);
    await act(async () => {
      arrivals.forEach((arrive) => arrive());
      await settle();
    });
    expect(sent.at(-1)).toBe(408);
    expect(sent).not.toContain(208);
    expect(sent).not.toContain(308);
  });

  it("shows a failure once as a lasting fault", async () => {
    core.reply("overlay_capture_affinity", { kind: "unverifiable" });
    core.fail("window.setShape", "Command window:set_shape not allowed by ACL");
    await mount();
    await resizeTo(200);
    await act(() => settle());
    expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual([
      "Fensterumriss nicht gesetzt: Command window:set_shape not allowed by ACL",
    ]);
  });
});
