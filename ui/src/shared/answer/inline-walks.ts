// How far the Markdown parser walks back over a text's inline content, estimated in one pass.
//
// The parser matches emphasis, strikethrough, brackets and code spans by walking its list of
// what it has read so far: a closing `*` that nothing opened walks back to where its paragraph
// begins, each pair of nested emphasis or images reads again what it holds, and a backtick run
// or a link's title that nothing closes reads on to the paragraph's end. Its work thus grows with
// the square of such marks or worse: 2,700 nested emphasis pairs (16 KB) took it six seconds,
// 30 KB of `a* ` two, and one unclosed `[` before 64 KB of prose one and a half (each word looks
// back for it), while 64 KB of prose alone take a quarter of a second.
//
// The estimate follows the parser's own matching, as far as it can be followed in one pass: a
// paragraph lies inside one stretch of lines, which ends at a blank line and before a list item, a
// heading or a fence, and a closer walks back to the opener it would match, or to the stretch's
// start. Of
// what hides marks from the parser, only escapes and code spans are followed; the lines of a
// fenced code block count as a paragraph's would.

// What one step of each walk costs the parser, in nanoseconds, measured with texts made of each
// shape: a step is a mark for the walks of the matching (they go over what the parser has read,
// token by token), a character for the reading ahead and the looking back while it reads.
const cost = { unmatched: 45, pair: 500, bracket: 14, labelText: 5, link: 50, image: 1200, codeSpan: 16, destination: 6, title: 25, word: 6 };

// A text is taken as one the parser cannot take when the walks would cost more than 2 µs per
// character (about half of what parsing plain prose costs) and 50 ms on top. Answers stay far
// below: long paragraphs and lists of prose, bold, code and links under a hundredth of that, the
// Markdown standards' examples and the seeded hostile texts of the tests under a third. A code
// block of 2,000 lines without a blank line, each with a `char* p`, comes near it.
const allowed = { perCharacter: 2000, inAll: 50e6 };

// What the parser makes of the characters around a delimiter run: white space (also where the
// text begins or ends), punctuation or symbols, or anything else (0, falsy, as the parser has it).
const whitespaceKind = 1;
const punctuationKind = 2;

const whitespace = /\s/u;
const punctuation = /[\p{P}\p{S}]/u;

function kindOf(c: string | undefined): number {
  if (c === undefined) return whitespaceKind;
  if (c.length === 1 && c < "\u0080") {
    if (c === " " || (c >= "\t" && c <= "\r")) return whitespaceKind;
    return isAsciiPunctuation(c) ? punctuationKind : 0;
  }
  if (whitespace.test(c)) return whitespaceKind;
  return punctuation.test(c) ? punctuationKind : 0;
}

/** The character (code point) that ends before `at`. */
function before(text: string, at: number): string | undefined {
  if (at <= 0) return undefined;
  const unit = text.charCodeAt(at - 1);
  return unit >= 0xdc00 && unit <= 0xdfff && at >= 2 ? text.slice(at - 2, at) : text[at - 1];
}

/** The character (code point) that begins at `at`. */
function after(text: string, at: number): string | undefined {
  const code = text.codePointAt(at);
  if (code === undefined || code < 0x80) return text[at];
  return String.fromCodePoint(code);
}

