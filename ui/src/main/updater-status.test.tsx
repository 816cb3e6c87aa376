import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { UpdateState } from "./updater";
import { UpdaterStatus } from "./updater-status";

describe("UpdaterStatus", () => {
  it.each<[UpdateState, string, string | null, number | null, string | null]>([
    [{ kind: "checking" }, "Suche nach Updates …", null, null, null],
    [{ kind: "up-to-date" }, "Aktuell", "Nach Updates suchen", null, null],
    [{ kind: "available", version: "0.2.0" }, "Update auf v0.2.0 verfügbar", "Installieren und neu starten", null, null],
    [{ kind: "downloading", version: "0.2.0", percent: null }, "Lade v0.2.0 …", null, null, null],
    [{ kind: "downloading", version: "0.2.0", percent: 33 }, "Lade v0.2.0 … 33 %", null, 33, null],
    [{ kind: "installing", version: "0.2.0" }, "Installiere v0.2.0 …", null, null, null],
    [{ kind: "error", phase: "check", message: "Zeitüberschreitung" }, "Update-Prüfung fehlgeschlagen", "Erneut prüfen", null, "Zeitüberschreitung"],
    [{ kind: "error", phase: "install", message: "Signatur ungültig" }, "Update fehlgeschlagen", "Erneut prüfen", null, "Signatur ungültig"],
  ])("%j", async (state, text, button, percent, message) => {
    const updater = { state, checkNow: vi.fn(), install: vi.fn() };
    render(<UpdaterStatus updater={updater} />);
    expect(screen.getByText(text)).toBeTruthy();
    const buttons = screen.queryAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(button ? [button] : []);
    const bar = screen.queryByRole("progressbar", { name: "Download" });
    expect(bar?.getAttribute("aria-valuenow") ?? null).toBe(percent === null ? null : String(percent));
    expect(message === null || screen.getByText(message) !== null).toBe(true);
    if (button) {
      await userEvent.click(buttons[0]);
      const called = state.kind === "available" ? updater.install : updater.checkNow;
      expect(called).toHaveBeenCalledTimes(1);
    }
  });
});
