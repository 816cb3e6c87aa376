import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridgeDouble, settle, type BridgeDouble } from "../shared/bridge-double";
import type { ShortcutFailure } from "../shared/core-types";
import { failureTexts, useShortcutFailures } from "./shortcut-failures";

const busy: ShortcutFailure = { accelerator: "CommandOrControl+Shift+1", message: "von einem anderen Programm belegt" };
const unreadable: ShortcutFailure = { accelerator: "region", message: "Einstellungen nicht lesbar: x" };

it("failureTexts keeps the order", () => {
  expect(failureTexts([busy, unreadable])).toEqual([
    "Kürzel CommandOrControl+Shift+1 nicht verfügbar: von einem anderen Programm belegt",
    "Kürzel region nicht verfügbar: Einstellungen nicht lesbar: x",
  ]);
  expect(failureTexts([])).toEqual([]);
});

describe("useShortcutFailures", () => {
  let core: BridgeDouble;
  afterEach(() => {
    cleanup();
    core.uninstall();
  });

  it("shows the snapshot, then whatever each applied event says", async () => {
    core = installBridgeDouble().reply("shortcut_failures", [busy, unreadable]);
    const { result } = renderHook(() => useShortcutFailures());
    await act(() => settle());
    expect(result.current).toEqual(failureTexts([busy, unreadable]));
    act(() => core.emit("shortcuts://applied", [unreadable]));
    expect(result.current).toEqual(failureTexts([unreadable]));
  });

  it("an event before the snapshot's answer wins over it", async () => {
    core = installBridgeDouble();
    const snapshot = core.hold<ShortcutFailure[]>("shortcut_failures");
    const { result } = renderHook(() => useShortcutFailures());
    await act(() => settle());
    act(() => core.emit("shortcuts://applied", []));
    snapshot.resolve([busy]);
    await act(() => settle());
    expect(result.current).toEqual([]);
  });

  it("an empty event removes the failed snapshot's alert", async () => {
    core = installBridgeDouble().reject("shortcut_failures", "Registrierung nach 10 s nicht abgeschlossen");
    const { result } = renderHook(() => useShortcutFailures());
    await act(() => settle());
    expect(result.current).toEqual(["Kürzel-Status nicht abrufbar: Registrierung nach 10 s nicht abgeschlossen"]);
    act(() => core.emit("shortcuts://applied", []));
    expect(result.current).toEqual([]);
  });

  it("a failed subscription stands first for good", async () => {
    core = installBridgeDouble().reply("shortcut_failures", [busy]).fail("listen", new Error("kein Kanal"));
    const { result } = renderHook(() => useShortcutFailures());
    await act(() => settle());
    expect(result.current).toEqual(["Kürzel-Änderungen nicht verfolgbar: Error: kein Kanal", ...failureTexts([busy])]);
  });

  it("unsubscribes when the page goes", async () => {
    core = installBridgeDouble().reply("shortcut_failures", []);
    const { unmount } = renderHook(() => useShortcutFailures());
    await act(() => settle());
    expect(core.listenerCount("shortcuts://applied")).toBe(1);
    unmount();
    expect(core.listenerCount("shortcuts://applied")).toBe(0);
  });
});
