// A streamed answer as the Markdown parser sees it, kept up to date as the text grows, so that the
// view parses and renders only what can still change.
//
// The parser's own top-level nodes split the text into blocks. Of the nodes of the text so far, all
// but the last two are settled: what arrives later can still turn the last line into a continuation
// of the block before it, a setext underline, a table's delimiter row or a definition's title, but
// it cannot reach further back. Only the text from the first unsettled node on is parsed again.
//
// What a later block brings to an earlier one goes through the parser too: link and footnote
// definitions found anywhere are handed to every parse as definitions ahead of its text, so that
// the parser takes a reference to them as it would in the whole answer. A settled block whose text
// may name a definition that came or went is parsed again.
import type { Definition, FootnoteDefinition, Nodes, RootContent } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";

const parser = unified().use(remarkParse).use(remarkGfm);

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

interface SettledBlock {
  block: AnswerBlock;
  /** The definitions the block's text may name, of those handed to its parse. */
  named: Set<string>;
  folded?: string;
}

/** What the view shows of an answer at one moment. */
export interface AnswerSnapshot {
  readonly settled: readonly AnswerBlock[];
  /** The blocks after the settled ones, or null while they are shown as their text (`raw`). */
  readonly open: readonly AnswerBlock[] | null;
  readonly raw: string;
  /** Where `raw` begins in the answer. */
  readonly rawFrom: number;
  /** The text shown as text can be parsed further on the next frame. */
  readonly behind: boolean;
  /** Definitions by label, the first of each label in the text. */
  readonly definitions: ReadonlyMap<string, Definition>;
  readonly notes: ReadonlyMap<string, FootnoteDefinition>;
}

// Labels are compared folded and with white space and quote markers dropped: a label that runs
// over lines inside a quote or a list item still shows in its block's text this way.
function fold(text: string): string {
  return text.toLowerCase().toUpperCase().replace(/[\s>]+/g, "");
}

const linkKey = (label: string) => `[${label}`;
const noteKey = (label: string) => `^${label}`;
const foldedLabel = (key: string) => fold(key[0] === "[" ? key.slice(1) : key);

/** The definitions a parse is handed: link labels and footnote labels, upper case. */
interface Seeds {
  links: readonly string[];
  notes: readonly string[];
}

// The seeds go ahead of the text, each note followed by a blank line; the HTML comment then ends
// whatever they opened, so an indented first line of the text does not continue a note.
function seedText({ links, notes }: Seeds): string {
  if (links.length === 0 && notes.length === 0) return "";
  let text = "";
  for (const label of notes) text += `[^${label}]: x\n\n`;
  for (const label of links) text += `[${label}]: x\n`;
  return `${text}\n<!-- -->\n\n`;
}

interface ParsedNode {
  node: RootContent;
  /** Offset of the node's start in the parsed text. */
  at: number;
}

function parseWith(text: string, seeds: Seeds): ParsedNode[] {
  const prefix = seedText(seeds);
  const tree = parser.parse(prefix + text);
  const found: ParsedNode[] = [];
  for (const node of tree.children) {
    const at = (node.position?.start.offset ?? 0) - prefix.length;
    if (at >= 0) found.push({ node, at });
  }
  return found;
}

// Walks a tree without recursion: its depth comes from the answer.
function describe(nodes: readonly RootContent[], start: number, end: number, batch = -1): AnswerBlock {
  const definitions: Definition[] = [];
  const notes: FootnoteDefinition[] = [];
  const linkLabels = new Set<string>();
  const calls: string[] = [];
  const stack: Array<{ node: Nodes; inNote: boolean }> = [...nodes].reverse().map((node) => ({ node, inNote: false }));
  for (let item = stack.pop(); item; item = stack.pop()) {
    const { node } = item;
    const inNote = item.inNote || node.type === "footnoteDefinition";
    if (node.type === "definition") definitions.push(node);
    else if (node.type === "footnoteDefinition") notes.push(node);
    else if (node.type === "linkReference" || node.type === "imageReference") linkLabels.add(node.identifier.toUpperCase());
    else if (node.type === "footnoteReference" && !inNote) calls.push(node.identifier.toUpperCase());
    if ("children" in node) for (let i = node.children.length - 1; i >= 0; i--) stack.push({ node: node.children[i], inNote });
  }
  return { start, end, nodes, definitions, notes, linkLabels: [...linkLabels], calls, batch };
}

