// An AI answer shown as Markdown, never acted on: links cannot be followed, images are never
// loaded, and HTML in the text shows as text.
//
// A long answer streams in as thousands of pieces. The parser's blocks (answer-document.ts) render
// one by one: a settled block renders once, the open ones again at most once per display frame.
// A frame renders only as many newly settled blocks as it affords (render-pace.ts) while the
// answer streams, and so does each step once it is complete; those left for later show as their
// text meanwhile.
// Each block is rendered from the parser's node with the definitions of the whole answer and with
// its footnote calls numbered as one render of the whole text numbers them, and the notes are
// listed once at the end, so that the view shows what that one render shows.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { joinClasses } from "../ui/join-classes";
import { AnswerText, BlocksApart, BlocksView, Chunk, Fallible, NotesText, NotesView, RawText } from "./answer-blocks";
import type { AnswerSnapshot } from "./answer-document";
import { AnswerPlanner } from "./answer-plan";
import { blocksToShow, frameRenderMs, pageRenderCost } from "./render-pace";
import { anAnswerStreamed, useSnapshot } from "./streamed-snapshot";

export { answerComponents, answerRehypeOptions, markdownTexts } from "./answer-components";

// Long words and addresses wrap anywhere rather than run out of the panel; code blocks scroll.
// A link's dotted underline is drawn as a dotted bottom border: the engine paints a decoration
// line under the overlay's blurred text shadows many times slower than the text itself, and a
// streamed answer full of links then held every frame.
const viewClasses = [
  "text-sm leading-relaxed wrap-anywhere [&>*:not(:last-child)]:mb-2",
  "[&_span.underline]:no-underline [&_span.underline]:border-b [&_span.underline]:border-dotted [&_span.underline]:border-current",
  "[&_code]:rounded-[0.25rem] [&_code]:bg-muted [&_code]:px-1 [&_code]:font-mono [&_code]:text-[0.85em]",
  "[&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-2 [&_pre]:wrap-normal [&_pre_code]:bg-transparent [&_pre_code]:p-0",
  "[&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5",
  "[&_table]:w-full [&_td]:border [&_td]:px-1.5 [&_th]:border [&_th]:px-1.5",
  "[&_[data-answer-unparsed]]:whitespace-pre-wrap",
].join(" ");

export interface MarkdownAnswerProps {
  text: string;
  /** The text may still grow: it is then shown as it grows, at most once per display frame. */
  streaming?: boolean;
  className?: string;
}

/** `MarkdownAnswer`: the answer's blocks; a block that can no longer change is not rendered again. */
export function MarkdownAnswer(props: MarkdownAnswerProps) {
  return <AnswerView {...props} whole={false} />;
}

// With `whole`, a complete text is parsed and rendered in one go rather than step by step.
function AnswerView({ text, streaming = false, className, whole }: MarkdownAnswerProps & { whole: boolean }) {
  const backlog = useRef(false);
  const busy = useRef(false);
  const { snapshot, frame } = useSnapshot(text, streaming, backlog, whole);
  const latest = useRef(text);
  latest.current = text;
  const [textNow] = useState(() => () => latest.current);
  const planner = useRef<AnswerPlanner | null>(null);
  planner.current ??= new AnswerPlanner();
  const paced = useRef<Paced>({ frame: -1, shown: 0, measure: null, streaming: false });
  const view = useRef<HTMLDivElement>(null);
  const content = useMemo(() => {
    const shown = whole && !streaming ? snapshot.settled.length : settledToShow(paced.current, snapshot, frame, streaming);
    backlog.current = shown < snapshot.settled.length;
    busy.current = backlog.current || snapshot.raw !== "";
    const { chunks, open, notes } = planner.current!.plan(snapshot, shown);
    // The blocks left for a later frame show as their text, and the open ones after them too.
    const rawFrom = backlog.current ? snapshot.settled[shown].start : snapshot.rawFrom;
    const raw = backlog.current ? snapshot.text.slice(rawFrom) : snapshot.raw;
    return (
      <>
        {chunks.map((groups, index) => (
          <Chunk key={index} groups={groups} />
        ))}
        {open && open.length > 0 && (
          // The open blocks change on every frame while the answer streams: once their render
          // failed, it is tried again when blocks have settled or the answer is complete.
          <Fallible resetKey={`${open[0].block.start} ${streaming}`} fallback={<BlocksApart plans={open} />}>
            <BlocksView plans={open} />
          </Fallible>
        )}
        {raw !== "" && <RawText text={raw} from={rawFrom} />}
        {notes && (
          <Fallible resetKey={String(streaming)} fallback={<NotesText plan={notes} />}>
            <NotesView plan={notes} />
          </Fallible>
        )}
      </>
    );
  }, [snapshot, frame, streaming]);
  useLayoutEffect(() => {
    const measure = paced.current.measure;
    paced.current.measure = null;
    // The engine's style and layout work for the new blocks is done here, where it is measured,
    // rather than after the frame's callbacks.
    if (measure && view.current) {
      void view.current.offsetHeight;
      pageRenderCost.seen(measure.chars, performance.now() - measure.began);
    }
  });
  return (
    // Busy while some of the text shows as text, so that the answer is read once it has rendered.
    <div ref={view} data-slot="markdown-answer" aria-busy={busy.current || undefined} className={joinClasses(viewClasses, className)}>
      <AnswerText value={textNow}>{content}</AnswerText>
    </div>
  );
}

