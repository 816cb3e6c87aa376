// The overlay's view of one capture after another: native capture and selection events and the
// answer channel's messages move one state, and the transitions say which calls to make.
import { reduceAnswer, sendingAnswer, type AnswerState } from "../shared/ai";
import type { AiEvent, Rect, SelectionResult, Turn } from "../shared/core-types";

export type CaptureMode = "fullscreen" | "region";
export type FlowStep = "idle" | "capturing" | "selecting" | "answering" | "failed";

export interface ShownCapture {
  captureId: number;
  mode: CaptureMode;
  turns: Turn[];
  question: string | null;
  answer: AnswerState;
  generation: number;
}

export interface FlowState {
  step: FlowStep;
  capture: { id: number; mode: CaptureMode } | null;
  shown: ShownCapture | null;
  failure: string | null;
  generation: number;
}

export const initialFlowState: FlowState = Object.freeze({
  step: "idle",
  capture: null,
  shown: null,
  failure: null,
  generation: 0,
});

export type FlowEvent =
  | { type: "captureStarted"; captureId: number; mode: CaptureMode }
  | { type: "captured"; captureId: number }
  | { type: "captureFailed"; captureId: number; message: string }
  | { type: "selectionEnded"; captureId: number; result: SelectionResult }
  | { type: "ai"; generation: number; event: AiEvent };

export type FlowEffect =
  | { type: "reveal" }
  | { type: "ask"; captureId: number; region: Rect | null; generation: number }
  | { type: "followUp"; captureId: number; generation: number; history: Turn[]; question: string };

export interface Transition {
  state: FlowState;
  effects: FlowEffect[];
}

/** The most answers one capture takes: the first ask and nine follow-ups. */
export const maxAnswers = 10;

export const flowTexts = {
  startedDuring: (id: number, running: number) => `Aufnahme ${id} gestartet, während Aufnahme ${running} läuft`,
  wrongStep: (type: string, step: string) => `${type} im Zustand ${step}`,
  wrongCapture: (type: string, id: number, expected: number) =>
    `${type} für Aufnahme ${id}, erwartet Aufnahme ${expected}`,
  unknownEvent: (json: string) => `unbekanntes Ereignis ${json}`,
  captureFailed: (message: string) => `Bildschirmaufnahme fehlgeschlagen: ${message}`,
  selectionFailed: (message: string) => `Bereichsauswahl fehlgeschlagen: ${message}`,
  limit: `Höchstens ${maxAnswers} Fragen je Aufnahme. Für weitere neu aufnehmen.`,
  cancelled: "KI-Aufruf abgebrochen (von einer neueren Anfrage abgelöst).",
} as const;

/** A broken expectation of the flow's own bookkeeping; reads "FlowError: …". */
export class FlowError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "FlowError";
  }
}

function unknownEvent(event: unknown): FlowError {
  return new FlowError(flowTexts.unknownEvent(JSON.stringify(event)));
}

function expectCapture(state: FlowState, step: FlowStep, event: { type: string; captureId: number }) {
  if (state.step !== step || !state.capture) throw new FlowError(flowTexts.wrongStep(event.type, state.step));
  if (event.captureId !== state.capture.id) {
    throw new FlowError(flowTexts.wrongCapture(event.type, event.captureId, state.capture.id));
  }
  return state.capture;
}

/** `failFlow`: the failure replaces whatever was on display. */
export function failFlow(state: FlowState, failure: string): Transition {
  return {
    state: { step: "failed", capture: null, shown: null, failure, generation: state.generation },
    effects: [{ type: "reveal" }],
  };
}

function startAnswering(state: FlowState, capture: { id: number; mode: CaptureMode }, region: Rect | null): Transition {
  const generation = state.generation + 1;
  return {
    state: {
      step: "answering",
      capture: null,
      failure: null,
      generation,
      shown: { captureId: capture.id, mode: capture.mode, turns: [], question: null, answer: sendingAnswer, generation },
    },
    effects: [{ type: "reveal" }, { type: "ask", captureId: capture.id, region, generation }],
  };
}

