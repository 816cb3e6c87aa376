import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, settle, type BridgeDouble } from "../shared/bridge-double";
import { defaultSettings } from "../shared/settings";
import {
  askSettings,
  askSettingsFrom,
  CaptureFlow,
  followedAskSettings,
  sendCaptureAsk,
  sendCaptureFollowUp,
  subscribeCapture,
  type CallSettings,
} from "./flow-store";

let core: BridgeDouble;
let reveals: number;

function makeFlow(readSettings: () => CallSettings | Promise<CallSettings> = askSettings) {
  reveals = 0;
  const flow = new CaptureFlow({
    askSettings: readSettings,
    ask: sendCaptureAsk,
    followUp: sendCaptureFollowUp,
    reveal: async () => {
      reveals++;
    },
  });
  return flow;
}

const settingsWith = (change: Record<string, unknown>) => ({ settings: { ...defaultSettings, ...change } });

beforeEach(() => {
  core = installBridgeDouble({ windowLabel: "overlay", files: { "settings.json": settingsWith({}) } });
  core.reply("capture_ask", null).reply("capture_follow_up", null);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

describe("CaptureFlow", () => {
  it("asks with the settings of that moment, in the request's field order", async () => {
    const flow = makeFlow();
    flow.dispatch({ type: "captureStarted", captureId: 3, mode: "fullscreen" });
    flow.dispatch({ type: "captured", captureId: 3 });
    await settle();
    const [ask] = core.callsOf("capture_ask");
    const request = ask.request as Record<string, unknown>;
    expect(Object.keys(request)).toEqual(["captureId", "region", "model", "reasoningEffort", "instructions"]);
    expect(request).toEqual({
      captureId: 3,
      region: null,
      model: "gpt-5-mini",
      reasoningEffort: "low",
      instructions: defaultSettings.templates[0].instruction,
    });
    expect(reveals).toBe(1);

    core.channel.send({ type: "started", requestId: 1, keySource: "keychain", model: "gpt-5-mini" });
    core.channel.send({ type: "done", text: "Fertig" });
    core.setFromElsewhere("settings.json", "settings", {
      ...defaultSettings,
      ai: { model: "gpt-5", reasoningEffort: "high" },
    });
    expect(flow.followUp("Und?")).toBe(true);
    await settle();
    const [followUp] = core.callsOf("capture_follow_up");
    const next = followUp.request as Record<string, unknown>;
    expect(Object.keys(next)).toEqual(["captureId", "history", "question", "model", "reasoningEffort", "instructions"]);
    expect(next).toMatchObject({
      history: [{ question: null, answer: "Fertig" }],
      question: "Und?",
      model: "gpt-5",
      reasoningEffort: "high",
    });
  });

  it.each([
    ["no settings stored", undefined, "Einstellungen nicht nutzbar: Error: Keine Einstellungen gespeichert (Grund im Hauptfenster)."],
    [
      "settings that do not validate",
      { ...defaultSettings, ai: { model: " ", reasoningEffort: "low" }, activeTemplateId: "weg" },
      "Einstellungen nicht nutzbar: Error: ai.model: Das Modell darf nicht leer sein.; activeTemplateId: Die aktive Vorlage „weg\" existiert nicht.",
    ],
    ["a stored value that is no object", "kaputt", "Einstellungen nicht nutzbar: Error: Einstellungen: Die gespeicherten Einstellungen sind kein Objekt."],
  ])("ends the answer in an error and invokes nothing with %s", async (_, stored, message) => {
    core.setFile("settings.json", stored === undefined ? {} : { settings: stored });
    const flow = makeFlow();
    flow.dispatch({ type: "captureStarted", captureId: 1, mode: "fullscreen" });
    flow.dispatch({ type: "captured", captureId: 1 });
    await settle();
    expect(core.callsOf("capture_ask")).toEqual([]);
    expect(flow.getSnapshot().shown?.answer).toEqual({ status: "error", error: { kind: "invalidInput", message }, text: "" });
  });

  it("names a missing active template", () => {
    expect(() => askSettingsFrom({ ...defaultSettings, activeTemplateId: "x" })).toThrow('Aktive Vorlage „x" fehlt.');
  });

  it.each([
    ["an AiError", { kind: "rateLimited", message: "Zu viele" }, { kind: "rateLimited", message: "Zu viele" }],
    ["a text", "kaputt", { kind: "api", message: "Interner Fehler beim KI-Aufruf: kaputt" }],
  ])("ends the answer in an error when the command rejects with %s", async (_, rejection, error) => {
    core.reject("capture_ask", rejection);
    const flow = makeFlow();
    flow.dispatch({ type: "captureStarted", captureId: 1, mode: "fullscreen" });
    flow.dispatch({ type: "captured", captureId: 1 });
    await settle();
    expect(flow.getSnapshot().shown?.answer).toEqual({ status: "error", error, text: "" });
  });

  it("turns a transition fault into a failure on display and recovers with the next capture", async () => {
    const flow = makeFlow();
    const seen: string[] = [];
    flow.subscribe(() => seen.push(flow.getSnapshot().step));
    flow.dispatch({ type: "captured", captureId: 2 });
    expect(flow.getSnapshot()).toMatchObject({
      step: "failed",
      failure: "Interner Ablauffehler: FlowError: captured im Zustand idle",
    });
    expect(reveals).toBe(1);
    flow.dispatch({ type: "captureStarted", captureId: 3, mode: "fullscreen" });
    flow.dispatch({ type: "captured", captureId: 3 });
    await settle();
    core.channel.send({ type: "delta", text: "zu früh" });
    expect(flow.getSnapshot().failure).toBe("Interner Ablauffehler: Error: delta im Zustand sending");
    expect(seen).toEqual(["failed", "capturing", "answering", "failed"]);
  });
});

describe("followedAskSettings", () => {
  const reads = () => core.journal.filter((entry) => entry.kind === "store" && entry.op === "get").length;

  it("reads the store once, then takes each change saved elsewhere without reading again", async () => {
    const read = followedAskSettings();
    expect(await read()).toMatchObject({ model: "gpt-5-mini", reasoningEffort: "low" });
    expect(await read()).toMatchObject({ model: "gpt-5-mini" });
    expect(reads()).toBe(1);
    core.setFromElsewhere("settings.json", "settings", { ...defaultSettings, ai: { model: "gpt-5", reasoningEffort: "high" } });
    expect(await read()).toMatchObject({ model: "gpt-5", reasoningEffort: "high" });
    core.setFromElsewhere("settings.json", "settings", { ...defaultSettings, activeTemplateId: "weg" });
    expect(read).toThrow("activeTemplateId");
    expect(reads()).toBe(1);
  });

  it("reads again on the next call after a failed first read", async () => {
    core.fail("get", "nicht lesbar", 1);
    const read = followedAskSettings();
    await expect(read()).rejects.toBe("nicht lesbar");
    expect(await read()).toMatchObject({ model: "gpt-5-mini" });
  });

  it("asks without a store read once the settings are followed, within the event itself", async () => {
    const read = followedAskSettings();
    await read();
    const before = reads();
    const flow = makeFlow(read);
    flow.dispatch({ type: "captureStarted", captureId: 4, mode: "region" });
    flow.dispatch({ type: "captured", captureId: 4 });
    // No await: the ask leaves before anything else queued behind this event, such as the render.
    flow.dispatch({ type: "selectionEnded", captureId: 4, result: { kind: "selected", rect: { x: 1, y: 2, width: 30, height: 40 } } });
    expect(core.callsOf("capture_ask")).toHaveLength(1);
    expect(core.callsOf("capture_ask")[0].request).toMatchObject({ captureId: 4, region: { x: 1, y: 2, width: 30, height: 40 } });
    expect(reads()).toBe(before);
    // Settings that stopped validating still end the answer in an error, not in a thrown event.
    core.setFromElsewhere("settings.json", "settings", { ...defaultSettings, activeTemplateId: "weg" });
    flow.dispatch({ type: "captureStarted", captureId: 5, mode: "fullscreen" });
    flow.dispatch({ type: "captured", captureId: 5 });
    expect(core.callsOf("capture_ask")).toHaveLength(1);
    expect(flow.getSnapshot().shown?.answer).toMatchObject({ status: "error", error: { kind: "invalidInput" } });
  });
});

describe("subscribeCapture", () => {
  it("maps the four native events and removes all four", async () => {
    const events: unknown[] = [];
    const stop = await subscribeCapture((event) => events.push(event));
    core.emit("capture://started", { captureId: 1, mode: "region" });
    core.emit("capture://captured", { captureId: 1 });
    core.emit("capture://failed", { captureId: 1, message: "m" });
    core.emit("selection://end", { captureId: 1, result: { kind: "cancelled" } });
    expect(events).toEqual([
      { type: "captureStarted", captureId: 1, mode: "region" },
      { type: "captured", captureId: 1 },
      { type: "captureFailed", captureId: 1, message: "m" },
      { type: "selectionEnded", captureId: 1, result: { kind: "cancelled" } },
    ]);
    stop();
    expect(["capture://started", "capture://captured", "capture://failed", "selection://end"].map((e) => core.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });

  it("rejects and leaves nothing connected when one registration fails", async () => {
    core.fail("listen", "kein Kanal", 1);
    await expect(subscribeCapture(() => {})).rejects.toBe("kein Kanal");
    expect(["capture://started", "capture://captured", "capture://failed", "selection://end"].map((e) => core.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });
});
