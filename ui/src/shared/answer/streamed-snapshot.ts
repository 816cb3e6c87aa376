// When a streamed answer's text is parsed and shown: at once when it is complete, else at most
// once per display frame, with pauses that keep the page free for everything else.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { AnswerDocument, type AnswerSnapshot } from "./answer-document";

let answerStreamed = false;

/** Whether an answer of the page has streamed: it has warmed the view's code. */
export const anAnswerStreamed = () => answerStreamed;

// While the answer streams, parsing the open blocks may take this long in a frame; past it they
// show as their text until they settle or the answer is complete.
const frameBudgetMs = 12;

// A render parses the streamed text itself only when no frame has shown it yet (the answer's first
// pieces, or a text that does not extend the one shown), and then no more than this of its open
// blocks: the rest shows as text until the next frame. What an answer shows first is laid out for
// the first time, which costs the page many times what showing as much costs later.
const mostParsedInRender = 1024;

// Of a streamed text, so many characters are read per millisecond at most: a frame's copy of a
// 1 MB answer then comes every 100 ms, of one up to 160 KB every frame.
const charsReadPerMs = 10_000;

/**
 * The snapshot shown: given at once when the text is complete; while it streams, brought up to the
 * latest text at most once per display frame, parsed in a task before it. A step that took long is
 * followed by a pause twice as long, so that costly open blocks never take the page. Reading a
 * text that grew copies all of it (the engine joins the pieces it was built from), so a long text
 * is read less often: the pause grows with its length, and with it the garbage that the copies
 * leave for the collector. While `more` holds, frames come also when the text stays the same.
 */
export function useSnapshot(text: string, streaming: boolean, more: { readonly current: boolean }): { snapshot: AnswerSnapshot; frame: number } {
  const document = useRef<AnswerDocument | null>(null);
  document.current ??= new AnswerDocument();
  const [framed, setFramed] = useState<{ text: string; snapshot: AnswerSnapshot; frame: number } | null>(null);
  const latest = useRef(text);
  latest.current = text;
  const pending = useRef<{ id: number; kind: "frame" | "pause" } | null>(null);
  const quietUntil = useRef(0);

  // What a render parsed itself, before the first frame or when the text did not extend the one
  // framed: the renders after it show the same until the next frame, rather than each parse
  // again (pieces come many to a frame, each in a task of its own).
  const parsedInRender = useRef<{ text: string; snapshot: AnswerSnapshot } | null>(null);

  if (streaming) answerStreamed = true;
  const complete = streaming ? null : document.current.update(text, { streaming: false, budgetMs: Infinity });
  const early = parsedInRender.current;
  const last = early && (!framed || early.text.length > framed.text.length) ? early : framed;
  // A longer text is taken to extend the one shown last (the frame finds out when it does not).
  let snapshot = complete ?? (last && text.length >= last.text.length ? last.snapshot : null);
  if (!snapshot) {
    snapshot = document.current.update(text, { streaming: true, budgetMs: frameBudgetMs, mostChars: mostParsedInRender });
    parsedInRender.current = { text, snapshot };
  }

  useLayoutEffect(() => {
    if (!streaming || pending.current || (framed?.text === text && !framed.snapshot.behind && !more.current)) return;
    // The parse takes a frame of its own and the render the next frame: neither then holds the
    // page for as long as both would together. (A parse in a timer task would not do: WebKitGTK,
    // the engine the program ships, runs timers that are due together with a frame that is due
    // in one go, before the page's other tasks, which then wait for all of them.)
    const parse = () => {
      const began = performance.now();
      const target = latest.current;
      const next = document.current!.update(target, { streaming: true, budgetMs: frameBudgetMs });
      const parsing = performance.now() - began;
      const frame = () => {
        pending.current = null;
        const rendering = performance.now();
        flushSync(() => setFramed((before) => ({ text: target, snapshot: next, frame: (before?.frame ?? 0) + 1 })));
        const now = performance.now();
        // (The text was read when the parse began.)
        quietUntil.current = Math.max(now + 2 * (parsing + now - rendering), began + target.length / charsReadPerMs);
      };
      pending.current = { kind: "frame", id: requestAnimationFrame(frame) };
    };
    const wait = quietUntil.current - performance.now();
    pending.current = {
      kind: "pause",
      id: window.setTimeout(() => {
        pending.current = { kind: "frame", id: requestAnimationFrame(parse) };
      }, Math.max(0, wait)),
    };
  });
  useEffect(
    () => () => {
      const frame = pending.current;
      if (frame?.kind === "frame") cancelAnimationFrame(frame.id);
      else if (frame) clearTimeout(frame.id);
      pending.current = null;
    },
    [],
  );
  return { snapshot, frame: framed?.frame ?? 0 };
}
