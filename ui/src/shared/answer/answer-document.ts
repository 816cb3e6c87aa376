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
import type { Definition, FootnoteDefinition, Heading, Nodes, Paragraph, PhrasingContent, RootContent } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { walksTooFar } from "./inline-walks";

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
  /** Offsets of the node's start and end in the parsed text. */
  at: number;
  end: number;
}

/** Where the line at `at` ends: at its CR, LF or CR LF, or where the text ends. */
function lineEnd(text: string, at: number): number {
  let lf = text.indexOf("\n", at);
  if (lf < 0) lf = text.length;
  // (Looked for up to the LF only: a text without CRs is not read to its end for each line.)
  const cr = text.slice(at, lf).indexOf("\r");
  return cr < 0 ? lf : at + cr;
}

/** Where the line that holds `at` begins: after an LF, or after a CR that no LF follows. */
function lineStart(text: string, at: number): number {
  if (at <= 0) return 0;
  const from = text.lastIndexOf("\n", at - 1) + 1;
  let line = text.slice(from, at);
  // A CR just before `at` that an LF follows ends no line: the LF ends it.
  if (line.endsWith("\r") && text[at] === "\n") line = line.slice(0, -1);
  return from + line.lastIndexOf("\r") + 1;
}

/** How long the line ending at `at` is: CR LF is one line ending. */
function lineEndingLength(text: string, at: number): number {
  if (text[at] === "\n") return 1;
  if (text[at] !== "\r") return 0;
  return text[at + 1] === "\n" ? 2 : 1;
}

/** A stretch of the text the parser could not take (its nesting runs too deep for it): it shows as its text. */
export interface UnparsedText {
  type: "unparsed";
  value: string;
  data: { hName: "div"; hProperties: { dataAnswerUnparsed: "" }; hChildren: [{ type: "text"; value: string }] };
}

function unparsed(value: string): RootContent {
  const node: UnparsedText = { type: "unparsed", value, data: { hName: "div", hProperties: { dataAnswerUnparsed: "" }, hChildren: [{ type: "text", value }] } };
  return node as unknown as RootContent;
}

// Containers opened on one line (quote markers, list markers, a footnote's definition) cost the
// parser work that grows with the square of how many there are: each line checks every container
// again for each one it opens, and 4,000 list markers held the page for seconds. No answer nests a
// tenth as deep; a text that does is taken as a text the parser cannot take.
const deepestContainers = 100;

const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";
const endsMarker = (c: string | undefined) => c === undefined || c === " " || c === "\t" || c === "\n" || c === "\r";

/** Whether a line consisting of one of `-`, `*`, `_` and blanks (a thematic break, not containers) begins at `at`. */
function isBreakLine(text: string, at: number): boolean {
  const end = lineEnd(text, at);
  let mark = "";
  for (let i = at; i < end; i++) {
    const c = text[i];
    if (c === " " || c === "\t") continue;
    if (mark === "" && (c === "-" || c === "*" || c === "_")) mark = c;
    else if (c !== mark) return false;
  }
  return true;
}

/** Whether a line of `text` opens more than `deepestContainers` containers. Linear in the text. */
function nestsTooDeeply(text: string): boolean {
  for (let at = 0; at < text.length; ) {
    let i = at;
    for (let depth = 1; ; depth++) {
      while (text[i] === " " || text[i] === "\t") i++;
      const c = text[i];
      if (c === ">") i++;
      else if ((c === "-" || c === "+" || c === "*") && endsMarker(text[i + 1])) i++;
      else if (c === "[" && text[i + 1] === "^") {
        // A footnote's definition holds blocks as a list item does. (A label runs 999 characters at most.)
        const close = text.slice(i, i + 1004).indexOf("]:");
        if (close < 0) break;
        i += close + 2;
      }
      else if (isDigit(c)) {
        let j = i;
        while (j - i < 9 && isDigit(text[j])) j++;
        if ((text[j] !== "." && text[j] !== ")") || !endsMarker(text[j + 1])) break;
        i = j + 1;
      } else break;
      if (depth > deepestContainers) {
        if (!isBreakLine(text, at)) return true;
        break;
      }
    }
    const end = lineEnd(text, i);
    at = end + Math.max(1, lineEndingLength(text, end));
  }
  return false;
}

// The nodes of `text` behind `prefix`, shifted to where they are in `text` (`shift` more).
function nodesOf(text: string, prefix: string, shift: number, found: ParsedNode[]) {
  if (nestsTooDeeply(text)) throw new RangeError("containers nested too deeply");
  if (walksTooFar(text)) throw new RangeError("inline marks matched too far back");
  for (const node of parser.parse(prefix + text).children) {
    const at = (node.position?.start.offset ?? 0) - prefix.length;
    if (at >= 0) found.push({ node, at: at + shift, end: (node.position?.end.offset ?? 0) - prefix.length + shift });
  }
}

