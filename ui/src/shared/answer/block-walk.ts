// What a block's nodes hold and refer to: definitions, notes, link labels and footnote calls,
// found without recursion, since the tree's depth comes from the answer.
import type { Definition, FootnoteDefinition, Nodes, RootContent } from "mdast";

export interface AnswerBlock {
  /** Where the block's first line begins in the answer, and where the next block's begins. */
  readonly start: number;
  readonly end: number;
  /** The parser's nodes for the block: one top-level node. */
  readonly nodes: readonly RootContent[];
  /** Link definitions and footnote definitions the block holds, in the order of the text. */
  readonly definitions: readonly Definition[];
  readonly notes: readonly FootnoteDefinition[];
  /** Labels (upper case, as the renderer compares them) of the links and images the block refers to. */
  readonly linkLabels: readonly string[];
  /** Labels of the footnotes the block calls outside footnote definitions, one per call, in order. */
  readonly calls: readonly string[];
  /** The blocks that settled in one parse share this number; the open blocks have none (-1). */
  readonly batch: number;
}

/** What inline nodes refer to: link labels and footnote calls, upper case. */
export interface References {
  linkLabels: Set<string>;
  calls: string[];
}

export interface Known {
  node: Nodes;
  references: References;
  /** The first child not covered by `references`. */
  from: number;
}

interface Found extends References {
  definitions: Definition[];
  notes: FootnoteDefinition[];
}

/**
 * The children of a node that the conversion to HTML renders: a table row's cells past the
 * table's columns are left out, and with them any footnote call they hold.
 */
export function renderedChildren(node: Nodes, parent?: Nodes): readonly Nodes[] {
  if (!("children" in node)) return [];
  if (node.type === "tableRow" && parent?.type === "table" && parent.align) return node.children.slice(0, parent.align.length);
  return node.children;
}

// Walks a tree without recursion: its depth comes from the answer. Of a node whose first children
// were walked before (`known`), only the later children are walked.
export function walk(nodes: readonly Nodes[], known?: Known): Found {
  const found: Found = { definitions: [], notes: [], linkLabels: new Set(), calls: [] };
  const stack: Array<{ node: Nodes; parent?: Nodes; inNote: boolean }> = [...nodes].reverse().map((node) => ({ node, inNote: false }));
  for (let item = stack.pop(); item; item = stack.pop()) {
    const { node } = item;
    const inNote = item.inNote || node.type === "footnoteDefinition";
    if (node.type === "definition") found.definitions.push(node);
    else if (node.type === "footnoteDefinition") found.notes.push(node);
    else if (node.type === "linkReference" || node.type === "imageReference") found.linkLabels.add(node.identifier.toUpperCase());
    else if (node.type === "footnoteReference" && !inNote) found.calls.push(node.identifier.toUpperCase());
    const children = renderedChildren(node, item.parent);
    let from = 0;
    if (node === known?.node) {
      for (const label of known.references.linkLabels) found.linkLabels.add(label);
      found.calls.push(...known.references.calls);
      from = known.from;
    }
    for (let i = children.length - 1; i >= from; i--) stack.push({ node: children[i], parent: node, inNote });
  }
  return found;
}

export function describe(nodes: readonly RootContent[], start: number, end: number, batch = -1, known?: Known): AnswerBlock {
  const { definitions, notes, linkLabels, calls } = walk(nodes, known);
  return { start, end, nodes, definitions, notes, linkLabels: [...linkLabels], calls, batch };
}
