import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridgeDouble, settle, type BridgeDouble, type BridgeDoubleOptions } from "../bridge-double";
import { defaultSettings, type Settings } from "./model";
import { classifySettings, openSettingsStore, readStoredSettings, settingsKey } from "./store";
import { useSettings } from "./use-settings";

let core: BridgeDouble;
afterEach(() => {
  cleanup();
  core.uninstall();
});

const copy = (): Settings => JSON.parse(JSON.stringify(defaultSettings));
const edited = (model: string): Settings => ({ ...copy(), ai: { model, reasoningEffort: "high" } });

async function start(options: BridgeDoubleOptions = {}, strict = false) {
  core = installBridgeDouble(options);
  core.reply("shortcuts_apply", []);
  const hook = renderHook(() => useSettings(), { wrapper: strict ? StrictMode : undefined });
  await waitFor(() => expect(hook.result.current.state.status).not.toBe("loading"));
  return hook;
}

const unreadableMessage = (path: string) =>
  `${path} existiert, enthält aber keine lesbaren Einstellungen (beschädigt, gesperrt oder ohne Eintrag „settings“). Die Datei wird nicht überschrieben. Datei reparieren oder umbenennen (dann gelten die Vorgaben) und die App neu starten.`;

describe("load sequence", () => {
  it.each([false, true])("first start writes the defaults once (strict mode %s)", async (strict) => {
    const { result } = await start({}, strict);
    expect(result.current.state).toEqual({ status: "ready", settings: copy() });
    expect(core.savedData("settings.json")).toEqual({ settings: copy() });
    const writes = core.journal.filter((e) => e.kind === "store" && (e.op === "set" || e.op === "save"));
    expect(writes.map((e) => e.kind === "store" && e.op)).toEqual(["set", "save"]);
    expect(core.journal.find((e) => e.kind === "store" && e.op === "load")).toMatchObject({
      value: { autoSave: false, defaults: {} },
    });
  });

  it.each<[string, BridgeDoubleOptions["files"]]>([
    ["a file that is not JSON", { "settings.json": { unreadable: "{not json" } }],
    ["a file holding only another key", { "settings.json": { other: 1 } }],
  ])("%s is reported and never written", async (_, files) => {
    const { result } = await start({ files });
    expect(result.current.state).toEqual({
      status: "unreadable",
      message: unreadableMessage("/home/test/.config/varnex/settings.json"),
    });
    expect(core.journal.filter((e) => e.kind === "store" && /set|save/.test(e.op))).toEqual([]);
    expect(core.files.get("settings.json")).toEqual(
      files!["settings.json"] && "unreadable" in files!["settings.json"]
        ? { kind: "unreadable", text: "{not json" }
        : { kind: "json", data: { other: 1 } },
    );
    expect(core.keyListenerCount("settings.json", settingsKey)).toBe(0);
    expect(await result.current.save(copy())).toEqual([
      { path: "", message: "Speichern nicht möglich (Zustand: unreadable)." },
    ]);
  });

  it.each<[string, (core: BridgeDouble) => void, string]>([
    ["the store cannot be opened", (c) => c.fail("load", "store kaputt"), "store kaputt"],
    ["existing_store_file rejects", (c) => c.reject("existing_store_file", "kein Zugriff"), "kein Zugriff"],
    ["writing the defaults fails", (c) => c.fail("save", new Error("Platte voll")), "Platte voll"],
    ["the store cannot be read", (c) => c.fail("get", "lesen kaputt"), "lesen kaputt"],
    ["the change listener cannot be set up", (c) => c.fail("onKeyChange", "kein Kanal"), "kein Kanal"],
  ])("%s: unreadable with the failure's message", async (_, script, message) => {
    core = installBridgeDouble();
    script(core);
    const { result } = renderHook(() => useSettings());
    await waitFor(() => expect(result.current.state).toEqual({ status: "unreadable", message }));
  });

  it.each<[string, unknown, string]>([
    ["a newer version", { ...copy(), version: 2 }, "newer"],
    ["an empty model", { ...copy(), ai: { model: "", reasoningEffort: "low" } }, "invalid"],
  ])("%s is classified and not written", async (_, stored, status) => {
    const { result } = await start({ files: { "settings.json": { settings: stored as Record<string, unknown> } } });
    expect(result.current.state.status).toBe(status);
    expect(core.journal.some((e) => e.kind === "store" && e.op === "save")).toBe(false);
    expect(await result.current.save(copy())).toEqual([
      { path: "", message: `Speichern nicht möglich (Zustand: ${status}).` },
    ]);
  });

  it("follows changes that another window makes", async () => {
    const { result } = await start();
    act(() => core.setFromElsewhere("settings.json", settingsKey, { ...copy(), version: 7 }));
    expect(result.current.state.status).toBe("newer");
  });

  it("a read for one request sees what the main page set last", async () => {
    const { result } = await start();
    await act(async () => {
      await result.current.save(edited("zuletzt"));
    });
    expect(await readStoredSettings()).toEqual({ ok: true, settings: edited("zuletzt"), fresh: false });
    expect(core.journal.at(-1)).toMatchObject({ kind: "store", op: "get" });
  });

  it("unmounted during the load: no state change, listener removed", async () => {
    core = installBridgeDouble();
    const pending = core.hold<string | null>("existing_store_file");
    const { result, unmount } = renderHook(() => useSettings());
    await settle();
    unmount();
    pending.resolve(null);
    await settle();
    expect(result.current.state.status).toBe("loading");
    expect(core.keyListenerCount("settings.json", settingsKey)).toBe(0);
  });

  it("keeps listening after the strict-mode remount", async () => {
    const { result } = await start({}, true);
    expect(core.keyListenerCount("settings.json", settingsKey)).toBe(1);
    act(() => core.setFromElsewhere("settings.json", settingsKey, { ...copy(), overlay: { opacity: 90 } }));
    expect(result.current.state).toMatchObject({ status: "ready", settings: { overlay: { opacity: 90 } } });
  });
});

