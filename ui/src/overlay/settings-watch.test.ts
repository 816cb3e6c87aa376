import { describe, expect, it } from "vitest";
import { selectInteractShortcut, selectOverlayOpacity } from "./settings-watch";

// The defaults as the settings file documents them, written out so that a changed default shows.
const defaultInteract = "CommandOrControl+Shift+Enter";
const defaultOpacity = 75;

describe("selectInteractShortcut", () => {
  it.each([
    ["no settings", undefined, defaultInteract],
    ["a list", [], defaultInteract],
    ["no shortcuts", { version: 1 }, defaultInteract],
    ["shortcuts that are no object", { shortcuts: "x" }, null],
    ["no interact shortcut", { shortcuts: {} }, defaultInteract],
    ["blanks around it", { shortcuts: { interact: "  Alt+Q " } }, "Alt+Q"],
    ["an empty text", { shortcuts: { interact: "" } }, ""],
    ["a number", { shortcuts: { interact: 5 } }, null],
  ])("%s", (_, value, expected) => {
    expect(selectInteractShortcut(value)).toBe(expected);
  });
});

describe("selectOverlayOpacity", () => {
  it.each([
    ["no settings", undefined, { ok: true, opacity: defaultOpacity }],
    ["no overlay key", { version: 1 }, { ok: true, opacity: defaultOpacity }],
    ["80", { overlay: { opacity: 80 } }, { ok: true, opacity: 80 }],
    ["an empty overlay object", { overlay: {} }, { ok: true, opacity: defaultOpacity }],
    ["60", { overlay: { opacity: 60 } }, { ok: false, message: "Die Deckkraft muss mindestens 65 % sein." }],
    ["a fraction", { overlay: { opacity: 70.5 } }, { ok: false, message: "Die Deckkraft muss eine ganze Prozentzahl sein." }],
    ["no object", { overlay: 3 }, { ok: false, message: "Die Overlay-Einstellungen müssen ein Objekt sein." }],
  ])("%s", (_, value, expected) => {
    expect(selectOverlayOpacity(value)).toEqual(expected);
  });
});
