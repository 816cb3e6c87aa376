// The state of one AI request as a page holds it, moved on by each event of its channel.
import type { AiError, AiEvent, KeySource } from "../core-types";
import { textOf } from "../text-of";
import { toAiError } from "./ai";

export type AnswerState =
  | { status: "idle" }
  | { status: "sending" }
  | { status: "streaming"; requestId: number; keySource: KeySource; model: string; text: string }
  | { status: "answered"; text: string; keySource?: KeySource; model?: string }
  | { status: "error"; error: AiError; text: string }
  | { status: "cancelled"; text: string };

export const idleAnswer: AnswerState = Object.freeze({ status: "idle" });
export const sendingAnswer: AnswerState = Object.freeze({ status: "sending" });

export const answerTexts = {
  deltaOutOfPlace: (status: string) => `delta im Zustand ${status}`,
  flowFault: (text: string) => `Interner Ablauffehler: ${text}`,
  eventMismatch: "KI-Ereignis passt nicht zum Zustand",
} as const;

function textSoFar(state: AnswerState): string {
  return "text" in state ? state.text : "";
}

/** `reduceAnswer`: the next state for one event; throws for a delta outside streaming. */
export function reduceAnswer(state: AnswerState, event: AiEvent): AnswerState {
  switch (event.type) {
    case "started":
      return {
        status: "streaming",
        requestId: event.requestId,
        keySource: event.keySource,
        model: event.model,
        text: "",
      };
    case "delta":
      if (state.status !== "streaming") throw new Error(answerTexts.deltaOutOfPlace(state.status));
      return { ...state, text: state.text + event.text };
    case "done":
      return state.status === "streaming"
        ? { status: "answered", text: event.text, keySource: state.keySource, model: state.model }
        : { status: "answered", text: event.text };
    case "error":
      return { status: "error", error: event.error, text: textSoFar(state) };
    case "cancelled":
      return { status: "cancelled", text: textSoFar(state) };
  }
}

/** `reduceAnswerSafely`: a transition fault becomes an "error" state that keeps the text so far. */
export function reduceAnswerSafely(state: AnswerState, event: AiEvent): AnswerState {
  try {
    return reduceAnswer(state, event);
  } catch (error) {
    console.error(answerTexts.eventMismatch, error);
    return {
      status: "error",
      error: { kind: "api", message: answerTexts.flowFault(textOf(error)) },
      text: textSoFar(state),
    };
  }
}

/** `failedAnswer`: a rejected call as an "error" state without text. */
export function failedAnswer(rejection: unknown): AnswerState {
  return { status: "error", error: toAiError(rejection), text: "" };
}