function parseWith(text: string, seeds: Seeds): ParsedNode[] {
  const prefix = seedText(seeds);
  const found: ParsedNode[] = [];
  try {
    nodesOf(text, prefix, 0, found);
    return found;
  } catch {
    return parseApart(text, prefix);
  }
}

const fenceOpening = /^ {0,3}(`{3,}|~{3,})(.*)/;
const fenceClosing = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
// HTML blocks that run on over blank lines, and what ends each.
const htmlOpening = /^ {0,3}<(?:((?:pre|script|style|textarea)(?:[\s>]|$))|(!--)|(\?)|(![A-Za-z])|(!\[CDATA\[))/i;
const htmlEnds = [/<\/(?:pre|script|style|textarea)>/i, /-->/, /\?>/, />/, /\]\]>/];

/**
 * Where a block at the margin may begin in `text` after a blank line: a line that begins with
 * anything but white space, outside a fence or an HTML block that runs on over blank lines. No
 * container or paragraph goes on past such a line.
 */
function marginStarts(text: string): number[] {
  const starts: number[] = [];
  let fence: string | null = null;
  let htmlEnd: RegExp | null = null;
  let blank = false;
  for (let at = 0; at < text.length; ) {
    const end = lineEnd(text, at);
    const line = text.slice(at, end);
    const next = end + lineEndingLength(text, end);
    if (fence !== null) {
      const closing = fenceClosing.exec(line);
      if (closing && closing[1][0] === fence[0] && closing[1].length >= fence.length) fence = null;
    } else if (htmlEnd) {
      if (htmlEnd.test(line)) htmlEnd = null;
    } else {
      if (blank && line !== "" && line[0] !== " " && line[0] !== "\t") starts.push(at);
      const opening = fenceOpening.exec(line);
      const html = htmlOpening.exec(line);
      if (opening && !(opening[1][0] === "`" && opening[2].includes("`"))) fence = opening[1];
      else if (html) {
        const end = htmlEnds[html.slice(1).findIndex((group) => group !== undefined)];
        if (!end.test(line.slice(html[0].length))) htmlEnd = end;
      }
    }
    blank = line.trim() === "";
    at = next;
  }
  return starts;
}

const apartParts = 8;

// A text the parser cannot take whole is parsed in stretches that begin at the margin after a
// blank line, as many together as it takes; a stretch it cannot take on its own shows as its text.
function parseApart(text: string, prefix: string): ParsedNode[] {
  const points = [0, ...marginStarts(text), text.length];
  const found: ParsedNode[] = [];
  // (The whole text failed already.)
  const todo: Array<[number, number, boolean]> = [[0, points.length - 1, true]];
  for (let range = todo.pop(); range; range = todo.pop()) {
    const [from, to, tried] = range;
    const stretch = text.slice(points[from], points[to]);
    try {
      if (tried) throw new Error();
      const nodes: ParsedNode[] = [];
      nodesOf(stretch, prefix, points[from], nodes);
      found.push(...nodes);
    } catch {
      if (to - from > 1) {
        // Into a few parts at once: a failing parse can take long, and the failing stretch is
        // then parsed again fewer times.
        const parts = Math.min(apartParts, to - from);
        for (let part = parts - 1; part >= 0; part--) {
          todo.push([from + Math.floor(((to - from) * part) / parts), from + Math.floor(((to - from) * (part + 1)) / parts), false]);
        }
      } else {
        const value = stretch.trimEnd();
        found.push({ node: unparsed(value), at: points[from], end: points[from] + value.length });
      }
    }
  }
  return found;
}

// One paragraph too long to parse in a frame is parsed in pieces of whole lines, each piece once,
// and the pieces are joined when the paragraph is needed whole. A line ending inside a paragraph
// is a point that nothing crosses when the text before it leaves nothing open: no delimiter, code
// span, bracket or tag that the rest could still close (where nothing closed them, they show as
// text), and no trailing space or backslash that the next line would turn into a line break. A
// piece after the first is parsed behind a line of its own, ending as the line before the piece
// ends (LF or CR), so that the piece's first line goes on a paragraph, as it does in the whole text.
const mayStillOpen = /[`*_~[<]/;
const mayOpenOverLink = /[`<]/;
const continuationBefore = (text: string, at: number) => (text[at - 1] === "\r" ? "x\r" : "x\n");

function leavesNothingOpen(children: readonly PhrasingContent[], piece: string): boolean {
  // The piece ends in a line ending, LF or CR: the character before it is where its last line
  // ends. A CR there makes the line ending CR LF, which the join would not keep.
  const end = piece.charAt(piece.length - 2);
  if (end === " " || end === "\t" || end === "\\" || end === "\r") return false;
  const stack: Nodes[] = [...children];
  for (let node = stack.pop(); node; node = stack.pop()) {
    if (node.type === "text" && mayStillOpen.test(node.value)) return false;
    // An image's text, a reference's label, a link's address and title hold characters of the
    // piece outside text nodes: a backtick or "<" there may still open a code span or a tag that
    // the rest closes, which binds tighter than the link.
    for (const value of [("alt" in node && node.alt) || "", ("label" in node && node.label) || "", ("url" in node && node.url) || "", ("title" in node && node.title) || ""]) {
      if (mayOpenOverLink.test(value)) return false;
    }
    if ("children" in node) for (const child of node.children) stack.push(child);
  }
  return true;
}

/**
 * The inline nodes of a piece of whole lines (parsed behind `continuation`, if given), when the
 * parse found one paragraph that holds the piece's last line and leaves nothing open.
 */
function pieceOfParagraph(found: readonly ParsedNode[], piece: string, continuation = ""): PhrasingContent[] | null {
  const at = continuation.length;
  if (found.length !== 1 || found[0].node.type !== "paragraph") return null;
  const lastLine = lineStart(piece, piece.length - 1);
  if (found[0].end - at <= lastLine || lineStart(piece, piece.length) !== piece.length) return null;
  const children = at === 0 ? found[0].node.children : withoutContinuation(found[0].node.children, continuation);
  return children && leavesNothingOpen(children, piece) ? children : null;
}

// A line that may be a table's delimiter row makes the line before it the table's head, depending
// on what that line holds: the paragraph is never cut just before one. The line at `from` may be
// one unless a character that no delimiter row holds comes before its end (CR or LF); a line not
// decided within `longest` characters counts as one.
function mayBeDelimiterRow(text: string, from: number, longest: number): boolean {
  const end = Math.min(text.length, from + longest);
  let dash = false;
  for (let i = from; i < end; i++) {
    const c = text[i];
    if (c === "\n" || c === "\r") return dash;
    if (c === "-") dash = true;
    else if (c !== "|" && c !== ":" && c !== " " && c !== "\t") return false;
  }
  return true;
}

/** Whether the line at `at` may end a paragraph before it: a blank line, or one that may begin another block. */
function mayEndParagraph(text: string, at: number): boolean {
  let first = at;
  while (text[first] === " " || text[first] === "\t") first++;
  return first === text.length || "\r\n#>-*+=`~<|_:[0123456789".includes(text[first]);
}

/** Where the first line of `text` begins that may end a paragraph before it; -1 if none. */
function paragraphMayEndAt(text: string): number {
  for (let at = 0; at < text.length; ) {
    if (mayEndParagraph(text, at)) return at;
    const end = lineEnd(text, at);
    if (end === text.length) return -1;
    at = end + lineEndingLength(text, end);
  }
  return -1;
}

/**
 * The longest start of `text` of at most `limit` characters that ends after a line ending and is
 * followed by a line that is not a possible delimiter row; 0 if there is none. The work is linear
 * in `limit`, however long the line after it runs.
 */
function cutBefore(text: string, limit: number): number {
  if (limit < 1) return 0;
  let cut = lineStart(text, Math.min(limit, text.length));
  while (cut > 0) {
    if (!mayBeDelimiterRow(text, cut, limit)) return cut;
    cut = lineStart(text, cut - 1);
  }
  return 0;
}

/** The inline nodes of a parse behind `continuation` without the line, or null if it is not there as written. */
function withoutContinuation(children: readonly PhrasingContent[], continuation: string): PhrasingContent[] | null {
  const first = children[0];
  if (first?.type !== "text" || first.value[0] !== continuation[0]) return null;
  const value = first.value.slice(1);
  if (value !== "" && value[0] !== continuation[1]) return null;
  return value === "" ? children.slice(1) : [{ type: "text", value }, ...children.slice(1)];
}

/** Nodes that follow each other in one paragraph: text that meets text is one text, as the parser makes it. */
function joined(before: readonly PhrasingContent[], after: readonly PhrasingContent[]): PhrasingContent[] {
  const last = before.at(-1);
  const first = after[0];
  if (last?.type !== "text" || first?.type !== "text") return [...before, ...after];
  return [...before.slice(0, -1), { type: "text", value: last.value + first.value }, ...after.slice(1)];
}

/** What inline nodes refer to: link labels and footnote calls, upper case. */
interface References {
  linkLabels: Set<string>;
  calls: string[];
}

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

interface Known {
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
function walk(nodes: readonly Nodes[], known?: Known): Found {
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

function describe(nodes: readonly RootContent[], start: number, end: number, batch = -1, known?: Known): AnswerBlock {
  const { definitions, notes, linkLabels, calls } = walk(nodes, known);
  return { start, end, nodes, definitions, notes, linkLabels: [...linkLabels], calls, batch };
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

function lineEndings(text: string, from: number, to: number): number {
  let count = 0;
  for (let i = from; i < to; i++) if (text[i] === "\n" || (text[i] === "\r" && text[i + 1] !== "\n")) count++;
  return count;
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