const lineStart = (text: string, at: number) => text.lastIndexOf("\n", at - 1) + 1;

// A parse while the text streams is held to the frame's budget, but never to less than a few
// paragraphs, so that the view keeps up on a slow machine, unless even that would hold the page for
// longer than a long task: the rest then shows as text until the answer is complete.
const minimumParse = 4096;
const longestParseMs = 40;

/** How long a parse of so many characters is expected to take, from the parses seen so far. */
class ParseCost {
  private perChar = 0.01;
  /** How many characters a parse may take to be expected to last no longer than `ms`. */
  affordable(ms: number): number {
    return Math.floor(ms / this.perChar);
  }
  seen(chars: number, ms: number) {
    if (chars < 256) return;
    const rate = ms / chars;
    // Up at once, down slowly: one cheap parse of plain text says little about the next.
    this.perChar = rate > this.perChar ? rate : this.perChar * 0.9 + rate * 0.1;
  }
}

export interface UpdateOptions {
  /** The text may still grow: the open blocks may be shown as text when parsing them costs too much. */
  streaming: boolean;
  /** The longest a parse of the open blocks may be expected to take while the text streams. */
  budgetMs: number;
}

/** `AnswerDocument`: the blocks of a growing answer text. */
export class AnswerDocument {
  private text = "";
  private settled: SettledBlock[] = [];
  private openStart = 0;
  private open: AnswerBlock[] = [];
  private openParsedTo = -1;
  /** Where the open blocks began when a parse of as much as a frame affords settled none of them. */
  private stuckAt = -1;
  private batches = 0;
  private seedLabels = new Set<string>();
  private cost = new ParseCost();
  private snapshot: AnswerSnapshot | null = null;

  update(text: string, { streaming, budgetMs }: UpdateOptions): AnswerSnapshot {
    if (this.snapshot && text === this.text && (this.openParsedTo === text.length || (streaming && !this.snapshot.behind))) {
      return this.snapshot;
    }
    if (!text.startsWith(this.text)) this.reset();
    this.text = text;

    const openText = text.slice(this.openStart);
    if (this.openParsedTo !== text.length) {
      const floor = Math.min(minimumParse, this.cost.affordable(longestParseMs));
      const affordable = streaming ? Math.max(floor, this.cost.affordable(budgetMs) - this.seedSize()) : Infinity;
      if (openText.length <= affordable) this.parseOpen(openText);
      else if (this.stuckAt !== this.openStart) {
        // Too long to parse in one frame: its first lines, as if the text ended there. The blocks
        // this settles are settled for the whole text too; what is left shows as text meanwhile.
        const cut = openText.lastIndexOf("\n", affordable - 1) + 1;
        const from = this.openStart;
        if (cut > 0) this.parseOpen(openText.slice(0, cut));
        if (this.openStart === from) this.stuckAt = from;
      }
    }
    this.followDefinitions();

    const definitions = new Map<string, Definition>();
    const notes = new Map<string, FootnoteDefinition>();
    const all = [...this.settled.map((s) => s.block), ...this.open];
    for (const block of all) {
      for (const d of block.definitions) if (!definitions.has(d.identifier.toUpperCase())) definitions.set(d.identifier.toUpperCase(), d);
      for (const n of block.notes) if (!notes.has(n.identifier.toUpperCase())) notes.set(n.identifier.toUpperCase(), n);
    }
    const shownAsText = this.openParsedTo !== text.length;
    this.snapshot = {
      settled: this.settled.map((s) => s.block),
      open: shownAsText ? null : this.open,
      raw: shownAsText ? text.slice(this.openStart) : "",
      rawFrom: this.openStart,
      behind: shownAsText && this.stuckAt !== this.openStart,
      definitions,
      notes,
    };
    return this.snapshot;
  }

  private reset() {
    this.text = "";
    this.settled = [];
    this.openStart = 0;
    this.open = [];
    this.openParsedTo = -1;
    this.stuckAt = -1;
    this.seedLabels = new Set();
    this.snapshot = null;
  }

