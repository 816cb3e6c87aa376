import { act, cleanup, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, settle, type BridgeDouble } from "../bridge-double";
import type { AiEvent, AskRequest } from "../core-types";
import { useAiAsk } from "./use-ai-ask";

let core: BridgeDouble;
afterEach(() => {
  cleanup();
  core.uninstall();
});

const request: AskRequest = { model: "gpt-5-mini", instructions: "i", imageBase64: "AAAA", reasoningEffort: "low" };
const started = (requestId: number): AiEvent => ({ type: "started", requestId, keySource: "environment", model: "gpt-5-mini" });

function setup(strict = false) {
  core = installBridgeDouble();
  core.hold("ai_ask"); // resolves only when the request ends, as the core does
  core.reply("ai_cancel", true);
  return renderHook(() => useAiAsk(), { wrapper: strict ? StrictMode : undefined });
}

const send = (index: number, event: AiEvent) => act(() => core.channels[index].send(event));

describe("useAiAsk", () => {
  it("passes the request and a fresh channel to ai_ask", async () => {
    const { result } = setup();
    act(() => result.current.ask(request));
    expect(result.current.state).toEqual({ status: "sending" });
    expect(core.callsOf("ai_ask")).toEqual([{ request, onEvent: core.channels[0] }]);
    send(0, started(3));
    send(0, { type: "delta", text: "Hal" });
    expect(result.current.state).toMatchObject({ status: "streaming", requestId: 3, text: "Hal" });
  });

  it("ignores every event of an older ask", () => {
    const { result } = setup();
    act(() => result.current.ask(request));
    send(0, started(1));
    act(() => result.current.ask(request));
    send(0, { type: "delta", text: "alt" });
    send(0, { type: "cancelled" });
    expect(result.current.state).toEqual({ status: "sending" });
    send(1, started(2));
    send(1, { type: "done", text: "neu" });
    expect(result.current.state).toMatchObject({ status: "answered", text: "neu" });
    expect(core.callsOf("ai_cancel")).toEqual([]);
  });

  it("turns a misfit event into an internal error that keeps the text", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = setup();
    act(() => result.current.ask(request));
    send(0, { type: "delta", text: "x" });
    expect(result.current.state).toEqual({
      status: "error",
      error: { kind: "api", message: "Interner Ablauffehler: Error: delta im Zustand sending" },
      text: "",
    });
    log.mockRestore();
  });

  it("a rejected ai_ask becomes an error of the newest ask only", async () => {
    const { result } = setup();
    core.reject("ai_ask", "invalid args `request` for command `ai_ask`: missing field `model`");
    await act(async () => result.current.ask(request));
    await act(() => settle());
    expect(result.current.state).toEqual({
      status: "error",
      error: {
        kind: "api",
        message: "Interner Fehler beim KI-Aufruf: invalid args `request` for command `ai_ask`: missing field `model`",
      },
      text: "",
    });
  });

  it("cancel sends ai_cancel only while streaming and waits for the core's event", async () => {
    const { result } = setup();
    act(() => result.current.cancel());
    act(() => result.current.ask(request));
    act(() => result.current.cancel());
    expect(core.callsOf("ai_cancel")).toEqual([]);
    send(0, started(4));
    act(() => result.current.cancel());
    expect(core.callsOf("ai_cancel")).toEqual([{ requestId: 4 }]);
    expect(result.current.state.status).toBe("streaming");
    send(0, { type: "cancelled" });
    act(() => result.current.cancel());
    expect(core.callsOf("ai_cancel")).toHaveLength(1);
  });

  it("a rejected cancel ends the display as an error", async () => {
    const { result } = setup();
    core.reject("ai_cancel", "abgelehnt");
    act(() => result.current.ask(request));
    send(0, started(4));
    await act(async () => {
      result.current.cancel();
      await settle();
    });
    expect(result.current.state).toMatchObject({ status: "error", error: { kind: "api", message: "Interner Fehler beim KI-Aufruf: abgelehnt" } });
  });

  it.each([false, true])("closing while streaming cancels at once (strict mode %s)", async (strict) => {
    const { result, unmount } = setup(strict);
    act(() => result.current.ask(request));
    send(0, started(5));
    unmount();
    expect(core.callsOf("ai_cancel")).toEqual([{ requestId: 5 }]);
  });

  it.each([false, true])("closing while sending cancels when started arrives (strict mode %s)", async (strict) => {
    const { result, unmount } = setup(strict);
    act(() => result.current.ask(request));
    // Under strict mode the hook was torn down and set up again before this ask: it must still be open.
    send(0, started(6));
    expect(result.current.state.status).toBe("streaming");
    send(0, { type: "done", text: "fertig" });
    act(() => result.current.ask(request));
    unmount();
    expect(core.callsOf("ai_cancel")).toEqual([]);
    core.channels[1].send(started(7));
    expect(core.callsOf("ai_cancel")).toEqual([{ requestId: 7 }]);
  });

  it("a failed quiet cancel is only logged", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result, unmount } = setup();
    core.reject("ai_cancel", "weg");
    act(() => result.current.ask(request));
    send(0, started(8));
    unmount();
    await settle();
    expect(log).toHaveBeenCalledWith("KI-Aufruf beim Schließen nicht abgebrochen", "weg");
    log.mockRestore();
  });
});
