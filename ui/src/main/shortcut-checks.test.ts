import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "../shared/bridge-double";
import type { ProbeOutcome } from "../shared/core-types";
import { defaultSettings } from "../shared/settings";
import { evaluateShortcutChecks, useShortcutChecks, type ProbeResult, type ShortcutCheck, type Shortcuts } from "./shortcut-checks";

const saved: Shortcuts = defaultSettings.shortcuts;
const canonical = {
  fullscreen: "shift+control+Digit1",
  region: "shift+control+Digit2",
  toggleOverlay: "shift+control+Space",
  interact: "shift+control+Enter",
};
const outcome = (o: ProbeOutcome | Record<string, unknown>): ProbeResult => ({ kind: "outcome", outcome: o as ProbeOutcome });
const owned = (c: string) => outcome({ status: "ownedByApp", canonical: c });
const escapeReason = "Esc bricht die Bereichsauswahl ab und ist reserviert";

// What the core answers for each text while the app holds the four defaults.
const answers = new Map<string, ProbeResult>([
  [saved.fullscreen, owned(canonical.fullscreen)],
  [saved.region, owned(canonical.region)],
  [saved.toggleOverlay, owned(canonical.toggleOverlay)],
  [saved.interact, owned(canonical.interact)],
  ["Ctrl+Shift+1", owned(canonical.fullscreen)],
  ["Ctrl+Shift+2", owned(canonical.region)],
  ["Ctrl+Alt+K", outcome({ status: "free", canonical: "control+alt+KeyK" })],
  ["Ctrl+Alt+T", outcome({ status: "taken", canonical: "control+alt+KeyT", message: "BadAccess" })],
  ["Escape", outcome({ status: "invalid", message: escapeReason })],
  ["Ctrl+Alt+Q", { kind: "failure", text: "Kürzel nach der Prüfung nicht freigegeben: x" }],
  ["Ctrl+Alt+W", outcome({ status: "weird", canonical: "control+alt+KeyW" })],
]);

const ok: ShortcutCheck = { state: "ok" };
const checking: ShortcutCheck = { state: "checking" };
const conflict = (text: string, duplicate?: true): ShortcutCheck =>
  duplicate ? { state: "conflict", text, duplicate } : { state: "conflict", text };
const elsewhere = conflict("Von dieser App schon für eine andere Aktion belegt.");

type Row = [string, Partial<Shortcuts>, Partial<Record<keyof Shortcuts, ShortcutCheck>>, boolean, Map<string, ProbeResult>?];

describe("checkShortcut and blocking", () => {
  it.each<Row>([
    ["the saved defaults held by the app", {}, {}, false],
    [
      "a duplicate is flagged on the later action with the earlier label",
      { region: "Ctrl+Shift+1" },
      { region: conflict('Schon für „Vollbild" vergeben.', true) },
      true,
    ],
    [
      "two swapped accelerators are both owned by the app elsewhere",
      { fullscreen: saved.region, region: saved.fullscreen },
      { fullscreen: elsewhere, region: elsewhere },
      true,
    ],
    ["a respelled saved accelerator", { fullscreen: "Ctrl+Shift+1" }, { fullscreen: elsewhere }, true],
    ["Escape is invalid", { region: "Escape" }, { region: conflict(`Kein gültiges Kürzel: ${escapeReason}`) }, true],
    [
      "an unchanged field held by another program shows its conflict without blocking",
      { interact: "Ctrl+Alt+K" },
      { toggleOverlay: conflict("Von einem anderen Programm belegt (BadAccess).") },
      false,
      new Map([...answers, [saved.toggleOverlay, outcome({ status: "taken", canonical: canonical.toggleOverlay, message: "BadAccess" })]]),
    ],
    ["a changed field taken by another program", { interact: "Ctrl+Alt+T" }, { interact: conflict("Von einem anderen Programm belegt (BadAccess).") }, true],
    ["a changed field not yet answered blocks", { region: "Ctrl+Alt+Z" }, { region: checking }, true],
    ["unchanged fields not yet answered do not", {}, { region: checking, toggleOverlay: checking, interact: checking }, false, new Map([[saved.fullscreen, owned(canonical.fullscreen)]])],
    ["a failed probe", { region: "Ctrl+Alt+Q" }, { region: conflict("Prüfung fehlgeschlagen: Kürzel nach der Prüfung nicht freigegeben: x") }, true],
    [
      "an answer of unknown status",
      { region: "Ctrl+Alt+W" },
      { region: conflict('Unerwartete Antwort der Prüfung: {"status":"weird","canonical":"control+alt+KeyW"}') },
      true,
    ],
    [
      "an invalid earlier action makes no later one a duplicate",
      { fullscreen: "Escape", region: "Escape" },
      { fullscreen: conflict(`Kein gültiges Kürzel: ${escapeReason}`), region: conflict(`Kein gültiges Kürzel: ${escapeReason}`) },
      true,
    ],
    [
      // The app could not register "Bereich", and "Vollbild" now spells the same keys: only the
      // duplicate, on a field that holds its saved text, stands in the way.
      "a duplicate blocks also on a field that holds its saved text",
      { fullscreen: "Ctrl+Alt+K" },
      { region: conflict('Schon für „Vollbild" vergeben.', true) },
      true,
      new Map([...answers, [saved.region, outcome({ status: "free", canonical: "control+alt+KeyK" })]]),
    ],
    [
      "one text in two fields: the later action is the duplicate",
      { toggleOverlay: "Ctrl+Alt+K", interact: "Ctrl+Alt+K" },
      { toggleOverlay: ok, interact: conflict('Schon für „Overlay ein/aus" vergeben.', true) },
      true,
    ],
  ])("%s", (_, changes, expected, blocking, results = answers) => {
    const draft = { ...saved, ...changes };
    const result = evaluateShortcutChecks(draft, saved, results);
    expect(result.checks).toEqual({ fullscreen: ok, region: ok, toggleOverlay: ok, interact: ok, ...expected });
    expect(result.blocking).toBe(blocking);
  });
});

