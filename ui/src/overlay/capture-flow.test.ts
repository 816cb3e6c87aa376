import { describe, expect, it } from "vitest";
import type { AiEvent } from "../shared/core-types";
import {
  canFollowUp,
  flowView,
  followUpCount,
  followUpOffered,
  initialFlowState,
  reduceCaptureFlow,
  startFollowUp,
  type FlowEffect,
  type FlowEvent,
  type FlowState,
} from "./capture-flow";

const started = (captureId: number, mode: "fullscreen" | "region" = "fullscreen"): FlowEvent => ({
  type: "captureStarted",
  captureId,
  mode,
});
const captured = (captureId: number): FlowEvent => ({ type: "captured", captureId });
const ai = (generation: number, event: AiEvent): FlowEvent => ({ type: "ai", generation, event });
const begin: AiEvent = { type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" };

// Runs events through the reducer and collects every effect, as the store would.
function run(events: FlowEvent[], from: FlowState = initialFlowState) {
  let state = from;
  const effects: FlowEffect[] = [];
  for (const event of events) {
    const next = reduceCaptureFlow(state, event);
    state = next.state;
    effects.push(...next.effects);
  }
  return { state, effects };
}

const answered = (generation: number, text: string): FlowEvent[] => [
  ai(generation, begin),
  ai(generation, { type: "delta", text }),
  ai(generation, { type: "done", text }),
];

/** A capture shown with its first answer in. */
const firstAnswer = run([started(1), captured(1), ...answered(1, "Erste")]).state;

describe("reduceCaptureFlow", () => {
  it("asks at once in full-screen mode and streams the answer", () => {
    const { state, effects } = run([started(1), captured(1)]);
    expect(state).toMatchObject({ step: "answering", capture: null, generation: 1 });
    expect(state.shown).toMatchObject({ captureId: 1, mode: "fullscreen", turns: [], question: null, generation: 1 });
    expect(effects).toEqual([{ type: "reveal" }, { type: "ask", captureId: 1, region: null, generation: 1 }]);
    expect(flowView(state)).toBe("prompting");
    const streaming = run([ai(1, begin), ai(1, { type: "delta", text: "Hal" })], state).state;
    expect(flowView(streaming)).toBe("streaming");
    expect(streaming.shown?.answer).toMatchObject({ status: "streaming", text: "Hal" });
    expect(firstAnswer.shown?.answer).toMatchObject({ status: "answered", text: "Erste" });
  });

  it("asks with exactly the selected rectangle in region mode", () => {
    const rect = { x: 10, y: 20, width: 300, height: 200 };
    const selecting = run([started(2, "region"), captured(2)]);
    expect(selecting.state.step).toBe("selecting");
    expect(selecting.effects).toEqual([]);
    const { effects } = run([{ type: "selectionEnded", captureId: 2, result: { kind: "selected", rect } }], selecting.state);
    expect(effects).toEqual([{ type: "reveal" }, { type: "ask", captureId: 2, region: rect, generation: 1 }]);
  });

  it.each([
    ["nothing shown", initialFlowState, "idle"],
    ["a conversation shown", firstAnswer, "answering"],
    ["a failure shown", run([started(1), { type: "captureFailed", captureId: 1, message: "x" }]).state, "failed"],
  ])("goes back to the step before the capture on a cancel, with %s", (_, before, step) => {
    const { state, effects } = run(
      [started(7, "region"), captured(7), { type: "selectionEnded", captureId: 7, result: { kind: "cancelled" } }],
      before,
    );
    expect(effects).toEqual([]);
    expect(state).toEqual({ ...before, step, capture: null });
  });

  it.each([
    [
      "a failed capture",
      [started(1), { type: "captureFailed", captureId: 1, message: "Monitorgröße nicht lesbar: x" }],
      "Bildschirmaufnahme fehlgeschlagen: Monitorgröße nicht lesbar: x",
    ],
    [
      "a failed selection",
      [started(1, "region"), captured(1), { type: "selectionEnded", captureId: 1, result: { kind: "failed", message: "weg" } }],
      "Bereichsauswahl fehlgeschlagen: weg",
    ],
  ] as [string, FlowEvent[], string][])("shows %s in place of the conversation", (_, events, failure) => {
    const { state, effects } = run(events, firstAnswer);
    expect(state).toEqual({ step: "failed", capture: null, shown: null, failure, generation: 1 });
    expect(effects).toEqual([{ type: "reveal" }]);
    expect(flowView(state)).toBe("error");
    expect(followUpOffered(state)).toBe(false);
  });

  it.each([
    ["captured for another capture", [started(4), captured(5)], "captured für Aufnahme 5, erwartet Aufnahme 4"],
    ["a start during a capture", [started(5), started(6)], "Aufnahme 6 gestartet, während Aufnahme 5 läuft"],
    ["captured while idle", [captured(3)], "captured im Zustand idle"],
    [
      "a selection end while capturing",
      [started(3, "region"), { type: "selectionEnded", captureId: 3, result: { kind: "cancelled" } }],
      "selectionEnded im Zustand capturing",
    ],
    [
      "a selection result of unknown kind",
      [started(3, "region"), captured(3), { type: "selectionEnded", captureId: 3, result: { kind: "odd" } }],
      'unbekanntes Ereignis {"type":"selectionEnded","captureId":3,"result":{"kind":"odd"}}',
    ],
    ["an unknown event", [{ type: "nonsense" }], 'unbekanntes Ereignis {"type":"nonsense"}'],
  ] as [string, FlowEvent[], string][])("throws a FlowError for %s", (_, events, message) => {
    expect(() => run(events)).toThrow(expect.objectContaining({ name: "FlowError", message }));
    let error: unknown;
    try {
      run(events);
    } catch (caught) {
      error = caught;
    }
    expect(String(error)).toBe(`FlowError: ${message}`);
  });

  it("keeps the old answer on display during a new capture and drops its messages once the new ask starts", () => {
    const streaming = run([started(1), captured(1), ai(1, begin)]).state;
    const capturing = run([started(2, "region"), captured(2)], streaming).state;
    expect(capturing.shown).toBe(streaming.shown);
    // Until the new ask starts, the old call keeps streaming into the display.
    const still = run([ai(1, { type: "delta", text: "alt" })], capturing).state;
    expect(still.shown?.answer).toMatchObject({ status: "streaming", text: "alt" });
    const rect = { x: 0, y: 0, width: 8, height: 8 };
    const asking = run([{ type: "selectionEnded", captureId: 2, result: { kind: "selected", rect } }], still).state;
    expect(run([ai(1, { type: "done", text: "alt" })], asking).state).toBe(asking);
    expect(asking.shown).toMatchObject({ captureId: 2, generation: 2 });
  });

  it("drops AI events when nothing is shown", () => {
    expect(run([ai(0, begin)]).state).toBe(initialFlowState);
  });
});

describe("follow-ups", () => {
  it("sends the history with the first answer and counts ten answers in all", () => {
    let state = firstAnswer;
    const sent: FlowEffect[] = [];
    for (let n = 1; n <= 9; n++) {
      expect(canFollowUp(state)).toBe(true);
      const next = startFollowUp(state, `  Frage ${n}\n`);
      expect(next).not.toBeNull();
      sent.push(...next!.effects);
      state = run(answered(state.generation + 1, `Antwort ${n}`), next!.state).state;
    }
    expect(followUpCount(state.shown!)).toBe(10);
    expect(canFollowUp(state)).toBe(false);
    expect(startFollowUp(state, "Noch eine")).toBeNull();
    expect(sent[0]).toEqual({
      type: "followUp",
      captureId: 1,
      generation: 2,
      history: [{ question: null, answer: "Erste" }],
      question: "Frage 1",
    });
    expect(sent.at(-1)).toMatchObject({ generation: 10, question: "Frage 9" });
    expect((sent.at(-1) as { history: unknown[] }).history).toHaveLength(9);
  });

  it("leaves a failed question out of the history so it can be asked again", () => {
    const asked = startFollowUp(firstAnswer, "Warum?")!;
    const failed = run([ai(2, { type: "error", error: { kind: "network", message: "weg" } })], asked.state).state;
    expect(flowView(failed)).toBe("error");
    expect(followUpOffered(failed)).toBe(true);
    expect(canFollowUp(failed)).toBe(true);
    const again = startFollowUp(failed, "Warum?")!;
    expect(again.effects).toEqual([
      { type: "followUp", captureId: 1, generation: 3, history: [{ question: null, answer: "Erste" }], question: "Warum?" },
    ]);
  });

  it.each([
    ["white space only", firstAnswer, " \n\t"],
    ["an answer still streaming", run([started(1), captured(1), ai(1, begin)]).state, "Frage"],
    ["a capture in progress", run([started(2)], firstAnswer).state, "Frage"],
    ["nothing shown", initialFlowState, "Frage"],
  ])("refuses a follow-up with %s", (_, state, text) => {
    expect(startFollowUp(state, text)).toBeNull();
  });

  it("offers no follow-up when the very first call failed", () => {
    const failed = run([started(1), captured(1), ai(1, { type: "error", error: { kind: "missingKey", message: "k" } })]).state;
    expect(followUpOffered(failed)).toBe(false);
    expect(startFollowUp(failed, "Frage")).toBeNull();
    const cancelled = run([started(1), captured(1), ai(1, begin), ai(1, { type: "cancelled" })]).state;
    expect(followUpOffered(cancelled)).toBe(false);
  });
});
