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
import type { Definition, FootnoteDefinition, Heading, Paragraph, PhrasingContent, RootContent } from "mdast";
import { parseWith, seedText, type ParsedNode, type Seeds } from "./block-parse";
import { describe, walk, type AnswerBlock, type Known, type References } from "./block-walk";
import { continuationBefore, joined, pieceOfParagraph, withoutContinuation } from "./paragraph-pieces";
import { cutBefore, lineEndings, lineStart, mayEndParagraph, paragraphMayEndAt } from "./text-lines";

export { renderedChildren, type AnswerBlock } from "./block-walk";
export type { UnparsedText } from "./block-parse";

interface SettledBlock {
  block: AnswerBlock;
  /** The definitions the block's text may name, of those handed to its parse. */
  named: Set<string>;
  folded?: string;
}

/** What the view shows of an answer at one moment. */
export interface AnswerSnapshot {
  /** The text the snapshot shows. */
  readonly text: string;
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

/** A long paragraph at the start of the open text, parsed in pieces so far. */
interface ParagraphRun {
  /** Where the open text, and with it the paragraph's first line, began when the run began. */
  openStart: number;
  /** Where the text after the last piece begins (after a line ending). */
  to: number;
  children: PhrasingContent[];
  references: References;
  /** The seed text its pieces were parsed behind. */
  seeds: string;
  /** The longest piece to try next, and whether no further piece can be taken. */
  limit: number;
  halted: boolean;
  /** A join with what follows settled nothing where more text could not change that. */
  joinHalted: boolean;
}

/** `map` with the items whose labels it lacks; copied before it is changed when it is `handedOut`. */
function withFirsts<T extends { identifier: string }>(map: Map<string, T>, items: readonly T[], handedOut: Map<string, T>): Map<string, T> {
  for (const item of items) {
    const label = item.identifier.toUpperCase();
    if (map.has(label)) continue;
    if (map === handedOut) map = new Map(map);
    map.set(label, item);
  }
  return map;
}

// A parse while the text streams is held to the frame's budget, but never to less than a few
// paragraphs, so that the view keeps up on a slow machine, unless even that would hold the page for
// longer than half a long task (rendering what it settled takes about as long again): the rest then
// shows as text until it can be parsed.
const minimumParse = 4096;
const longestParseMs = 20;

// A paragraph parsed in pieces shows as text while the answer streams, until it has ended. Then
// it is rendered once, unless it is so long that even once would hold the page: it then shows as
// text, and what follows it too, until the answer is complete.
const longestPiecedShownWhileStreaming = 64 * 1024;

/** How much of a complete text one parse takes at most, when taking it in pieces gets further. */
const completePiece = 8192;

/** How long a parse of so many characters is expected to take. */
export interface ParseRate {
  /** How many characters a parse may take to be expected to last no longer than `ms`. */
  affordable(ms: number): number;
  seen(chars: number, ms: number): void;
}

/** The rate learned from the parses seen so far. */
class ParseCost implements ParseRate {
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

// How fast the parser runs is the page's, not the answer's: every answer of the page learns from
// the parses of those before it, and from the page's warm-up.
const pageCost = new ParseCost();

export interface UpdateOptions {
  /** The text may still grow: the open blocks may be shown as text when parsing them costs too much. */
  streaming: boolean;
  /** The longest a parse of the open blocks may be expected to take while the text streams. */
  budgetMs: number;
  /** While the text streams, the most characters of open blocks this parse may take. */
  mostChars?: number;
}

/** The open text's nodes; `known` marks a paragraph joined from pieces. */
interface OpenParse {
  found: ParsedNode[];
  known?: Known;
}

/** `AnswerDocument`: the blocks of a growing answer text. */
export class AnswerDocument {
  private text = "";
  private settled: SettledBlock[] = [];
  private openStart = 0;
  private open: AnswerBlock[] = [];
  private openParsedTo = -1;
  /** Where the open blocks began when a parse settled none of them, and of how much: only a parse of more is tried there again. */
  private stuck = { at: -1, chars: 0 };
  /** The long paragraph the open text begins with, as far as it has been parsed in pieces. */
  private run: ParagraphRun | null = null;
  /** The last update got further with text that shows as text: the next may get further still. */
  private advanced = false;
  private batches = 0;
  private seedLabels = new Set<string>();
  private readonly cost: ParseRate;
  private snapshot: AnswerSnapshot | null = null;
  // What the settled blocks add up to, brought up to date as blocks settle, so that a frame costs
  // what changed rather than every block settled before. The maps handed out are never changed.
  private summed = 0;
  private settledBlocks: readonly AnswerBlock[] = [];
  private settledDefinitions = new Map<string, Definition>();
  private settledNotes = new Map<string, FootnoteDefinition>();
  private readonly streamingParse: number | undefined;

