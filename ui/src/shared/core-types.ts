// The core's JSON types as the pages receive and send them.

export const aiErrorKinds = [
  "missingKey",
  "keychain",
  "unauthorized",
  "rateLimited",
  "quotaExceeded",
  "imageTooLarge",
  "network",
  "aborted",
  "invalidInput",
  "api",
] as const;
export type AiErrorKind = (typeof aiErrorKinds)[number];

export interface AiError {
  kind: AiErrorKind;
  message: string;
}

export type KeySource = "environment" | "keychain";

export type AiEvent =
  | { type: "started"; requestId: number; keySource: KeySource; model: string }
  | { type: "delta"; text: string }
  | { type: "done"; text: string }
  | { type: "error"; error: AiError }
  | { type: "cancelled" };

/** Arguments of `ai_ask`. */
export interface AskRequest {
  model: string;
  instructions: string;
  imageBase64: string;
  reasoningEffort: string;
  text?: string | null;
}

/** A region in screenshot pixels. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One earlier round of a capture; the first answer has no question. */
export interface Turn {
  question?: string | null;
  answer: string;
}

export interface CaptureAskRequest {
  captureId: number;
  model: string;
  instructions: string;
  reasoningEffort: string;
  region?: Rect | null;
}

export interface CaptureFollowUpRequest {
  captureId: number;
  model: string;
  instructions: string;
  reasoningEffort: string;
  history: Turn[];
  question: string;
}

export type SelectionResult =
  | { kind: "selected"; rect: Rect }
  | { kind: "cancelled" }
  | { kind: "failed"; message: string };

export interface ShortcutFailure {
  accelerator: string;
  message: string;
}

export type ProbeOutcome =
  | { status: "free"; canonical: string }
  | { status: "ownedByApp"; canonical: string }
  | { status: "taken"; canonical: string; message: string }
  | { status: "invalid"; message: string };

export type CaptureAffinity =
  | { kind: "excluded" }
  | { kind: "notExcluded"; affinity: number }
  | { kind: "error"; message: string }
  | { kind: "unverifiable" };

/** Payloads of the core's events, by event name. */
export interface CoreEvents {
  "capture://started": { captureId: number; mode: "fullscreen" | "region" };
  "capture://captured": { captureId: number };
  "capture://failed": { captureId: number; message: string };
  "selection://start": { captureId: number };
  "selection://end": { captureId: number; result: SelectionResult };
  "overlay://toggle": null;
  "overlay://interact": null;
  "shortcuts://applied": ShortcutFailure[];
}
