import { describe, expect, it } from "vitest";
import { describeCaptureAffinity, panelBounds } from "./overlay-window";

describe("panelBounds", () => {
  const area = (x: number, width: number) => ({ x, y: 0, width, height: 1040 });
  it.each([
    ["scale 1", area(0, 1920), 1, { x: 1480, y: 12, width: 428, height: 624 }],
    ["scale 1.25", area(0, 1920), 1.25, { x: 1920 - 535 - 15, y: 15, width: 535, height: 624 }],
    ["scale 1.5", area(0, 1920), 1.5, { x: 1260, y: 18, width: 642, height: 624 }],
    ["scale 1.125 rounds halves up", area(0, 1920), 1.125, { x: 1920 - 482 - 14, y: 14, width: 482, height: 624 }],
    ["monitor left of the primary", area(-1920, 1920), 1, { x: -440, y: 12, width: 428, height: 624 }],
    ["narrow work area", area(100, 400), 1, { x: 112, y: 12, width: 376, height: 624 }],
  ])("%s", (_, workArea, scale, expected) => {
    expect(panelBounds(workArea, scale)).toEqual(expected);
  });

  it("keeps the work area's top offset and takes 60 % of its height unscaled", () => {
    expect(panelBounds({ x: 1920, y: 40, width: 1920, height: 1000 }, 2)).toEqual({
      x: 1920 + 1920 - 856 - 24,
      y: 64,
      width: 856,
      height: 600,
    });
  });
});

describe("describeCaptureAffinity", () => {
  it.each([
    [{ kind: "excluded" }, "privat", true, "Von Bildschirmaufnahmen ausgeschlossen."],
    [{ kind: "notExcluded", affinity: 0 }, "wird übertragen", false, "Bildschirmaufnahmen zeigen das Overlay (Display-Affinity 0x0)."],
    [{ kind: "notExcluded", affinity: 0x1a }, "wird übertragen", false, "Bildschirmaufnahmen zeigen das Overlay (Display-Affinity 0x1a)."],
    [{ kind: "error", message: "kein Fenster" }, "wird übertragen", false, "Aufnahmeschutz nicht lesbar: kein Fenster"],
    [{ kind: "unverifiable" }, "wird übertragen", false, "Aufnahmeschutz ist auf dieser Plattform nicht prüfbar."],
  ] as const)("%j", (affinity, label, excluded, reason) => {
    expect(describeCaptureAffinity(affinity)).toEqual({ label, excluded, reason });
  });
});
