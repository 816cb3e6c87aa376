import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { frameKind } from "../overlay/overlay-panel";
import { describeCaptureAffinity } from "../overlay/overlay-window";
import { GeneralTab } from "./general-tab";
import { UpdaterStatus } from "./updater-status";

const version = { state: "ready", version: "0.1.4" } as const;

describe("the update line of a build without an update server", () => {
  it("the general tab says so plainly, in the muted style, and offers no check", () => {
    render(<GeneralTab version={version} onCheckForUpdates={vi.fn()} updatesOff opacity={75} onOpacityChange={vi.fn()} />);
    expect(screen.getByText("Version 0.1.4")).toBeTruthy();
    const note = screen.getByText("Updates sind in diesem Build ausgeschaltet: Es ist kein Update-Server eingerichtet.");
    expect(note.className).toContain("text-muted-foreground");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("a build with an update server keeps its check button and no such note", () => {
    const check = vi.fn();
    render(<GeneralTab version={version} onCheckForUpdates={check} opacity={75} onOpacityChange={vi.fn()} />);
    screen.getByRole("button", { name: "Nach Updates suchen" }).click();
    expect(check).toHaveBeenCalledTimes(1);
    expect(screen.queryByText(/ausgeschaltet/)).toBeNull();
  });

  it("the main page's status shows nothing", () => {
    const { container } = render(<UpdaterStatus updater={{ state: { kind: "off" }, checkNow: vi.fn(), install: vi.fn() }} />);
    expect(container.textContent).toBe("");
  });
});

describe("the capture protection lines", () => {
  it("say what X11 gives: no protection, the overlay's badge always reads broadcast and its frame is red", () => {
    render(<GeneralTab version={version} onCheckForUpdates={vi.fn()} opacity={75} onOpacityChange={vi.fn()} />);
    const line = screen.getByText("Aufnahmeschutz: unter X11 nicht möglich");
    const note = line.nextElementSibling as HTMLElement;
    expect(note.className).toContain("text-muted-foreground");
    // What the overlay shows for the only answer its window gives on X11.
    const status = describeCaptureAffinity({ kind: "unverifiable" });
    expect(note.textContent).toContain(`„${status.label}“`);
    expect(frameKind({ capture: status, interactive: false } as Parameters<typeof frameKind>[0])).toBe("broadcast");
    expect(note.textContent).toContain("roten Rahmen");
    const tab = screen.getByRole("region", { name: "Allgemein" });
    expect(tab.textContent).not.toMatch(/bei jedem Start an|abschaltbar|„privat“/);
  });
});
