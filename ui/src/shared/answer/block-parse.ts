// One parse of a stretch of an answer: behind the definitions known from the rest of the answer,
// and, where the parser cannot take the text (it nests too deeply, or its inline marks would make
// the parser walk back too far), in stretches apart, a stretch it cannot take shown as its text.
import type { RootContent } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { walksTooFar } from "./inline-walks";
import { lineEnd, lineEndingLength } from "./text-lines";

const parser = unified().use(remarkParse).use(remarkGfm);

/** The definitions a parse is handed: link labels and footnote labels, upper case. */
export interface Seeds {
  links: readonly string[];
  notes: readonly string[];
}

// The seeds go ahead of the text, each note followed by a blank line; the HTML comment then ends
// whatever they opened, so an indented first line of the text does not continue a note.
export function seedText({ links, notes }: Seeds): string {
  if (links.length === 0 && notes.length === 0) return "";
  let text = "";
  for (const label of notes) text += `[^${label}]: x\n\n`;
  for (const label of links) text += `[${label}]: x\n`;
  return `${text}\n<!-- -->\n\n`;
}

export interface ParsedNode {
  node: RootContent;
  /** Offsets of the node's start and end in the parsed text. */
  at: number;
  end: number;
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

export function parseWith(text: string, seeds: Seeds): ParsedNode[] {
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