  private seeds(): Seeds {
    const links: string[] = [];
    const notes: string[] = [];
    for (const key of this.seedLabels) (key[0] === "[" ? links : notes).push(key.slice(1));
    return { links, notes };
  }

  private seedSize(): number {
    let size = 0;
    for (const key of this.seedLabels) size += key.length + 8;
    return size;
  }

  private parseOpen(openText: string) {
    const began = performance.now();
    // Handed only what the settled blocks define: the parser finds the open blocks' own.
    const seeds = this.settledSeeds();
    const found = parseWith(openText, seeds);
    this.cost.seen(openText.length + seedText(seeds).length, performance.now() - began);

    // Nodes that begin on one line form one block: a setext heading's text can start with definitions.
    const groups: Array<{ start: number; nodes: RootContent[] }> = [];
    for (const f of found) {
      const start = this.openStart + lineStart(openText, f.at);
      if (groups.at(-1)?.start === start) groups.at(-1)!.nodes.push(f.node);
      else groups.push({ start, nodes: [f.node] });
    }
    const parsedTo = this.openStart + openText.length;
    const blocks = groups.map((g, i) => describe(g.nodes, g.start, i + 1 < groups.length ? groups[i + 1].start : parsedTo));
    const settling = Math.max(0, blocks.length - 2);
    // What the parse had in effect: the seeds and every definition of the parsed text.
    const inEffect = new Set([...seeds.links.map(linkKey), ...seeds.notes.map(noteKey)]);
    for (const block of blocks) {
      for (const d of block.definitions) inEffect.add(linkKey(d.identifier.toUpperCase()));
      for (const n of block.notes) inEffect.add(noteKey(n.identifier.toUpperCase()));
    }
    const batch = this.batches++;
    for (const block of blocks.slice(0, settling)) {
      this.settled.push({ block: { ...block, batch }, named: this.namedBy(this.text.slice(block.start, block.end), inEffect) });
    }
    if (settling > 0) this.openStart = blocks[settling].start;
    this.open = blocks.slice(settling);
    this.openParsedTo = parsedTo;
  }

  private settledSeeds(): Seeds {
    const links = new Set<string>();
    const notes = new Set<string>();
    for (const { block } of this.settled) {
      for (const d of block.definitions) links.add(d.identifier.toUpperCase());
      for (const n of block.notes) notes.add(n.identifier.toUpperCase());
    }
    return { links: [...links], notes: [...notes] };
  }

  private namedBy(text: string, labels: Iterable<string>): Set<string> {
    const folded = fold(text);
    const named = new Set<string>();
    for (const key of labels) if (folded.includes(foldedLabel(key))) named.add(key);
    return named;
  }

  // Every label defined anywhere so far is handed to the parse of each settled block that may name
  // it; a block whose set changed is parsed again.
  private followDefinitions() {
    const labels = new Set<string>();
    for (const block of [...this.settled.map((s) => s.block), ...this.open]) {
      for (const d of block.definitions) labels.add(linkKey(d.identifier.toUpperCase()));
      for (const n of block.notes) labels.add(noteKey(n.identifier.toUpperCase()));
    }
    const added = [...labels].filter((l) => !this.seedLabels.has(l));
    const gone = [...this.seedLabels].filter((l) => !labels.has(l));
    if (added.length === 0 && gone.length === 0) return;
    this.seedLabels = labels;
    const seeds = this.seeds();
    for (const entry of this.settled) {
      let changed = false;
      for (const key of gone) changed = entry.named.delete(key) || changed;
      if (added.length) {
        entry.folded ??= fold(this.text.slice(entry.block.start, entry.block.end));
        for (const key of added) {
          if (!entry.named.has(key) && entry.folded.includes(foldedLabel(key))) {
            entry.named.add(key);
            changed = true;
          }
        }
      }
      if (!changed) continue;
      const { start, end } = entry.block;
      const nodes = parseWith(this.text.slice(start, end), seeds).map((f) => f.node);
      entry.block = describe(nodes, start, end, entry.block.batch);
    }
  }
}