describe("useShortcutChecks", () => {
  let core: BridgeDouble;
  beforeEach(() => {
    vi.useFakeTimers();
    core = installBridgeDouble();
    core.handle("shortcut_probe", ({ accelerator }) => {
      const found = answers.get(String(accelerator));
      if (found?.kind === "failure") return Promise.reject(found.text);
      return found?.outcome ?? { status: "free", canonical: `free:${String(accelerator)}` };
    });
  });
  afterEach(() => {
    cleanup();
    core.uninstall();
    vi.useRealTimers();
  });

  const probed = () => core.callsOf("shortcut_probe").map((args) => args.accelerator);
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("probes the four texts once, 300 ms after the form is built", async () => {
    const { result } = renderHook(() => useShortcutChecks(saved, saved));
    expect(result.current.checks.region).toEqual(checking);
    await wait(299);
    expect(probed()).toEqual([]);
    await wait(1);
    expect(probed()).toEqual([saved.fullscreen, saved.region, saved.toggleOverlay, saved.interact]);
    expect(result.current.checks.region).toEqual(ok);
    expect(result.current.blocking).toBe(false);
  });

  it("typing key by key sends one probe, for the last text, 300 ms after the last key", async () => {
    const { result, rerender } = renderHook(({ draft }) => useShortcutChecks(draft, saved), { initialProps: { draft: saved } });
    await wait(300);
    const before = probed().length;
    let typed = "";
    for (const key of "Ctrl+Alt+K") {
      typed += key;
      rerender({ draft: { ...saved, region: typed } });
      await wait(120);
    }
    expect(probed().slice(before)).toEqual([]);
    expect(result.current.checks.region).toEqual(checking);
    expect(result.current.blocking).toBe(true);
    await wait(180);
    expect(probed().slice(before)).toEqual(["Ctrl+Alt+K"]);
    expect(result.current.checks.region).toEqual(ok);
    expect(result.current.blocking).toBe(false);
  });

  it("a field changed back shows its cached result at once and sends nothing", async () => {
    const { result, rerender } = renderHook(({ draft }) => useShortcutChecks(draft, saved), { initialProps: { draft: saved } });
    await wait(300);
    rerender({ draft: { ...saved, region: "Escape" } });
    await wait(300);
    expect(result.current.checks.region).toEqual(conflict(`Kein gültiges Kürzel: ${escapeReason}`));
    const count = probed().length;
    rerender({ draft: { ...saved } });
    expect(result.current.checks.region).toEqual(ok);
    expect(result.current.blocking).toBe(false);
    rerender({ draft: { ...saved, region: "Escape" } });
    expect(result.current.checks.region).toEqual(conflict(`Kein gültiges Kürzel: ${escapeReason}`));
    await wait(600);
    expect(probed().length).toBe(count);
  });

  it("an answer that arrives after the field changed counts only for its own text", async () => {
    const held = core.hold<ProbeOutcome>("shortcut_probe");
    const { result, rerender } = renderHook(({ draft }) => useShortcutChecks(draft, saved), {
      initialProps: { draft: { ...saved, region: "Ctrl+Alt+K" } },
    });
    await wait(300);
    rerender({ draft: { ...saved, region: "Ctrl+Alt+L" } });
    held.resolve({ status: "free", canonical: "control+alt+KeyK" });
    await wait(0);
    expect(result.current.checks.region).toEqual(checking);
  });

  it("a closed form probes nothing more", async () => {
    const { unmount } = renderHook(() => useShortcutChecks(saved, saved));
    unmount();
    await wait(1000);
    expect(probed()).toEqual([]);
  });
});
