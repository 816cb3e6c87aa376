// When a streamed answer's text is parsed and shown: at most once per display frame, with pauses
// that keep the page free for everything else while it streams, and step by step as far as each
// affords once it is complete.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { AnswerDocument, type AnswerSnapshot } from "./answer-document";

let answerStreamed = false;

/** Whether an answer of the page has streamed: it has warmed the view's code. */
export const anAnswerStreamed = () => answerStreamed;

// While the answer streams, parsing the open blocks may take this long in a frame; past it they
// show as their text until they settle or the answer is complete.
const frameBudgetMs = 12;

// Once the text is complete, a step may parse this long: its render (render-pace.ts) comes after.
const stepParseMs = 16;

// A render parses the streamed text itself only when no frame has shown it yet (the answer's first
// pieces, or a text that does not extend the one shown), and then no more than this of its open
// blocks: the rest shows as text until the next frame. What an answer shows first is laid out for
// the first time, which costs the page many times what showing as much costs later.
const mostParsedInRender = 1024;

// Of a streamed text, so many characters are read per millisecond at most: a frame's copy of a
// 1 MB answer then comes every 100 ms, of one up to 160 KB every frame.
const charsReadPerMs = 10_000;

/**
 * The snapshot shown: while the text streams, brought up to the latest text at most once per
 * display frame, parsed in a task before it. A step that took long is
 * followed by a pause twice as long, so that costly open blocks never take the page. Reading a
 * text that grew copies all of it (the engine joins the pieces it was built from), so a long text
 * is read less often: the pause grows with its length, and with it the garbage that the copies
 * leave for the collector. While `more` holds, frames come also when the text stays the same; once
 * it is complete, steps come while it holds, and a complete text is parsed step by step too, unless
 * `whole`. `frame` counts the frames and steps.
 */
export function useSnapshot(
  text: string,
  streaming: boolean,
  more: { readonly current: boolean },
  whole = false,
): { snapshot: AnswerSnapshot; frame: number } {
  const document = useRef<AnswerDocument | null>(null);
  document.current ??= new AnswerDocument();
  const [framed, setFramed] = useState<{ text: string; snapshot: AnswerSnapshot } | null>(null);
  const [frameCount, setFrameCount] = useState(0);
  const latest = useRef(text);
  latest.current = text;
  const pending = useRef<Pending | null>(null);
  const quietUntil = useRef(0);

  // What a render parsed itself, before the first frame or when the text did not extend the one
  // framed: the renders after it show the same until the next frame, rather than each parse
  // again (pieces come many to a frame, each in a task of its own).
  const parsedInRender = useRef<{ text: string; snapshot: AnswerSnapshot } | null>(null);

  // A complete text is parsed step by step too, as far as each affords, until the parse is through
  // (or can get no further than one block it cannot take in pieces): a long answer comes much
  // faster than it is parsed, often complete before the page has shown any of it, and parsing it
  // in one go would hold the page for seconds. With `whole`, it is parsed at once.
  const finishing = useRef<{ text: string; snapshot: AnswerSnapshot } | null>(null);
  if (streaming) {
    answerStreamed = true;
    finishing.current = null;
  } else if (!whole && finishing.current?.text !== text) {
    finishing.current = { text, snapshot: document.current.update(text, { streaming: true, budgetMs: stepParseMs }) };
  }
  const parseLeft = !streaming && !!finishing.current?.snapshot.behind;
  const complete = streaming ? null : parseLeft ? finishing.current!.snapshot : document.current.update(text, { streaming: false, budgetMs: Infinity });
  const early = parsedInRender.current;
  const last = early && (!framed || early.text.length > framed.text.length) ? early : framed;
  // A longer text is taken to extend the one shown last (the frame finds out when it does not).
  let snapshot = complete ?? (last && text.length >= last.text.length ? last.snapshot : null);
  if (!snapshot) {
    snapshot = document.current.update(text, { streaming: true, budgetMs: frameBudgetMs, mostChars: mostParsedInRender });
    parsedInRender.current = { text, snapshot };
  }

  useLayoutEffect(() => {
    if (!streaming) {
      // The complete text is parsed in the render: what the stream still had in hand is of no use.
      if (pending.current?.kind !== "step") cancel(pending);
      // Steps go on while the text is left to parse or blocks to render, each a task of its own:
      // nothing else waits for the frames now, and a frame takes long to come in WebKitGTK, the
      // engine the program ships, while the view grows, which would stretch the answer's last
      // steps over many times as long as their work. (Only one step is due at a time, so that the
      // engine never runs several of them in one go.)
      if ((parseLeft || more.current) && !pending.current) {
        pending.current = {
          kind: "step",
          id: window.setTimeout(() => {
            pending.current = null;
            const left = finishing.current;
            if (left?.snapshot.behind) {
              finishing.current = { text: left.text, snapshot: document.current!.update(left.text, { streaming: true, budgetMs: stepParseMs }) };
            }
            flushSync(() => setFrameCount((count) => count + 1));
          }, 0),
        };
      }
      return;
    }
    if (pending.current?.kind === "step") cancel(pending);
    if (pending.current || (framed?.text === text && !framed.snapshot.behind && !more.current)) return;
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
        flushSync(() => {
          setFramed({ text: target, snapshot: next });
          setFrameCount((count) => count + 1);
        });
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
  useEffect(() => () => cancel(pending), []);
  return { snapshot, frame: frameCount };
}

function cancel(pending: { current: Pending | null }) {
  const frame = pending.current;
  if (frame?.kind === "pause" || frame?.kind === "step") clearTimeout(frame.id);
  else if (frame) cancelAnimationFrame(frame.id);
  pending.current = null;
}

interface Pending {
  id: number;
  /** A pause or a frame of the streamed text, or a step that parses and renders what is left of the complete text. */
  kind: "frame" | "pause" | "step";
}