describe("save", () => {
  it("validates, sets, saves, then applies the shortcuts", async () => {
    const { result } = await start();
    const before = core.journal.length;
    let issues: unknown;
    await act(async () => {
      issues = await result.current.save({ ...edited("  neu  "), extra: 1 });
    });
    expect(issues).toEqual([]);
    const steps = core.journal.slice(before).map((e) => (e.kind === "invoke" ? e.command : e.kind === "store" ? e.op : e.kind));
    expect(steps.filter((s) => s !== "get")).toEqual(["set", "save", "shortcuts_apply"]);
    expect(result.current.state).toEqual({ status: "ready", settings: edited("neu") });
    expect(core.savedData("settings.json")).toEqual({ settings: edited("neu") });
  });

  it("a draft with colliding accelerators writes nothing and applies nothing", async () => {
    const { result } = await start();
    const before = core.journal.length;
    const draft = copy();
    draft.shortcuts.interact = "cmdorctrl+shift+space";
    expect(await result.current.save(draft)).toEqual([
      { path: "shortcuts.interact", message: "Overlay bedienen hat dasselbe Kürzel wie Overlay ein/aus." },
    ]);
    expect(core.journal.slice(before)).toEqual([]);
  });

  it("a failed file save restores the previous value everywhere", async () => {
    const { result } = await start();
    const overlayStore = await openSettingsStore();
    core.failSave = "Failed to write settings.json: Zugriff verweigert";
    let issues: unknown;
    await act(async () => {
      issues = await result.current.save(edited("unsaved"));
    });
    expect(issues).toEqual([
      { path: "", message: "Speichern fehlgeschlagen: Failed to write settings.json: Zugriff verweigert" },
    ]);
    expect(result.current.state).toEqual({ status: "ready", settings: copy() });
    expect(classifySettings(await overlayStore.get(settingsKey))).toEqual({ status: "ready", settings: copy() });
    expect(core.savedData("settings.json")).toEqual({ settings: copy() });
    expect(core.callsOf("shortcuts_apply")).toHaveLength(0);
  });

  it("change events of its own writes that come late do not move the state; a change from elsewhere does", async () => {
    const { result } = await start();
    core.holdChanges = true;
    core.failSave = "voll";
    await act(async () => {
      await result.current.save(edited("unsaved"));
    });
    core.setFromElsewhere("settings.json", settingsKey, edited("anderswo"));
    expect(core.heldChanges).toHaveLength(3);
    const states: unknown[] = [];
    while (core.heldChanges.length > 0) {
      act(() => void core.releaseChange());
      states.push(result.current.state);
    }
    expect(states).toEqual([
      { status: "ready", settings: copy() },
      { status: "ready", settings: copy() },
      { status: "ready", settings: edited("anderswo") },
    ]);
  });

  it("a failed set leaves everything as it was", async () => {
    const { result } = await start();
    core.fail("set", "set kaputt", 1);
    expect(await result.current.save(edited("x"))).toEqual([{ path: "", message: "Speichern fehlgeschlagen: set kaputt" }]);
    expect(result.current.state).toEqual({ status: "ready", settings: copy() });
  });

  it("a rejected shortcuts_apply keeps the saved settings", async () => {
    const { result } = await start();
    core.reject("shortcuts_apply", "Dienst weg");
    let issues: unknown;
    await act(async () => {
      issues = await result.current.save(edited("gespeichert"));
    });
    expect(issues).toEqual([{ path: "shortcuts", message: "Kürzel nicht übernommen: Dienst weg" }]);
    expect(result.current.state).toEqual({ status: "ready", settings: edited("gespeichert") });
    expect(core.savedData("settings.json")).toEqual({ settings: edited("gespeichert") });
  });

  it("while loading is refused", async () => {
    core = installBridgeDouble();
    core.hold("existing_store_file");
    const { result } = renderHook(() => useSettings());
    expect(await result.current.save(copy())).toEqual([
      { path: "", message: "Speichern nicht möglich (Zustand: loading)." },
    ]);
  });
});

describe("repair", () => {
  it("writes the repaired structure from the invalid state", async () => {
    const stored = { ...copy(), ai: { model: "", reasoningEffort: "high" } };
    const { result } = await start({ files: { "settings.json": { settings: stored } } });
    expect(result.current.state).toMatchObject({ status: "invalid", issues: [{ path: "ai.model" }] });
    let issues: unknown;
    await act(async () => {
      issues = await result.current.repair();
    });
    expect(issues).toEqual([]);
    expect(result.current.state).toEqual({ status: "ready", settings: copy() });
    expect(core.savedData("settings.json")).toEqual({ settings: copy() });
    expect(core.callsOf("shortcuts_apply")).toHaveLength(1);
  });

  it("does nothing outside the invalid state", async () => {
    const { result } = await start({ files: { "settings.json": { settings: { ...copy(), version: 2 } } } });
    expect(await result.current.repair()).toEqual([]);
    expect(core.journal.some((e) => e.kind === "store" && e.op === "save")).toBe(false);
  });
});