  /** `streamingParse`: the most characters one parse may take while the text streams, in place of what the frame affords.
   * `cost`: how fast parses run, in place of what the page has measured. */
  constructor({ streamingParse, cost = pageCost }: { streamingParse?: number; cost?: ParseRate } = {}) {
    this.streamingParse = streamingParse;
    this.cost = cost;
  }

  update(text: string, { streaming, budgetMs, mostChars = Infinity }: UpdateOptions): AnswerSnapshot {
    if (this.snapshot && text === this.text && (this.openParsedTo === text.length || (streaming && !this.snapshot.behind))) {
      return this.snapshot;
    }
    if (!text.startsWith(this.text)) this.reset();
    this.text = text;
    this.advanced = false;
    // The parse took less than the budget affords: the next can take more.
    let held = false;

    if (this.openParsedTo !== text.length) {
      if (!streaming) this.takeInPieces(text);
      const openText = text.slice(this.openStart);
      // As much as the budget affords, but never less than `least`.
      const budgeted = (least: number) => this.streamingParse ?? Math.max(least, this.cost.affordable(budgetMs) - this.seedSize());
      const allowed = !streaming ? Infinity : budgeted(Math.min(minimumParse, this.cost.affordable(longestParseMs)));
      const affordable = Math.min(mostChars, allowed);
      held = affordable < allowed;
      // Handed only what the settled blocks define: the parser finds the open blocks' own.
      const seeds = this.settledSeeds();
      const run = this.runFor(seeds);
      if (run && !streaming) this.parseOpen(openText, seeds, false);
      else if (run) {
        // Pieces are held to the frame's budget.
        this.stepRun(run, openText, seeds, Math.min(mostChars, budgeted(0)), affordable, true);
      } else if (openText.length <= affordable) this.parseOpen(openText, seeds, streaming);
      else if (this.stuck.at !== this.openStart || affordable > this.stuck.chars) this.parseFirstLines(openText, seeds, affordable);
    }
    this.followDefinitions();

    this.sumSettled();
    let definitions = this.settledDefinitions;
    let notes = this.settledNotes;
    for (const block of this.open) {
      definitions = withFirsts(definitions, block.definitions, this.settledDefinitions);
      notes = withFirsts(notes, block.notes, this.settledNotes);
    }
    const shownAsText = this.openParsedTo !== text.length;
    this.snapshot = {
      text,
      settled: this.settledBlocks,
      open: shownAsText ? null : this.open,
      raw: shownAsText ? text.slice(this.openStart) : "",
      rawFrom: this.openStart,
      behind: shownAsText && (this.advanced || held),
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
    this.stuck = { at: -1, chars: 0 };
    this.run = null;
    this.seedLabels = new Set();
    this.snapshot = null;
    this.forgetSums();
  }

  private forgetSums() {
    this.summed = 0;
    this.settledBlocks = [];
    this.settledDefinitions = new Map();
    this.settledNotes = new Map();
  }

  private sumSettled() {
    if (this.summed === this.settled.length) return;
    const blocks = this.settled.slice(this.summed).map((s) => s.block);
    let definitions = this.settledDefinitions;
    let notes = this.settledNotes;
    for (const block of blocks) {
      definitions = withFirsts(definitions, block.definitions, this.settledDefinitions);
      notes = withFirsts(notes, block.notes, this.settledNotes);
    }
    this.settledDefinitions = definitions;
    this.settledNotes = notes;
    this.settledBlocks = this.settledBlocks.concat(blocks);
    this.summed = this.settled.length;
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

  private timedParse(text: string, seeds: Seeds): ParsedNode[] {
    const began = performance.now();
    const found = parseWith(text, seeds);
    this.cost.seen(text.length + seedText(seeds).length, performance.now() - began);
    return found;
  }

  /** The run the open text begins with, if it was parsed with the seeds in effect now. */
  private runFor(seeds: Seeds): ParagraphRun | null {
    if (this.run && (this.run.openStart !== this.openStart || this.run.seeds !== seedText(seeds))) this.run = null;
    return this.run;
  }

  // All of the open text. While the text streams, a paragraph parsed in pieces is taken only once
  // it has ended and is short enough to render; until then it shows as text.
  private parseOpen(openText: string, seeds: Seeds, streaming: boolean) {
    const run = this.run;
    const joined = run && this.joinRun(run, openText, seeds);
    if (run && !joined) {
      // The pieces do not join (the line after the last one starts a table): parsed whole, later.
      this.run = null;
      if (streaming) return;
    }
    const blocks = this.blocksOf(openText, joined ?? { found: this.timedParse(openText, seeds) });
    if (joined && streaming) {
      const paragraph = blocks[0];
      if (blocks.length <= 2 || paragraph.end - paragraph.start > longestPiecedShownWhileStreaming) return;
    }
    this.commit(blocks, seeds, this.openStart + openText.length);
  }

  // Too long to parse in one frame: its first lines, as if the text ended there. A paragraph that
  // runs past them is parsed on in pieces; otherwise the blocks this settles are settled for the
  // whole text too, and what is left shows as text meanwhile.
  private parseFirstLines(openText: string, seeds: Seeds, affordable: number) {
    const pieceCut = cutBefore(openText, affordable);
    const cut = pieceCut || lineStart(openText, affordable);
    const from = this.openStart;
    if (cut > 0) {
      const piece = openText.slice(0, cut);
      const found = this.timedParse(piece, seeds);
      // The paragraph the piece ends in, when nothing before it can change any more: it is the
      // first node, or a blank line lies between it and the node before.
      const last = found.at(-1);
      const at = last ? lineStart(piece, last.at) : 0;
      const apart = found.length === 1 || (found.length > 1 && lineEndings(piece, found[found.length - 2].end, at) >= 2);
      // (A paragraph whose next line may end it is taken as it is.)
      const children = pieceCut && last && apart && !mayEndParagraph(openText, cut) && pieceOfParagraph([{ ...last, at: last.at - at, end: last.end - at }], piece.slice(at));
      if (children) {
        if (found.length > 1) {
          const blocks = this.blocksOf(piece, { found });
          this.commit(blocks, seeds, from + cut, blocks.length - 1);
        }
        this.run = {
          openStart: this.openStart,
          to: from + cut,
          children: [...children],
          references: walk(children),
          seeds: seedText(this.settledSeeds()),
          limit: Infinity,
          halted: false,
          joinHalted: false,
        };
        this.advanced = true;
        return;
      }
      this.commit(this.blocksOf(piece, { found }), seeds, from + cut);
    }
    if (this.openStart === from) this.stuck = { at: from, chars: affordable };
    else this.advanced = true;
  }

  // The complete text: what is left to parse is taken a piece at a time, as while it streams, for
  // as long as that gets further. Parsing one long paragraph whole costs more than parsing it in
  // pieces: the parser's work grows faster than the paragraph.
  private takeInPieces(text: string) {
    for (;;) {
      const openText = text.slice(this.openStart);
      const seeds = this.settledSeeds();
      const run = this.runFor(seeds);
      if (openText.length - (run ? run.to - this.openStart : 0) <= completePiece) return;
      // Each step settles blocks, begins the run, or takes it further; it stops when none does.
      const before = this.progress();
      this.advanced = false;
      if (run) this.stepRun(run, openText, seeds, completePiece, completePiece, false);
      else this.parseFirstLines(openText, seeds, completePiece);
      const after = this.progress();
      if (!this.advanced || after.every((value, i) => value === before[i])) return;
    }
  }

  /** Where the settling and the run stand: a step that leaves all of it as it was got no further. */
  private progress(): unknown[] {
    const run = this.run;
    return [this.openStart, run, run?.to, run?.limit, run?.halted, run?.joinHalted];
  }

  // One step of the run: a piece more of the paragraph, or, once a line may have ended it, the
  // paragraph joined with what follows it, as far as `affordable` goes. Blocks settle from that as
  // from the first lines of a text too long to parse at once.
  private stepRun(run: ParagraphRun, openText: string, seeds: Seeds, size: number, affordable: number, streaming: boolean) {
    const from = run.to - this.openStart;
    const tail = openText.slice(from);
    const end = paragraphMayEndAt(tail);
    if (end !== 0 && this.extend(run, openText, seeds, end < 0 ? size : Math.min(size, end))) return;
    if (end < 0 || run.joinHalted) return;
    const cut = tail.length <= affordable ? tail.length : lineStart(tail, affordable);
    if (cut === 0) return;
    const openStart = this.openStart;
    this.parseOpen(openText.slice(0, from + cut), seeds, streaming);
    if (this.openStart !== openStart) this.advanced = true;
    // What the join took in settled nothing, and would not with more text after it: the rest
    // shows as text until the answer is complete.
    else if (this.run === run && cut < tail.length) run.joinHalted = true;
  }

  /** Parses the next piece of the run: as many whole lines as fit in `size` characters. Whether it got further or may on the next try. */
  private extend(run: ParagraphRun, openText: string, seeds: Seeds, size: number): boolean {
    if (run.halted) return false;
    const rest = openText.slice(run.to - this.openStart);
    const cut = cutBefore(rest, Math.min(run.limit, size));
    if (cut === 0) {
      // No line fits: for good once shorter pieces were asked for; else until more has come.
      run.halted = run.limit <= size;
      return false;
    }
    this.advanced = true;
    const piece = rest.slice(0, cut);
    const continuation = continuationBefore(this.text, run.to);
    const children = pieceOfParagraph(this.timedParse(continuation + piece, seeds), piece, continuation);
    if (!children) {
      // Something is still open at its end: a shorter piece may leave nothing open.
      run.limit = Math.floor(cut / 2);
      return true;
    }
    const last = run.children.at(-1);
    if (last?.type === "text" && children[0]?.type === "text") {
      run.children[run.children.length - 1] = { type: "text", value: last.value + children[0].value };
      for (let i = 1; i < children.length; i++) run.children.push(children[i]);
    } else for (const child of children) run.children.push(child);
    const found = walk(children);
    for (const label of found.linkLabels) run.references.linkLabels.add(label);
    for (const call of found.calls) run.references.calls.push(call);
    run.to += cut;
    run.limit = Infinity;
    return true;
  }

  /** The open text's nodes from the run's pieces and one parse of what follows them, or null if they do not join. */
  private joinRun(run: ParagraphRun, openText: string, seeds: Seeds): OpenParse | null {
    const from = run.to - this.openStart;
    const continuation = continuationBefore(this.text, run.to);
    const found = this.timedParse(continuation + openText.slice(from), seeds);
    const first = found[0];
    if (first?.at !== 0 || (first.node.type !== "paragraph" && first.node.type !== "heading")) return null;
    const rest = withoutContinuation(first.node.children, continuation);
    if (!rest) return null;
    // A setext underline after the last piece makes the whole paragraph a heading.
    const children = joined(run.children, rest);
    const node: Paragraph | Heading = { ...first.node, children, position: undefined };
    const shift = from - continuation.length;
    return {
      // The paragraph begins the open text.
      found: [{ node, at: 0, end: first.end + shift }, ...found.slice(1).map((f) => ({ ...f, at: f.at + shift, end: f.end + shift }))],
      known: { node, references: run.references, from: children.length - rest.length },
    };
  }

  /** The blocks of a parse of the open text as far as `openText` goes. */
  private blocksOf(openText: string, { found, known }: OpenParse): AnswerBlock[] {
    // Nodes that begin on one line form one block: a setext heading's text can start with definitions.
    const groups: Array<{ start: number; nodes: RootContent[] }> = [];
    for (const f of found) {
      const start = this.openStart + lineStart(openText, f.at);
      if (groups.at(-1)?.start === start) groups.at(-1)!.nodes.push(f.node);
      else groups.push({ start, nodes: [f.node] });
    }
    const parsedTo = this.openStart + openText.length;
    return groups.map((g, i) => describe(g.nodes, g.start, i + 1 < groups.length ? groups[i + 1].start : parsedTo, -1, known));
  }

  /**
   * Settles all but the last two blocks, or as many as given, and keeps the rest open. The open
   * text never begins where the parser reads it otherwise after what comes before (`mayReachOn`).
   */
  private commit(blocks: AnswerBlock[], seeds: Seeds, parsedTo: number, given?: number) {
    let settling = given ?? Math.max(0, blocks.length - 2);
    while (given === undefined && settling > 0 && this.mayReachOn(blocks[settling - 1], blocks[settling])) settling--;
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
  // The parser reads a line right after a paragraph or a definition as one that may go on with it,
  // and every line after indented code, past blank lines too: there a list that may not interrupt
  // a paragraph, or an empty list item, is text, where on its own it is a list. Indented code
  // itself may be cut otherwise after what comes before it. A block that begins so is parsed with
  // the one before it.
  private mayReachOn(before: AnswerBlock, after: AnswerBlock): boolean {
    const last = before.nodes.at(-1);
    if (after.nodes[0]?.type === "code" && !this.fenceAt(after.start)) return true;
    if (last?.type === "code") return before.nodes.length > 1 || !this.fenceAt(before.start);
    if (last?.type !== "paragraph" && last?.type !== "definition") return false;
    // Whether the line before the block holds more than white space.
    const text = this.text;
    let at = after.start - 1;
    if (text[at] === "\n" && text[at - 1] === "\r") at -= 2;
    else at--;
    while (at >= 0 && (text[at] === " " || text[at] === "\t")) at--;
    return at >= 0 && text[at] !== "\n" && text[at] !== "\r";
  }

  /** Whether the line at `at` begins with a fence, indented less than code is. */
  private fenceAt(at: number): boolean {
    let first = at;
    while (first - at < 3 && this.text[first] === " ") first++;
    return this.text[first] === "`" || this.text[first] === "~";
  }

  private settledSeeds(): Seeds {
    this.sumSettled();
    return { links: [...this.settledDefinitions.keys()], notes: [...this.settledNotes.keys()] };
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
    this.sumSettled();
    const labels = new Set([...[...this.settledDefinitions.keys()].map(linkKey), ...[...this.settledNotes.keys()].map(noteKey)]);
    for (const block of this.open) {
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
      this.forgetSums();
    }
  }
}