interface Paced {
  /** The frame the count was taken in, and how many settled blocks show. */
  frame: number;
  shown: number;
  /** Since when the render of blocks newly shown runs, and how many characters they hold. */
  measure: { began: number; chars: number } | null;
  /** The count was taken while the answer streamed. */
  streaming: boolean;
}

// A frame (or, once the answer is complete, a step) shows the blocks shown before and what it
// affords of those settled since; the renders between show the same. A long answer comes much
// faster than it renders, often complete before the page has shown any of it, and rendering what
// is left in one go would hold the page (and every page that shares its process) for seconds.
function settledToShow(paced: Paced, snapshot: AnswerSnapshot, frame: number, streaming: boolean): number {
  const { settled } = snapshot;
  const before = Math.min(paced.shown, settled.length);
  // The render that brings the complete text takes what a frame affords too: a short answer then
  // shows whole at once.
  const fresh = paced.frame !== frame || (paced.streaming && !streaming);
  const shown = fresh ? blocksToShow(settled, before, pageRenderCost.affordable(frameRenderMs)) : before;
  if (shown > before) paced.measure = { began: performance.now(), chars: settled[shown - 1].end - settled[before].start };
  paced.frame = frame;
  paced.shown = shown;
  paced.streaming = streaming;
  return shown;
}

// Every construct the answers use; then prose as they write it.
const warmUpConstructs =
  "# T\n\nA *b* **c** `d` [e](/f) [g][h] ~i~ www.x.org[^j] ![k](/l)\n\n- [ ] m\n  1. n\n\n> o\n\n```js\np\n```\n\n" +
  "| q | r |\n|---|--:|\n| s | t |\n\n<b>u</b>\n\n[h]: /v\n\n[^j]: w\n\n";
const warmUpProse =
  warmUpConstructs +
  Array.from({ length: 4 }, (_, n) =>
    `## Teil ${n}\n\nDer **Editor** zeigt \`datei-${n}.ts\` mit *einer* Warnung, siehe [Doku](https://example.org/${n}).\n` +
    `Daneben läuft ein Terminal; die Ausgabe nennt \`npm run build\` und https://example.org/log/${n}.\n\n` +
    `1. Erster Schritt mit **fettem _und_ schrägem** Text\n2. Zweiter Schritt\n   - eingerückt\n\n` +
    "```ts\n" + `const wert${n} = ${n};\n` + "```\n\n" +
    `| Spalte | Wert |\n|---|--:|\n| a${n} | ${n} |\n\n> Ein Zitat, das über\n> zwei Zeilen geht.\n\n`,
  ).join("");

// The view's code takes many times longer the first times it runs (it is compiled then, and again
// once it has run often): a page that shows answers renders short ones a few times while it is
// idle, off the page, each time in an idle moment of its own, so that the first answer's first
// frames do not pay for it, and the parses tell the answers how fast the parser runs. The first
// time is the shortest, since it pays for compiling. An answer that streams meanwhile ends the
// warm-up: it warms the code itself.
const warmUpRounds = 12;

// WebKitGTK, the engine the program ships, has no idle callbacks: there a timer stands in for
// an idle moment, far enough apart that the warm-up never holds the page for long at a time.
const warmUpPauseMs = 100;
const whenIdle = (run: () => void) =>
  typeof requestIdleCallback === "function" ? requestIdleCallback(run, { timeout: 2000 }) : setTimeout(run, warmUpPauseMs);

function warmUp(round: number) {
  if (anAnswerStreamed() || round >= warmUpRounds) return;
  const root = createRoot(document.createElement("div"));
  flushSync(() => root.render(<AnswerView text={round === 0 ? warmUpConstructs : warmUpProse} whole />));
  root.unmount();
  whenIdle(() => warmUp(round + 1));
}

if (typeof window !== "undefined") whenIdle(() => warmUp(0));
