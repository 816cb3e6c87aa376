// An AI answer shown as Markdown, never acted on: links cannot be followed, images are never
// loaded, and HTML in the text shows as text.
//
// A long answer streams in as thousands of pieces. The parser's blocks (answer-document.ts) render
// one by one: a settled block renders once, the open ones again at most once per display frame.
// Each block is rendered from the parser's node with the definitions of the whole answer and with
// its footnote calls numbered as one render of the whole text numbers them, and the notes are
// listed once at the end, so that the view shows what that one render shows.
import { Component, createContext, memo, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import type { Definition, FootnoteDefinition, FootnoteReference, Nodes, Root, RootContent } from "mdast";
import { normalizeUri } from "micromark-util-sanitize-uri";
import { joinClasses } from "../ui/join-classes";
import { AnswerDocument, renderedChildren, type AnswerBlock, type AnswerSnapshot } from "./answer-document";

export const markdownTexts = {
  image: (alt: string) => (alt ? `[Bild: ${alt}]` : "[Bild]"),
  footnotes: "Fußnoten",
  backToReference: (number: number) => `Zurück zum Verweis ${number}`,
} as const;

/** The options of the conversion to HTML: the notes' texts for screen readers, German like every text of the pages. */
export const answerRehypeOptions = {
  footnoteLabel: markdownTexts.footnotes,
  footnoteBackLabel: (referenceIndex: number, rereferenceIndex: number) =>
    markdownTexts.backToReference(referenceIndex + 1) + (rereferenceIndex > 1 ? `-${rereferenceIndex}` : ""),
};

// Formatted link content never counts as equal to the address, even when it reads the same.
type HastParent = { children?: ReadonlyArray<{ type: string; value?: string }> };

function isPlainText(node: HastParent | undefined, text: string): boolean {
  const children = node?.children ?? [];
  return children.length === 1 && children[0].type === "text" && children[0].value === text;
}

export const answerComponents: Components = {
  a({ node, href, children }) {
    // Footnote marks and their way back are in-page addresses that lead nowhere here.
    const properties = node?.properties ?? {};
    if (properties.dataFootnoteRef !== undefined || properties.dataFootnoteBackref !== undefined) {
      return <span>{children}</span>;
    }
    const address = href ?? "";
    const showAddress = address !== "" && !isPlainText(node, address);
    return (
      <span className="underline decoration-dotted" title={address}>
        {children}
        {showAddress && ` (${address})`}
      </span>
    );
  },
  img({ alt }) {
    return <span>{markdownTexts.image(alt ?? "")}</span>;
  },
};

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

interface HastNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

/** The tree to render is the one given: the text was parsed already. */
function remarkGivenTree(tree: () => Root) {
  return () => tree();
}

/** Drops the list of notes: the view lists them once, after every block. */
function rehypeWithoutNotes() {
  return (tree: HastNode) => {
    const children = tree.children ?? [];
    const at = children.findIndex((c) => c.tagName === "section" && c.properties?.dataFootnotes !== undefined);
    // The list comes after a line break of its own.
    if (at > 0) children.splice(at - 1, 2);
  };
}

/** Keeps only the list of notes. */
function rehypeNotesOnly() {
  return (tree: HastNode) => {
    tree.children = (tree.children ?? []).filter((c) => c.tagName === "section" && c.properties?.dataFootnotes !== undefined);
  };
}

// Where a call stands among the calls of the whole answer: the note's number, and which call of
// that note it is.
type Numbered = readonly [number, number];

const clobber = "user-content-";

// The mark of one call as one render of the whole text draws it.
function callMark(label: string, [number, repeat]: Numbered) {
  const safe = normalizeUri(label.toLowerCase());
  return [
    {
      type: "element",
      tagName: "a",
      properties: {
        href: `#${clobber}fn-${safe}`,
        id: `${clobber}fnref-${safe}${repeat > 1 ? `-${repeat}` : ""}`,
        dataFootnoteRef: true,
        ariaDescribedBy: ["footnote-label"],
      },
      children: [{ type: "text", value: String(number) }],
    },
  ];
}

// The calls of a block in the order of the text, outside footnote definitions, without recursion.
function eachCall(nodes: readonly RootContent[], visit: (call: FootnoteReference) => void) {
  const stack: Array<{ node: Nodes; parent?: Nodes }> = [...nodes].reverse().map((node) => ({ node }));
  for (let item = stack.pop(); item; item = stack.pop()) {
    const { node } = item;
    if (node.type === "footnoteDefinition") continue;
    if (node.type === "footnoteReference") visit(node);
    const children = renderedChildren(node, item.parent);
    for (let i = children.length - 1; i >= 0; i--) stack.push({ node: children[i], parent: node });
  }
}

interface BlockPlan {
  block: AnswerBlock;
  /** The numbers of the block's calls, in order. */
  numbers: readonly Numbered[];
  /** The definitions the block refers to. */
  definitions: readonly Definition[];
  /** Whether a line break goes before the block, as between blocks of the whole render. */
  separated: boolean;
  /** Sums up the above for comparing plans. */
  key: string;
}

/** Renders a parsed tree with the view's options, keeping of the result what `keep` leaves. */
function TreeView({ tree, keep }: { tree: () => Root; keep: () => (tree: HastNode) => void }) {
  return (
    <Markdown
      remarkPlugins={[[remarkGivenTree, tree]]}
      rehypePlugins={[keep]}
      components={answerComponents}
      remarkRehypeOptions={answerRehypeOptions}
      urlTransform={defaultUrlTransform}
    >
      {""}
    </Markdown>
  );
}

const samePlans = (a: readonly BlockPlan[], b: readonly BlockPlan[]) =>
  a === b || (a.length === b.length && a.every((p, i) => p.block === b[i].block && p.key === b[i].key));

/** Blocks rendered together, as the part of the whole render that they are. */
const BlocksView = memo(
  function BlocksView({ plans }: { plans: readonly BlockPlan[] }) {
    const tree = (): Root => {
      const definitions = new Set<Definition>();
      const children: RootContent[] = [];
      for (const plan of plans) {
        let call = 0;
        // A long block without calls is not walked for them.
        if (plan.numbers.length > 0) {
          eachCall(plan.block.nodes, (node) => {
            node.data = { ...node.data, hChildren: callMark(node.identifier.toUpperCase(), plan.numbers[call++]) as never };
          });
        }
        children.push(...plan.block.nodes);
        for (const d of plan.definitions) definitions.add(d);
      }
      // The first definition of a label in the whole answer goes first: the first one counts.
      return { type: "root", children: [...definitions, ...children] };
    };
    return (
      <>
        {plans.find((plan) => !rendersNothing(plan.block))?.separated && "\n"}
        <TreeView tree={tree} keep={rehypeWithoutNotes} />
      </>
    );
  },
  (a, b) => samePlans(a.plans, b.plans),
);

interface NotesPlan {
  /** Each note called from outside the notes with how often, in the order of the first calls. */
  calls: ReadonlyArray<readonly [string, number]>;
  notes: readonly FootnoteDefinition[];
  definitions: readonly Definition[];
  /** The blocks that hold the notes. */
  blocks: () => readonly AnswerBlock[];
}

const NotesView = memo(
  function NotesView({ plan }: { plan: NotesPlan }) {
    // The notes' own calls are counted when the list is drawn, as in the whole render.
    const tree = (): Root => ({
      type: "root",
      children: [
        ...plan.definitions,
        {
          type: "paragraph",
          children: plan.calls.flatMap(([label, count]) =>
            Array.from({ length: count }, () => ({ type: "footnoteReference" as const, identifier: label, label })),
          ),
        },
        ...plan.notes,
      ],
    });
    return (
      <>
        {"\n"}
        <TreeView tree={tree} keep={rehypeNotesOnly} />
      </>
    );
  },
  (a, b) =>
    a.plan.calls.join() === b.plan.calls.join() &&
    a.plan.notes.length === b.plan.notes.length &&
    a.plan.notes.every((n, i) => n === b.plan.notes[i]) &&
    a.plan.definitions.length === b.plan.definitions.length &&
    a.plan.definitions.every((d, i) => d === b.plan.definitions[i]),
);

// A tree nested too deeply for the conversion to HTML or for the renderer makes their render
// throw. What failed then shows as its text, as the answer has it, and the rest as Markdown.

/** The answer's text as it is now, for showing blocks as their text. */
const AnswerText = createContext<() => string>(() => "");

interface FallibleProps {
  fallback: ReactNode;
  /** A render that failed is tried again only once this changes. */
  resetKey?: string;
  children: ReactNode;
}

/** Shows its children, or `fallback` once rendering them threw. */
class Fallible extends Component<FallibleProps, { failed: boolean; key?: string }> {
  state = { failed: false, key: this.props.resetKey };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  static getDerivedStateFromProps(props: FallibleProps, state: { failed: boolean; key?: string }) {
    return props.resetKey === state.key ? null : { failed: false, key: props.resetKey };
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

function UnparsedText({ text, separated }: { text: string; separated: boolean }) {
  return (
    <>
      {separated && "\n"}
      <div data-answer-unparsed="">{text}</div>
    </>
  );
}

function BlockText({ plan }: { plan: BlockPlan }) {
  const text = useContext(AnswerText)().slice(plan.block.start, plan.block.end).trimEnd();
  return <UnparsedText text={text} separated={plan.separated} />;
}

/** Blocks whose render together failed: each rendered on its own, or shown as its text. */
function BlocksApart({ plans }: { plans: readonly BlockPlan[] }) {
  if (plans.length === 1) return <BlockText plan={plans[0]} />;
  return plans.map((plan) => (
    <Fallible key={plan.block.start} fallback={<BlockText plan={plan} />}>
      <BlocksView plans={[plan]} />
    </Fallible>
  ));
}

function NotesText({ plan }: { plan: NotesPlan }) {
  const text = useContext(AnswerText)();
  return <UnparsedText text={plan.blocks().map((b) => text.slice(b.start, b.end).trimEnd()).join("\n\n")} separated />;
}

const rendersNothing = (block: AnswerBlock) => block.nodes.every((n) => n.type === "definition" || n.type === "footnoteDefinition");

function definitionKey(d: Definition): string {
  return JSON.stringify([d.identifier, d.url, d.title]);
}

/** Where the numbering of the calls stands after some blocks. */
interface Numbering {
  order: Map<string, number>;
  counts: Map<string, number>;
  /** No block before rendered anything. */
  first: boolean;
}

function planBlock(block: AnswerBlock, at: Numbering, definitionOf: (label: string) => Definition | undefined): BlockPlan {
  const numbers: Numbered[] = block.calls.map((label) => {
    if (!at.order.has(label)) at.order.set(label, at.order.size + 1);
    const repeat = (at.counts.get(label) ?? 0) + 1;
    at.counts.set(label, repeat);
    return [at.order.get(label)!, repeat];
  });
  const definitions = block.linkLabels.flatMap((label) => definitionOf(label) ?? []);
  const separated = !at.first && !rendersNothing(block);
  if (!rendersNothing(block)) at.first = false;
  const key = `${separated}|${numbers.join(";")}|${definitions.map(definitionKey).join()}`;
  return { block, numbers, definitions, separated, key };
}

interface AnswerPlan {
  /** The settled blocks in the groups that settled together, laid out in chunks of `chunkSize` groups. */
  chunks: readonly (readonly (readonly BlockPlan[])[])[];
  open: readonly BlockPlan[] | null;
  notes: NotesPlan | null;
}

// Settled blocks are rendered in the groups that settled together, and laid out in chunks that the
// page skips while they are out of view: when the open blocks grow, layout then walks a few settled
// chunks instead of every block of a long answer.
const chunkSize = 32;

/**
 * Numbers the calls over the whole answer, as the conversion does: a note's number is its place
 * among the first calls of the text outside the notes; the notes' own calls come after, when the
 * list is drawn. The plans of the settled blocks, their groups and their full chunks are kept from
 * one snapshot to the next while their blocks and the definitions they refer to stay the same, so
 * that a frame plans what changed, not every block of a long answer.
 */
class AnswerPlanner {
  private blocks: readonly AnswerBlock[] = [];
  private plans: BlockPlan[] = [];
  private after: Numbering = { order: new Map(), counts: new Map(), first: true };
  /** The definitions the kept plans looked up, by label. */
  private looked = new Map<string, Definition | undefined>();
  private groups: BlockPlan[][] = [];
  private chunks: (readonly BlockPlan[])[][] = [];

  plan(snapshot: AnswerSnapshot): AnswerPlan {
    const { settled, definitions } = snapshot;
    let kept = 0;
    const lookedSame = [...this.looked].every(([label, d]) => definitions.get(label) === d);
    if (lookedSame && settled === this.blocks) kept = settled.length;
    else if (lookedSame) while (kept < this.blocks.length && kept < settled.length && this.blocks[kept] === settled[kept]) kept++;
    if (kept < this.blocks.length) {
      this.plans = [];
      this.after = { order: new Map(), counts: new Map(), first: true };
      this.looked = new Map();
      this.groups = [];
      this.chunks = [];
      kept = 0;
    }
    const lookUp = (label: string) => {
      const d = definitions.get(label);
      this.looked.set(label, d);
      return d;
    };
    for (const block of settled.slice(kept)) this.plans.push(planBlock(block, this.after, lookUp));
    this.blocks = settled;
    this.regroup(kept);

    const at: Numbering = { order: new Map(this.after.order), counts: new Map(this.after.counts), first: this.after.first };
    const open = snapshot.open && snapshot.open.map((block) => planBlock(block, at, (label) => definitions.get(label)));
    const called = [...at.order.keys()].filter((label) => snapshot.notes.has(label));
    const notes =
      called.length === 0
        ? null
        : {
            calls: called.map((label) => [label, at.counts.get(label)!] as const),
            notes: [...snapshot.notes.values()],
            definitions: [...definitions.values()],
            blocks: () => [...settled, ...(snapshot.open ?? [])].filter((block) => block.notes.length > 0),
          };
    return { chunks: this.chunks, open, notes };
  }

  // The groups and chunks whose plans were all kept stay as they were.
  private regroup(kept: number) {
    let from = 0;
    let groups = 0;
    for (const group of this.groups) {
      if (from + group.length > kept) break;
      from += group.length;
      groups++;
    }
    // A group may go on with the first new plan.
    if (groups > 0 && from === kept && from < this.plans.length && this.groups[groups - 1][0].block.batch === this.plans[from].block.batch) {
      groups--;
      from -= this.groups[groups].length;
    }
    this.groups.length = groups;
    for (const plan of this.plans.slice(from)) {
      const last = this.groups.at(-1);
      if (last && this.groups.length > groups && last[0].block.batch === plan.block.batch) last.push(plan);
      else this.groups.push([plan]);
    }
    const fullChunks = Math.floor(groups / chunkSize);
    this.chunks = this.chunks.slice(0, fullChunks);
    for (let i = fullChunks * chunkSize; i < this.groups.length; i += chunkSize) this.chunks.push(this.groups.slice(i, i + chunkSize));
  }
}

const chunkClasses = "[&>*:not(:last-child)]:mb-2 [content-visibility:auto] [contain-intrinsic-size:auto_400px]";

const Chunk = memo(
  function Chunk({ groups }: { groups: readonly (readonly BlockPlan[])[] }) {
    return (
      <div data-answer-chunk="" className={chunkClasses}>
        {groups.map((plans, index) => (
          <Fallible key={index} fallback={<BlocksApart plans={plans} />}>
            <BlocksView plans={plans} />
          </Fallible>
        ))}
      </div>
    );
  },
  (a, b) => a.groups === b.groups || (a.groups.length === b.groups.length && a.groups.every((g, i) => samePlans(g, b.groups[i]))),
);

// Open blocks too costly to parse on every frame show as their text until the parser has them:
// in pieces, so that a growing text lays out only its last piece again.
const rawPiece = 8192;

// A piece is reckoned at the height of its lines until it has been laid out: the page lays out only
// the pieces it takes to be near the view, and a new large piece of text otherwise seems to put
// many of them there.
const charsPerLine = 50;
const lineHeightEm = 1.625;

function reckonedLines(text: string): number {
  let lines = 0;
  for (let at = 0; at <= text.length; ) {
    const end = text.indexOf("\n", at);
    const stop = end < 0 ? text.length : end;
    lines += Math.max(1, Math.ceil((stop - at) / charsPerLine));
    at = stop + 1;
  }
  return lines;
}

const RawPiece = memo(function RawPiece({ text }: { text: string }) {
  return (
    <div className="[content-visibility:auto] [contain-intrinsic-size:auto_200px]"
      style={{ containIntrinsicBlockSize: `auto ${reckonedLines(text) * lineHeightEm}em` }}>
      {text}
    </div>
  );
});

// The pieces are cut at fixed places of the answer, so that only the first and the last change.
function RawText({ text, from }: { text: string; from: number }) {
  const pieces: Array<[number, string]> = [];
  for (let at = from; at < from + text.length; at = (Math.floor(at / rawPiece) + 1) * rawPiece) {
    pieces.push([at, text.slice(at - from, (Math.floor(at / rawPiece) + 1) * rawPiece - from)]);
  }
  return (
    <div data-answer-raw="" className="whitespace-pre-wrap">
      {pieces.map(([at, piece]) => (
        <RawPiece key={Math.floor(at / rawPiece)} text={piece} />
      ))}
    </div>
  );
}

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
 * leave for the collector.
 */
function useSnapshot(text: string, streaming: boolean): AnswerSnapshot {
  const document = useRef<AnswerDocument | null>(null);
  document.current ??= new AnswerDocument();
  const [framed, setFramed] = useState<{ text: string; snapshot: AnswerSnapshot } | null>(null);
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
    if (!streaming || pending.current || (framed?.text === text && !framed.snapshot.behind)) return;
    // The parse takes a task of its own and the render the next frame: neither task then holds
    // the page for as long as both would together.
    const parse = () => {
      const began = performance.now();
      const target = latest.current;
      const next = document.current!.update(target, { streaming: true, budgetMs: frameBudgetMs });
      const parsing = performance.now() - began;
      pending.current = {
        kind: "frame",
        id: requestAnimationFrame(() => {
          pending.current = null;
          const rendering = performance.now();
          flushSync(() => setFramed({ text: target, snapshot: next }));
          const now = performance.now();
          // (The text was read when the parse began.)
          quietUntil.current = Math.max(now + 2 * (parsing + now - rendering), began + target.length / charsReadPerMs);
        }),
      };
    };
    const wait = quietUntil.current - performance.now();
    pending.current = { kind: "pause", id: window.setTimeout(parse, Math.max(0, wait)) };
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
  return snapshot;
}

export interface MarkdownAnswerProps {
  text: string;
  /** The text may still grow: it is then shown as it grows, at most once per display frame. */
  streaming?: boolean;
  className?: string;
}

/** `MarkdownAnswer`: the answer's blocks; a block that can no longer change is not rendered again. */
export function MarkdownAnswer({ text, streaming = false, className }: MarkdownAnswerProps) {
  const snapshot = useSnapshot(text, streaming);
  const latest = useRef(text);
  latest.current = text;
  const [textNow] = useState(() => () => latest.current);
  const planner = useRef<AnswerPlanner | null>(null);
  planner.current ??= new AnswerPlanner();
  const content = useMemo(() => {
    const { chunks, open, notes } = planner.current!.plan(snapshot);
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
        {snapshot.raw !== "" && <RawText text={snapshot.raw} from={snapshot.rawFrom} />}
        {notes && (
          <Fallible resetKey={String(streaming)} fallback={<NotesText plan={notes} />}>
            <NotesView plan={notes} />
          </Fallible>
        )}
      </>
    );
  }, [snapshot, streaming]);
  return (
    <div data-slot="markdown-answer" className={joinClasses(viewClasses, className)}>
      <AnswerText value={textNow}>{content}</AnswerText>
    </div>
  );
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
let answerStreamed = false;

function warmUp(round: number) {
  if (answerStreamed || round >= warmUpRounds) return;
  const root = createRoot(document.createElement("div"));
  flushSync(() => root.render(<MarkdownAnswer text={round === 0 ? warmUpConstructs : warmUpProse} />));
  root.unmount();
  requestIdleCallback(() => warmUp(round + 1), { timeout: 2000 });
}

if (typeof requestIdleCallback === "function") requestIdleCallback(() => warmUp(0), { timeout: 2000 });
