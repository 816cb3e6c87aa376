// An AI answer shown as Markdown, never acted on: links cannot be followed, images are never
// loaded, and HTML in the text shows as text.
//
// A long answer streams in as thousands of pieces. The text is split into its top-level blocks
// (answer-blocks.ts); a block that can no longer change renders once, and only the growing tail
// renders again, at most once per display frame. Link and footnote definitions that a later block
// brings are handed to the blocks that refer to them, and the footnotes are numbered over the
// whole answer and listed once at its end.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { joinClasses } from "../ui/join-classes";
import { blockReferences, splitAnswer, type AnswerBlock, type AnswerSplit, type BlockReferences } from "./answer-blocks";

export const markdownTexts = {
  image: (alt: string) => (alt ? `[Bild: ${alt}]` : "[Bild]"),
  footnotes: "Fußnoten",
  backToReference: (number: number) => `Zurück zum Verweis ${number}`,
} as const;

// Announced to screen readers only; German like every other text of the pages.
const rehypeOptions = {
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

const viewClasses = [
  "text-sm leading-relaxed [&>*:not(:last-child)]:mb-2",
  "[&_code]:rounded-[0.25rem] [&_code]:bg-muted [&_code]:px-1 [&_code]:font-mono [&_code]:text-[0.85em]",
  "[&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-2 [&_pre_code]:bg-transparent [&_pre_code]:p-0",
  "[&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5",
  "[&_table]:w-full [&_td]:border [&_td]:px-1.5 [&_th]:border [&_th]:px-1.5",
].join(" ");

// The mdast and hast shapes the two plugins below touch.
interface TreeNode {
  type: string;
  identifier?: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: TreeNode[];
  data?: Record<string, unknown>;
}

// Walks a tree without recursion: its depth comes from the answer.
function eachParent(root: TreeNode, visit: (parent: TreeNode) => void) {
  const stack = [root];
  for (let node = stack.pop(); node; node = stack.pop()) {
    if (!node.children) continue;
    visit(node);
    stack.push(...node.children);
  }
}

/** In a block, a footnote call becomes its number over the whole answer; the notes are listed at the end. */
function remarkFootnoteNumbers(numbers: ReadonlyMap<string, number>) {
  return (tree: TreeNode) => {
    eachParent(tree, (parent) => {
      parent.children = parent.children!.filter((child) => child.type !== "footnoteDefinition");
      for (const child of parent.children) {
        const number = child.type === "footnoteReference" ? numbers.get(String(child.identifier).toUpperCase()) : undefined;
        if (number !== undefined) child.data = { hName: "sup", hProperties: {}, hChildren: [{ type: "text", value: String(number) }] };
      }
    });
  };
}

/** Keeps only the list of notes. */
function rehypeNotesOnly() {
  return (tree: TreeNode) => {
    tree.children = (tree.children ?? []).filter(
      (child) => child.tagName === "section" && child.properties?.dataFootnotes !== undefined,
    );
  };
}

interface BlockViewProps {
  /** The block, then the definitions it refers to. */
  source: string;
  /** "IDENTIFIER=number" of each footnote the block calls, one a line. */
  numbers: string;
}

const BlockView = memo(function BlockView({ source, numbers }: BlockViewProps) {
  const map = new Map(
    numbers
      .split("\n")
      .filter(Boolean)
      .map((entry) => {
        const at = entry.lastIndexOf("=");
        return [entry.slice(0, at), Number(entry.slice(at + 1))] as const;
      }),
  );
  return (
    <Markdown
      remarkPlugins={[remarkGfm, [remarkFootnoteNumbers, map]]}
      components={answerComponents}
      remarkRehypeOptions={rehypeOptions}
      urlTransform={defaultUrlTransform}
    >
      {source}
    </Markdown>
  );
});

const NotesView = memo(function NotesView({ source }: { source: string }) {
  return (
    <Markdown
      remarkPlugins={[remarkGfm]}
      rehypePlugins={[rehypeNotesOnly]}
      components={answerComponents}
      remarkRehypeOptions={rehypeOptions}
      urlTransform={defaultUrlTransform}
    >
      {source}
    </Markdown>
  );
});

// A growing text is shown as it grows, at most once per display frame and at most this much more
// each time, so that no frame has to take in more than this of a text that arrived all at once.
const growthPerFrame = 16 * 1024;

/**
 * The text shown: a text that extends the one shown catches up frame by frame; any other text is
 * shown at once (its first part, when it is long). A frame that took long to render is followed by
 * a pause twice as long, so that a costly tail (one huge table or code block) never takes the page.
 */
function useFrameText(text: string): string {
  const [shown, setShown] = useState(() => text.slice(0, growthPerFrame));
  const latest = useRef(text);
  const frame = useRef<{ id: number; kind: "frame" | "pause" } | null>(null);
  const quietUntil = useRef(0);
  latest.current = text;
  const extends_ = text.startsWith(shown);
  const current = extends_ ? shown : text.slice(0, growthPerFrame);

  useLayoutEffect(() => {
    if (!extends_) {
      setShown(current);
      return;
    }
    if (current === text || frame.current) return;
    const step = () => {
      frame.current = {
        kind: "frame",
        id: requestAnimationFrame(() => {
          frame.current = null;
          const began = performance.now();
          flushSync(() => setShown((before) => {
            const target = latest.current;
            return target.startsWith(before) ? target.slice(0, before.length + growthPerFrame) : target.slice(0, growthPerFrame);
          }));
          const now = performance.now();
          quietUntil.current = now + 2 * (now - began);
        }),
      };
    };
    const wait = quietUntil.current - performance.now();
    if (wait > 0) frame.current = { kind: "pause", id: window.setTimeout(step, wait) };
    else step();
  });
  useEffect(
    () => () => {
      const pending = frame.current;
      if (pending?.kind === "frame") cancelAnimationFrame(pending.id);
      else if (pending) clearTimeout(pending.id);
    },
    [],
  );

  return current;
}

interface Shown {
  split: AnswerSplit;
  /** Where each group of settled blocks ends: the blocks that settled in one frame form one group. */
  groupEnds: number[];
}

const regroupSize = 32;

function useShown(text: string): Shown {
  const last = useRef<Shown | undefined>(undefined);
  const before = last.current;
  if (before?.split.text === text) return before;
  const split = splitAnswer(text, before?.split);
  const kept = before !== undefined && split.complete.length >= (before.groupEnds.at(-1) ?? 0) && text.startsWith(before.split.text);
  const groupEnds = kept ? [...before.groupEnds] : [];
  const grouped = groupEnds.at(-1) ?? 0;
  for (let end = grouped; end < split.complete.length; ) {
    end = kept ? split.complete.length : Math.min(end + regroupSize, split.complete.length);
    groupEnds.push(end);
  }
  last.current = { split, groupEnds };
  return last.current;
}

const referencesOf = new WeakMap<AnswerBlock, BlockReferences>();

function references(block: AnswerBlock, complete: boolean): BlockReferences {
  if (!complete) return blockReferences(block.source);
  let found = referencesOf.get(block);
  if (!found) {
    found = blockReferences(block.source);
    referencesOf.set(block, found);
  }
  return found;
}

interface Plan {
  source: string;
  numbers: string;
}

// The settled groups and the tail, each with the definitions it refers to; the footnotes numbered in
// the order of their first call over the whole answer.
function plan({ split, groupEnds }: Shown): { groups: Plan[]; tail: Plan; notes: string } {
  const all = [...split.complete, split.tail];
  const links = new Map<string, string>();
  const notes = new Map<string, AnswerBlock>();
  for (const block of all) {
    for (const [label, line] of block.links) if (!links.has(label)) links.set(label, line);
    for (const id of block.footnotes) if (!notes.has(id)) notes.set(id, block);
  }
  const refs = all.map((block, index) => references(block, index < split.complete.length));
  const numbers = new Map<string, number>();
  for (const found of refs) {
    for (const id of found.footnotes) if (notes.has(id) && !numbers.has(id)) numbers.set(id, numbers.size + 1);
  }

  const planOf = (from: number, to: number, withContext: boolean): Plan => {
    const context = new Set<string>();
    const called = new Set<string>();
    for (let i = from; i < to; i++) {
      for (const label of refs[i].labels) {
        const line = links.get(label);
        if (line !== undefined) context.add(line);
      }
      for (const id of refs[i].footnotes) if (numbers.has(id)) called.add(id);
    }
    for (const id of called) context.add(`[^${id}]: .`);
    let source = "";
    for (let i = from; i < to; i++) source += all[i].source;
    if (withContext && context.size) source += `\n\n${[...context].join("\n")}\n`;
    return { source, numbers: [...called].map((id) => `${id}=${numbers.get(id)}`).join("\n") };
  };

  const groups = groupEnds.map((end, index) => planOf(index ? groupEnds[index - 1] : 0, end, true));
  // Nothing can be added after an open code fence: it would land inside the code.
  const tail = planOf(all.length - 1, all.length, !split.tailOpen);

  if (numbers.size === 0) return { groups, tail, notes: "" };
  // The notes list: every numbered note called once in order, then the blocks that define them.
  const calls = [...numbers.keys()].map((id) => `[^${id}]`).join(" ");
  const defining = [...new Set([...numbers.keys()].map((id) => notes.get(id)!))];
  const noteLinks = new Set<string>();
  for (const block of defining) {
    for (const label of references(block, block !== split.tail).labels) {
      const line = links.get(label);
      if (line !== undefined) noteLinks.add(line);
    }
  }
  const source = [calls, ...defining.map((b) => b.source.trimEnd()), [...noteLinks].join("\n")].join("\n\n");
  return { groups, tail, notes: source };
}

// Settled groups are laid out in chunks that the page skips while they are out of view: when the
// tail grows, layout then walks a few settled chunks instead of every block of a long answer.
const chunkSize = 32;
const chunkClasses = "[&>*:not(:last-child)]:mb-2 [content-visibility:auto] [contain-intrinsic-size:auto_400px]";

function samePlans(a: { plans: readonly Plan[] }, b: { plans: readonly Plan[] }): boolean {
  return a.plans.length === b.plans.length && a.plans.every((p, i) => p.source === b.plans[i].source && p.numbers === b.plans[i].numbers);
}

const Chunk = memo(function Chunk({ plans }: { plans: readonly Plan[] }) {
  return (
    <div className={chunkClasses}>
      {plans.map((plan, index) => (
        <BlockView key={index} source={plan.source} numbers={plan.numbers} />
      ))}
    </div>
  );
}, samePlans);

export interface MarkdownAnswerProps {
  text: string;
  className?: string;
}

/** `MarkdownAnswer`: the answer's blocks; a block that can no longer change is not rendered again. */
export function MarkdownAnswer({ text, className }: MarkdownAnswerProps) {
  const shown = useShown(useFrameText(text));
  const content = useMemo(() => {
    const { groups, tail, notes } = plan(shown);
    const chunks: Plan[][] = [];
    for (let i = 0; i < groups.length; i += chunkSize) chunks.push(groups.slice(i, i + chunkSize));
    return (
      <>
        {chunks.map((plans, index) => (
          <Chunk key={index} plans={plans} />
        ))}
        <BlockView key="tail" source={tail.source} numbers={tail.numbers} />
        {notes !== "" && <NotesView source={notes} />}
      </>
    );
  }, [shown]);
  return (
    <div data-slot="markdown-answer" className={joinClasses(viewClasses, className)}>
      {content}
    </div>
  );
}
