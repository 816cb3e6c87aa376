// The parts an answer view is made of: blocks rendered from the parser's nodes, the list of notes,
// blocks whose render failed shown as their text, and open blocks shown as text until parsed.
import { Component, createContext, memo, useContext, type ReactNode } from "react";
import Markdown, { defaultUrlTransform } from "react-markdown";
import type { Definition, FootnoteReference, Nodes, Root, RootContent } from "mdast";
import { normalizeUri } from "micromark-util-sanitize-uri";
import { answerComponents, answerRehypeOptions } from "./answer-components";
import { renderedChildren } from "./answer-document";
import { rendersNothing, type BlockPlan, type Numbered, type NotesPlan } from "./answer-plan";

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
export const BlocksView = memo(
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

export const NotesView = memo(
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
export const AnswerText = createContext<() => string>(() => "");

interface FallibleProps {
  fallback: ReactNode;
  /** A render that failed is tried again only once this changes. */
  resetKey?: string;
  children: ReactNode;
}

/** Shows its children, or `fallback` once rendering them threw. */
export class Fallible extends Component<FallibleProps, { failed: boolean; key?: string }> {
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
export function BlocksApart({ plans }: { plans: readonly BlockPlan[] }) {
  if (plans.length === 1) return <BlockText plan={plans[0]} />;
  return plans.map((plan) => (
    <Fallible key={plan.block.start} fallback={<BlockText plan={plan} />}>
      <BlocksView plans={[plan]} />
    </Fallible>
  ));
}

export function NotesText({ plan }: { plan: NotesPlan }) {
  const text = useContext(AnswerText)();
  return <UnparsedText text={plan.blocks().map((b) => text.slice(b.start, b.end).trimEnd()).join("\n\n")} separated />;
}

const chunkClasses = "[&>*:not(:last-child)]:mb-2 [content-visibility:auto] [contain-intrinsic-size:auto_400px]";

export const Chunk = memo(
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
export function RawText({ text, from }: { text: string; from: number }) {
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
