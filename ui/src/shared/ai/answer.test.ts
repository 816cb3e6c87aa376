import { describe, expect, it, vi } from "vitest";
import type { AiEvent } from "../core-types";
import { base64FromDataUrl, isAiError, toAiError } from "./ai";
import { idleAnswer, reduceAnswer, reduceAnswerSafely, sendingAnswer, type AnswerState } from "./answer";

const started: AiEvent = { type: "started", requestId: 7, keySource: "keychain", model: "gpt-5-mini" };
const delta = (text: string): AiEvent => ({ type: "delta", text });
const error: AiEvent = { type: "error", error: { kind: "network", message: "weg" } };
const run = (events: AiEvent[], from: AnswerState = sendingAnswer) => {
  const states: AnswerState[] = [];
  events.reduce((state, event) => {
    const next = reduceAnswer(state, event);
    states.push(next);
    return next;
  }, from);
  return states;
};

describe("reduceAnswer", () => {
  it("streams Hal, Hallo, then answers Hallo! with the request's source and model", () => {
    const states = run([started, delta("Hal"), delta("lo"), { type: "done", text: "Hallo!" }]);
    expect(states.map((s) => ("text" in s ? s.text : null))).toEqual(["", "Hal", "Hallo", "Hallo!"]);
    expect(states[3]).toEqual({ status: "answered", text: "Hallo!", keySource: "keychain", model: "gpt-5-mini" });
  });

  it.each<[string, AnswerState, AiEvent[], AnswerState]>([
    ["done in sending: only the text", sendingAnswer, [{ type: "done", text: "x" }], { status: "answered", text: "x" }],
    ["error after deltas keeps them", sendingAnswer, [started, delta("ab"), delta("c"), error], { status: "error", error: { kind: "network", message: "weg" }, text: "abc" }],
    ["cancelled after deltas keeps them", sendingAnswer, [started, delta("ab"), { type: "cancelled" }], { status: "cancelled", text: "ab" }],
    ["error in sending has no text", sendingAnswer, [error], { status: "error", error: { kind: "network", message: "weg" }, text: "" }],
    ["started begins afresh after an answer", { status: "answered", text: "alt" }, [started], { status: "streaming", requestId: 7, keySource: "keychain", model: "gpt-5-mini", text: "" }],
    ["cancelled in idle", idleAnswer, [{ type: "cancelled" }], { status: "cancelled", text: "" }],
  ])("%s", (_, from, events, expected) => {
    expect(run(events, from).at(-1)).toEqual(expected);
  });

  it("never changes the prior state", () => {
    const streaming = reduceAnswer(sendingAnswer, started);
    const frozen = Object.freeze({ ...streaming });
    expect(() => reduceAnswer(frozen, delta("x"))).not.toThrow();
    expect(frozen).toEqual(streaming);
    expect(Object.isFrozen(sendingAnswer) && Object.isFrozen(idleAnswer)).toBe(true);
  });

  it("throws for a delta outside streaming; the safe form turns it into an error", () => {
    expect(() => reduceAnswer(sendingAnswer, delta("x"))).toThrow("delta im Zustand sending");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(reduceAnswerSafely({ status: "cancelled", text: "t" }, delta("x"))).toEqual({
      status: "error",
      error: { kind: "api", message: "Interner Ablauffehler: Error: delta im Zustand cancelled" },
      text: "t",
    });
    expect(log).toHaveBeenCalledWith("KI-Ereignis passt nicht zum Zustand", expect.any(Error));
    log.mockRestore();
  });
});

describe("toAiError", () => {
  const real = { kind: "keychain", message: "Schlüsselbund weg" };
  it.each<[string, unknown, unknown]>([
    ["a text rejection", "invalid args `request`", { kind: "api", message: "Interner Fehler beim KI-Aufruf: invalid args `request`" }],
    ["an error object", new TypeError("kaputt"), { kind: "api", message: "Interner Fehler beim KI-Aufruf: TypeError: kaputt" }],
    ["an unknown kind", { kind: "other", message: "m" }, { kind: "api", message: 'Interner Fehler beim KI-Aufruf: {"kind":"other","message":"m"}' }],
    ["a message that is not a text", { kind: "api", message: 5 }, { kind: "api", message: 'Interner Fehler beim KI-Aufruf: {"kind":"api","message":5}' }],
  ])("%s", (_, value, expected) => {
    expect(isAiError(value)).toBe(false);
    expect(toAiError(value)).toEqual(expected);
  });

  it("passes a valid AiError through as the very same object", () => {
    const withExtra = { ...real, detail: 1 };
    expect(toAiError(real)).toBe(real);
    expect(toAiError(withExtra)).toBe(withExtra);
  });
});

describe("base64FromDataUrl", () => {
  it("gives the part after ;base64,", () => {
    expect(base64FromDataUrl("data:image/png;base64,iVBORw0K==")).toBe("iVBORw0K==");
  });

  it.each([
    "data:image/PNG;base64,AAAA",
    "data:image/svg+xml;base64,AAAA",
    "data:image/png;base64,AA\nAA",
    "data:image/png;base64,",
    "data:text/plain;base64,AAAA",
  ])("refuses %j", (text) => {
    expect(() => base64FromDataUrl(text)).toThrow(`Keine Base64-Bild-URL: ${text.slice(0, 40)}…`);
  });

  it("quotes only the first 40 characters", () => {
    const text = "data:image/png;base64" + "x".repeat(29);
    expect(text).toHaveLength(50);
    expect(() => base64FromDataUrl(text)).toThrow(new Error(`Keine Base64-Bild-URL: ${text.slice(0, 40)}…`));
  });
});