function stepAfterCancel(state: FlowState): FlowStep {
  if (state.failure !== null) return "failed";
  return state.shown ? "answering" : "idle";
}

/** `reduceCaptureFlow`: the next state and the calls to make; throws `FlowError` for an event out of turn. */
export function reduceCaptureFlow(state: FlowState, event: FlowEvent): Transition {
  switch (event.type) {
    case "captureStarted":
      if (state.capture) throw new FlowError(flowTexts.startedDuring(event.captureId, state.capture.id));
      return { state: { ...state, step: "capturing", capture: { id: event.captureId, mode: event.mode } }, effects: [] };
    case "captured": {
      const capture = expectCapture(state, "capturing", event);
      if (capture.mode === "fullscreen") return startAnswering(state, capture, null);
      return { state: { ...state, step: "selecting" }, effects: [] };
    }
    case "captureFailed":
      expectCapture(state, "capturing", event);
      return failFlow(state, flowTexts.captureFailed(event.message));
    case "selectionEnded": {
      const capture = expectCapture(state, "selecting", event);
      const result = event.result;
      switch (result.kind) {
        case "selected":
          return startAnswering(state, capture, result.rect);
        case "cancelled":
          return { state: { ...state, step: stepAfterCancel(state), capture: null }, effects: [] };
        case "failed":
          return failFlow(state, flowTexts.selectionFailed(result.message));
        default:
          throw unknownEvent(event);
      }
    }
    case "ai": {
      const shown = state.shown;
      if (!shown || event.generation !== shown.generation) return { state, effects: [] };
      return { state: { ...state, shown: { ...shown, answer: reduceAnswer(shown.answer, event.event) } }, effects: [] };
    }
    default:
      throw unknownEvent(event);
  }
}

/** `followUpCount`: the answered questions of the shown capture. */
export function followUpCount(shown: ShownCapture): number {
  return shown.turns.length + (shown.answer.status === "answered" ? 1 : 0);
}

/** `followUpOffered`: false once the very first call of a capture failed; the panel then offers no field. */
export function followUpOffered(state: FlowState): boolean {
  const shown = state.shown;
  if (!shown || state.failure !== null) return false;
  const status = shown.answer.status;
  const firstFailed = (status === "error" || status === "cancelled") && shown.turns.length === 0 && shown.question === null;
  return !firstFailed;
}

export function canFollowUp(state: FlowState): boolean {
  const shown = state.shown;
  if (state.step !== "answering" || state.capture || !shown || !followUpOffered(state)) return false;
  const status = shown.answer.status;
  const settled = status === "answered" || status === "error" || status === "cancelled";
  return settled && followUpCount(shown) < maxAnswers;
}

/** `startFollowUp`: the transition of an accepted follow-up, or null when it is refused. */
export function startFollowUp(state: FlowState, text: string): Transition | null {
  const question = text.trim();
  const shown = state.shown;
  if (question === "" || !shown || !canFollowUp(state)) return null;
  // A failed or cancelled question is left out, so it can simply be asked again.
  const history =
    shown.answer.status === "answered" ? [...shown.turns, { question: shown.question, answer: shown.answer.text }] : shown.turns;
  const generation = state.generation + 1;
  return {
    state: {
      ...state,
      generation,
      shown: { captureId: shown.captureId, mode: shown.mode, turns: history, question, answer: sendingAnswer, generation },
    },
    effects: [{ type: "followUp", captureId: shown.captureId, generation, history, question }],
  };
}

export type ViewStep = "idle" | "capturing" | "selecting" | "prompting" | "streaming" | "answered" | "error";

/** `flowView`: the step the panel shows. */
export function flowView(state: FlowState): ViewStep {
  switch (state.step) {
    case "idle":
    case "capturing":
    case "selecting":
      return state.step;
    case "failed":
      return "error";
    case "answering":
      switch (state.shown?.answer.status) {
        case "streaming":
          return "streaming";
        case "answered":
          return "answered";
        case "error":
        case "cancelled":
          return "error";
        default:
          return "prompting";
      }
  }
}