const isAsciiPunctuation = (c: string | undefined) => c !== undefined && c.length === 1 && "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~".includes(c);
const isAtext = (c: string | undefined) =>
  c !== undefined && ((c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || (c >= "0" && c <= "9") || c === "+" || c === "-" || c === "." || c === "_");
const isSpace = (c: string | undefined) => c === " " || c === "\t" || c === "\n" || c === "\r";

/**
 * Where the next character that passes `test` is, at `from` or after, or `end`. Asked with
 * positions that never go back, it reads each character once in all.
 */
function finder(text: string, end: number, test: (c: string) => boolean): (from: number) => number {
  let at = -1;
  return (from) => {
    if (at >= from) return at;
    at = from;
    while (at < end && !test(text[at])) at++;
    return at;
  };
}

/** The backtick runs of `text[from, end)` and, for each, the next run as long, and the next run one shorter (-1: none). */
function backtickRuns(text: string, from: number, end: number) {
  const at: number[] = [];
  const length: number[] = [];
  for (let i = from; i < end; ) {
    if (text[i] !== "`") {
      i++;
      continue;
    }
    let j = i;
    while (j < end && text[j] === "`") j++;
    at.push(i);
    length.push(j - i);
    i = j;
  }
  const sameNext = new Int32Array(at.length);
  const shorterNext = new Int32Array(at.length);
  const latest = new Map<number, number>();
  for (let r = at.length - 1; r >= 0; r--) {
    sameNext[r] = latest.get(length[r]) ?? -1;
    shorterNext[r] = latest.get(length[r] - 1) ?? -1;
    latest.set(length[r], r);
  }
  return { at, length, sameNext, shorterNext };
}

interface Opener {
  at: number;
  /** How many marks came before it. */
  marksBefore: number;
  mark: string;
  /** Its length, and how much of it no closer has taken yet. */
  length: number;
  left: number;
  closes: boolean;
  /** Where the opener before it of the same mark is in the list, or -1. */
  sameBefore: number;
}

// Emphasis (`*`, `_`) and strikethrough (`~`) openers not yet matched, innermost last, each linked
// to the one before it of the same mark, so that a closer finds its opener at once.
class Openers {
  readonly list: Opener[] = [];
  private tops = { "*": -1, _: -1, "~": -1 };

  push(at: number, marksBefore: number, mark: keyof Openers["tops"], length: number, left: number, closes: boolean) {
    this.list.push({ at, marksBefore, mark, length, left, closes, sameBefore: this.tops[mark] });
    this.tops[mark] = this.list.length - 1;
  }

  /** Where the innermost opener of `mark` is in the list, or -1. */
  innermost(mark: string): number {
    return this.tops[mark as keyof Openers["tops"]];
  }

  /** Drops the openers from `keep` on: a match takes them into what it holds, where they stay text. */
  truncate(keep: number) {
    if (keep >= this.list.length) return;
    for (const mark of ["*", "_", "~"] as const) {
      let top = this.tops[mark];
      while (top >= keep) top = this.list[top].sameBefore;
      this.tops[mark] = top;
    }
    this.list.length = keep;
  }

  /** How many openers begin before `at`. */
  before(at: number): number {
    let keep = this.list.length;
    while (keep > 0 && this.list[keep - 1].at > at) keep--;
    return keep;
  }
}

/** The estimated walk over the inline content of the lines `text[from, end)`, which hold no blank line. */
function walkOf(text: string, from: number, end: number): number {
  let walk = 0;
  const runs = backtickRuns(text, from, end);
  let run = 0;
  const openers = new Openers();
  const labels = { at: [] as number[], marksBefore: [] as number[] };
  // Delimiter runs, brackets, code spans, escapes, line endings and what else the parser reads as
  // a token of its own: the walks of its matching go over its tokens, not over the characters.
  let marks = 0;
  let lastBracket = from;
  const space = finder(text, end, isSpace);
  const afterParen = finder(text, end, (c) => !isSpace(c));
  const afterDestination = finder(text, end, (c) => !isSpace(c));
  const closeParen = finder(text, end, (c) => c === ")");
  const openParen = finder(text, end, (c) => c === "(");
  const angleEnd = finder(text, end, (c) => c === ">" || c === "\n" || c === "\r");
  const quoteEnd = finder(text, end, (c) => c === '"');
  const apostropheEnd = finder(text, end, (c) => c === "'");
  const parenthesisEnd = finder(text, end, (c) => c === ")");
  const titleEndOf = (opening: string | undefined) =>
    opening === '"' ? quoteEnd : opening === "'" ? apostropheEnd : opening === "(" ? parenthesisEnd : null;

  // A code span: an opening run of `length` backticks at `at`, closed by the next run as long.
  const codeSpan = (at: number, length: number, close: number): number => {
    if (close >= 0) {
      walk += cost.codeSpan * (runs.at[close] - at);
      run = close + 1;
      return runs.at[close] + runs.length[close];
    }
    walk += cost.codeSpan * (end - at);
    return at + length;
  };

  for (let i = from; i < end; ) {
    const c = text[i];
    if (c === "\\" && isAsciiPunctuation(text[i + 1])) {
      marks++;
      if (text[i + 1] !== "`") {
        i += 2;
        continue;
      }
      // An escaped backtick: the rest of its run may open a code span.
      while (runs.at[run] < i + 1) run++;
      const r = run++;
      i = runs.length[r] > 1 ? codeSpan(i + 2, runs.length[r] - 1, runs.shorterNext[r]) : i + 2;
      continue;
    }
    if (c === "`") {
      marks++;
      while (runs.at[run] < i) run++;
      const r = run++;
      i = codeSpan(i, runs.length[r], runs.sameNext[r]);
      continue;
    }
    if (c === "*" || c === "_" || c === "~") {
      let j = i;
      while (j < end && text[j] === c) j++;
      let left = j - i;
      if (c === "~" && left > 2) {
        i = j;
        continue;
      }
      // Whether the run may open or close, as the parser decides it from the characters around it.
      const ahead = kindOf(after(text, j));
      const behind = kindOf(before(text, i));
      let opens: boolean;
      let closes: boolean;
      if (c === "~") {
        opens = !ahead || (ahead === punctuationKind && !!behind);
        closes = !behind || (behind === punctuationKind && !!ahead);
      } else {
        const mayOpen = !ahead || (ahead === punctuationKind && !!behind) || text[j] === "~";
        const mayClose = !behind || (behind === punctuationKind && !!ahead) || text[i - 1] === "~";
        opens = c === "*" ? mayOpen : mayOpen && (!!behind || !mayClose);
        closes = c === "*" ? mayClose : mayClose && (!!ahead || !mayOpen);
      }
      const length = left;
      while (closes && left > 0) {
        const k = openers.innermost(c);
        const opener = openers.list[k];
        // Where the innermost opener cannot take it, the walk is taken to go on to the start.
        const fits =
          opener !== undefined &&
          (c === "~" ? opener.left === left : !((opener.closes || opens) && length % 3 !== 0 && (opener.length + length) % 3 === 0));
        if (!fits) {
          walk += cost.unmatched * marks;
          break;
        }
        // The walk back to the opener, and the parse again of what the pair holds.
        walk += cost.pair * (marks - opener.marksBefore);
        const use = c === "~" ? left : opener.left > 1 && left > 1 ? 2 : 1;
        opener.left -= use;
        left -= use;
        openers.truncate(opener.left > 0 ? k + 1 : k);
      }
      if (opens && left > 0) openers.push(i, marks, c, length, left, closes);
      marks++;
      i = j;
      continue;
    }
    if (labels.at.length > 0 && isAtext(c) && text[i - 1] !== "/" && !isAtext(text[i - 1])) {
      // A word inside a label that is still open looks back for it: it would not be an address then.
      walk += (c === "w" || c === "W" || c === "h" || c === "H" ? 2 : 1) * cost.word * (i - labels.at[labels.at.length - 1]);
    }
    if (c === "[" || (c === "!" && text[i + 1] === "[")) {
      const at = c === "!" ? i + 1 : i;
      labels.at.push(at);
      labels.marksBefore.push(marks++);
      lastBracket = at;
      i = at + 1;
      continue;
    }
    if (c === "]") {
      // Each closing bracket looks back for a footnote call's opening one.
      walk += cost.bracket * (i - lastBracket);
      const label = labels.at.pop();
      const marksBefore = labels.marksBefore.pop() ?? 0;
      marks++;
      if (label !== undefined) {
        // The label is read as a whole, and what it holds is parsed again if it makes a link.
        walk += cost.labelText * (i - label) + (text[label - 1] === "!" ? cost.image : cost.link) * (marks - marksBefore);
        openers.truncate(openers.before(label));
        if (text[i + 1] === "(") {
          const destination = afterParen(i + 2);
          if (text[destination] === "<") walk += cost.destination * (angleEnd(destination + 1) - i);
          else {
            // A destination ends at white space, or at a ")" that no "(" before it in the destination opened.
            const close = closeParen(destination);
            const blank = space(destination);
            if (close < blank && openParen(destination) > close) walk += cost.destination * (close - i);
            else {
              walk += cost.destination * (blank - i);
              const title = afterDestination(blank);
              const titleEnd = titleEndOf(text[title]);
              if (titleEnd) walk += cost.title * (titleEnd(title + 1) - i);
            }
          }
        }
      }
      i++;
      continue;
    }
    if (c === "\n" || c === "\r" || c === "<" || c === "&") marks++;
    i++;
  }
  return walk;
}

/**
 * Whether the parser's walks over the inline content of `text` would cost more than `allowed`:
 * no answer writes that, only a text made to be slow or a stream gone wrong. Linear in the text.
 */
export function walksTooFar(text: string): boolean {
  return walkCost(text) > allowed.perCharacter * text.length + allowed.inAll;
}

/**
 * Whether the line `text[at, end)` begins a block wherever it stands: a bullet or a first
 * numbered list item that holds text, an ATX heading or a fence, indented less than code is. No
 * paragraph goes on into such a line, and none of its marks pairs with one before it.
 */
function beginsBlock(text: string, at: number, end: number): boolean {
  let i = at;
  while (i - at < 3 && text[i] === " ") i++;
  const c = text[i];
  const blankAfter = (from: number) => {
    for (let k = from; k < end; k++) if (text[k] !== " " && text[k] !== "\t") return false;
    return true;
  };
  if (c === "-" || c === "*" || c === "+") return (text[i + 1] === " " || text[i + 1] === "\t") && !blankAfter(i + 2);
  if (c === "1" && (text[i + 1] === "." || text[i + 1] === ")")) return (text[i + 2] === " " || text[i + 2] === "\t") && !blankAfter(i + 3);
  if (c === "#") {
    let j = i;
    while (j < end && text[j] === "#") j++;
    return j - i <= 6 && (j === end || text[j] === " " || text[j] === "\t");
  }
  return (c === "`" || c === "~") && text[i + 1] === c && text[i + 2] === c;
}

/**
 * The estimated cost of the walks, in nanoseconds, stretch by stretch: a stretch of lines ends
 * before a blank line and before a line that begins a block wherever it stands.
 */
function walkCost(text: string): number {
  let walk = 0;
  let stretch = -1;
  for (let at = 0; at <= text.length; ) {
    let end = at;
    while (end < text.length && text[end] !== "\n" && text[end] !== "\r") end++;
    let blank = true;
    for (let k = at; k < end && blank; k++) blank = text[k] === " " || text[k] === "\t";
    if (!blank && stretch >= 0 && beginsBlock(text, at, end)) {
      walk += walkOf(text, stretch, at);
      stretch = at;
    }
    if (!blank && stretch < 0) stretch = at;
    if (blank || end === text.length) {
      const to = blank ? at : end;
      if (stretch >= 0) walk += walkOf(text, stretch, to);
      stretch = -1;
    }
    if (end === text.length) break;
    at = end + (text[end] === "\r" && text[end + 1] === "\n" ? 2 : 1);
  }
  return walk;
}
