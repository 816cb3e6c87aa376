import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountPage } from "./mount";

const overlayPage = vi.hoisted(() => ({ createOverlayPage: vi.fn(() => ({ panel: <p>Overlay</p> })) }));
vi.mock("../overlay/overlay-page", () => overlayPage);

afterEach(() => {
  document.body.innerHTML = "";
});

describe("mountPage", () => {
  it.each(["index.html", "overlay.html", "selection.html"])("without #root, %s throws, builds nothing and shows nothing", (page) => {
    document.body.innerHTML = '<div id="other"></div>';
    const build = vi.fn(() => <p>Seite</p>);
    expect(() => mountPage(page, build)).toThrow(new Error(`#root element missing in ${page}`));
    expect(build).not.toHaveBeenCalled();
    expect(document.body.innerHTML).toBe('<div id="other"></div>');
  });
});

describe("the overlay page's start", () => {
  beforeEach(() => {
    vi.resetModules();
    overlayPage.createOverlayPage.mockClear();
  });

  it("without #root fails before it builds its controller and flow", async () => {
    await expect(import("../overlay/main")).rejects.toThrow(new Error("#root element missing in overlay.html"));
    expect(overlayPage.createOverlayPage).not.toHaveBeenCalled();
  });

  it("with #root builds them once and renders the panel", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      await import("../overlay/main");
    });
    expect(overlayPage.createOverlayPage).toHaveBeenCalledTimes(1);
    expect(document.getElementById("root")?.textContent).toBe("Overlay");
  });
});
