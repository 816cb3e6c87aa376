import { useCallback, useEffect, useRef, useState } from "react";
import type { AskRequest } from "../core-types";
import { askAi, cancelAi } from "./ai";
import { failedAnswer, idleAnswer, reduceAnswerSafely, sendingAnswer, type AnswerState } from "./answer";

export const askTexts = {
  cancelOnClose: "KI-Aufruf beim Schließen nicht abgebrochen",
} as const;

function cancelQuietly(requestId: number): void {
  cancelAi(requestId).catch((error: unknown) => console.error(askTexts.cancelOnClose, error));
}

export interface AiAsk {
  state: AnswerState;
  ask(request: AskRequest): void;
  cancel(): void;
}

/** `useAiAsk`: one AI request at a time, with events of older asks ignored and a cancel on close. */
export function useAiAsk(): AiAsk {
  const [state, setState] = useState<AnswerState>(idleAnswer);
  const stateRef = useRef(state);
  const counter = useRef(0);
  const currentRequest = useRef<number | null>(null);
  const closed = useRef(false);

  const update = useCallback((next: (prior: AnswerState) => AnswerState) => {
    stateRef.current = next(stateRef.current);
    setState(stateRef.current);
  }, []);

  useEffect(() => {
    // Opened on every set-up: strict mode tears the first one down at once, and that must not
    // leave the hook closed for good.
    closed.current = false;
    return () => {
      closed.current = true;
      if (currentRequest.current !== null) {
        cancelQuietly(currentRequest.current);
        currentRequest.current = null;
      }
    };
  }, []);

  const ask = useCallback(
    (request: AskRequest) => {
      const number = ++counter.current;
      update(() => sendingAnswer);
      askAi(request, (event) => {
        if (closed.current) {
          if (event.type === "started") cancelQuietly(event.requestId);
          return;
        }
        if (number !== counter.current) return;
        if (event.type === "started") currentRequest.current = event.requestId;
        else if (event.type !== "delta") currentRequest.current = null;
        update((prior) => reduceAnswerSafely(prior, event));
      }).catch((rejection: unknown) => {
        if (number === counter.current && !closed.current) update(() => failedAnswer(rejection));
      });
    },
    [update],
  );

  const cancel = useCallback(() => {
    const current = stateRef.current;
    if (current.status !== "streaming") return;
    cancelAi(current.requestId).catch((rejection: unknown) => {
      if (!closed.current) update(() => failedAnswer(rejection));
    });
  }, [update]);

  return { state, ask, cancel };
}
