// A streamed answer split into its top-level Markdown blocks, so that the view renders each block
// once it can no longer change and only the growing tail on every piece.
//
// A block is complete once a later block has begun after it: a blank line, then a line that starts
// in the first column, outside any fenced code and any HTML block that runs over blank lines. Where
// the two sides of a blank line may still belong to one construct (a list that goes on after a
// blank line), they stay one block. The last block is always the tail and may still grow; its
// unfinished last line is not looked at until its line break arrives. What a later block can add to
// an earlier one (link and footnote definitions) is collected here and handed to the view.

export interface AnswerBlock {
  /** The block's text with its trailing blank lines. */
  readonly source: string;
  /** Footnote definitions the block holds: the identifier (upper case, as the parser compares). */
  readonly footnotes: readonly string[];
  /** Link reference definitions the block opens with: identifier and the definition's line. */
  readonly links: ReadonlyArray<readonly [string, string]>;
}

export interface AnswerSplit {
  readonly text: string;
  readonly complete: readonly AnswerBlock[];
  readonly tail: AnswerBlock;
  /** True when the tail ends inside fenced code or an HTML block: nothing may be added after it. */
  readonly tailOpen: boolean;
  /** Where scanning goes on when the text grows (private to `splitAnswer`). */
  readonly resume: ScanState;
}

interface ScanState {
  lineStart: number;
  blockStart: number;
  fence: { char: string; length: number } | null;
  htmlEnd: RegExp | null;
  afterBlank: boolean;
  hasList: boolean;
  definitionsRun: boolean;
  footnotes: string[];
  links: Array<[string, string]>;
}

const blankLine = /^[ \t]*\r?$/;
const listItem = /^ {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|\r?$)/;
const fenceOpen = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const fenceClose = /^ {0,3}(`{3,}|~{3,})[ \t]*\r?$/;
const footnoteDefinition = /^ {0,3}\[\^([^\]\s]{1,999})\]:/;
const linkDefinition = /^ {0,3}\[((?:[^\]\\\n]|\\.){1,999})\]:[ \t]*\S/;
// HTML blocks that a blank line does not end, with the text that ends each of them.
const htmlBlocks: Array<[RegExp, RegExp]> = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[ \t>]|\r?$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** The parser's form of a label: white space collapsed, case folded. */
export function normalizeLabel(label: string): string {
  return label.replace(/[ \t\r\n]+/g, " ").trim().toLowerCase().toUpperCase();
}

function freshState(at: number): ScanState {
  return {
    lineStart: at,
    blockStart: at,
    fence: null,
    htmlEnd: null,
    afterBlank: false,
    hasList: false,
    definitionsRun: true,
    footnotes: [],
    links: [],
  };
}

function block(text: string, from: number, to: number, state: ScanState): AnswerBlock {
  return { source: text.slice(from, to), footnotes: state.footnotes, links: state.links };
}

// An opening line whose end marker follows on the same line opens nothing.
function htmlBlockEnd(line: string): RegExp | null {
  for (const [start, end] of htmlBlocks) {
    if (start.test(line)) return end.test(line.slice(line.indexOf("<") + 2)) ? null : end;
  }
  return null;
}

function startsConstruct(line: string): boolean {
  const fence = fenceOpen.exec(line);
  if (fence && !(fence[1][0] === "`" && fence[2].includes("`"))) return true;
  return htmlBlockEnd(line) !== null;
}

/**
 * `splitAnswer`: the blocks of `text`. Given the split of an earlier text that `text` extends, only
 * the part from the earlier tail on is scanned again, and the earlier complete blocks are kept as
 * the same objects.
 */
export function splitAnswer(text: string, previous?: AnswerSplit): AnswerSplit {
  const reuse = previous !== undefined && text.startsWith(previous.text);
  const complete: AnswerBlock[] = reuse ? [...previous.complete] : [];
  const s: ScanState = reuse ? structuredState(previous.resume) : freshState(0);

  for (;;) {
    const end = text.indexOf("\n", s.lineStart);
    if (end < 0) break;
    const line = text.slice(s.lineStart, end);
    const next = end + 1;

    if (s.fence) {
      const close = fenceClose.exec(line);
      if (close && close[1][0] === s.fence.char && close[1].length >= s.fence.length) s.fence = null;
      s.lineStart = next;
      continue;
    }
    if (s.htmlEnd) {
      if (s.htmlEnd.test(line)) s.htmlEnd = null;
      s.lineStart = next;
      continue;
    }
    if (blankLine.test(line)) {
      s.afterBlank = true;
      s.lineStart = next;
      continue;
    }
    const firstColumn = line[0] !== " " && line[0] !== "\t";
    if (s.afterBlank && firstColumn && !(s.hasList && listItem.test(line))) {
      complete.push(block(text, s.blockStart, s.lineStart, s));
      Object.assign(s, freshState(s.lineStart));
    }
    s.afterBlank = false;

    const footnote = footnoteDefinition.exec(line);
    if (footnote) s.footnotes = [...s.footnotes, normalizeLabel(footnote[1])];
    const link = s.definitionsRun && !footnote ? linkDefinition.exec(line) : null;
    if (link) s.links = [...s.links, [normalizeLabel(link[1]), line.trim()]];
    else if (!footnote) s.definitionsRun = false;
    if (listItem.test(line)) s.hasList = true;

    const fence = fenceOpen.exec(line);
    if (fence && !(fence[1][0] === "`" && fence[2].includes("`"))) {
      s.fence = { char: fence[1][0], length: fence[1].length };
    } else {
      s.htmlEnd = htmlBlockEnd(line);
    }
    s.lineStart = next;
  }

  const unfinished = text.slice(s.lineStart);
  return {
    text,
    complete,
    tail: block(text, s.blockStart, text.length, s),
    tailOpen: s.fence !== null || s.htmlEnd !== null || startsConstruct(unfinished),
    resume: s,
  };
}

function structuredState(state: ScanState): ScanState {
  return { ...state, fence: state.fence && { ...state.fence } };
}

const bracketed = /\[([^[\]\n]{1,999})\]/g;
const footnoteCall = /\[\^([^\]\s]{1,999})\]/g;

export interface BlockReferences {
  /** Footnote identifiers the block calls, in the order of their first call. */
  readonly footnotes: readonly string[];
  /** Labels in brackets that may name a link definition. */
  readonly labels: readonly string[];
}

/** What a block may refer to; a guess on the text alone, which the parser then decides. */
export function blockReferences(source: string): BlockReferences {
  const footnotes = new Set<string>();
  for (const match of source.matchAll(footnoteCall)) {
    // A definition's own label is no call.
    const lineStart = source.lastIndexOf("\n", match.index) + 1;
    const own = /^ {0,3}$/.test(source.slice(lineStart, match.index)) && source[match.index + match[0].length] === ":";
    if (!own) footnotes.add(normalizeLabel(match[1]));
  }
  const labels = new Set<string>();
  for (const match of source.matchAll(bracketed)) labels.add(normalizeLabel(match[1]));
  return { footnotes: [...footnotes], labels: [...labels] };
}
