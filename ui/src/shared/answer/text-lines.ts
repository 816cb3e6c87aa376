// Where lines begin and end in an answer's text, and where a paragraph may be cut or may end:
// CR, LF and CR LF end lines, as the parser has them.

/** Where the line at `at` ends: at its CR, LF or CR LF, or where the text ends. */
export function lineEnd(text: string, at: number): number {
  let lf = text.indexOf("\n", at);
  if (lf < 0) lf = text.length;
  // (Looked for up to the LF only: a text without CRs is not read to its end for each line.)
  const cr = text.slice(at, lf).indexOf("\r");
  return cr < 0 ? lf : at + cr;
}

/** Where the line that holds `at` begins: after an LF, or after a CR that no LF follows. */
export function lineStart(text: string, at: number): number {
  if (at <= 0) return 0;
  const from = text.lastIndexOf("\n", at - 1) + 1;
  let line = text.slice(from, at);
  // A CR just before `at` that an LF follows ends no line: the LF ends it.
  if (line.endsWith("\r") && text[at] === "\n") line = line.slice(0, -1);
  return from + line.lastIndexOf("\r") + 1;
}

/** How long the line ending at `at` is: CR LF is one line ending. */
export function lineEndingLength(text: string, at: number): number {
  if (text[at] === "\n") return 1;
  if (text[at] !== "\r") return 0;
  return text[at + 1] === "\n" ? 2 : 1;
}

/** How many lines end between `from` and `to`: CR LF is one line ending. */
export function lineEndings(text: string, from: number, to: number): number {
  let count = 0;
  for (let i = from; i < to; i++) if (text[i] === "\n" || (text[i] === "\r" && text[i + 1] !== "\n")) count++;
  return count;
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
export function mayEndParagraph(text: string, at: number): boolean {
  let first = at;
  while (text[first] === " " || text[first] === "\t") first++;
  return first === text.length || "\r\n#>-*+=`~<|_:[0123456789".includes(text[first]);
}

/** Where the first line of `text` begins that may end a paragraph before it; -1 if none. */
export function paragraphMayEndAt(text: string): number {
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
export function cutBefore(text: string, limit: number): number {
  if (limit < 1) return 0;
  let cut = lineStart(text, Math.min(limit, text.length));
  while (cut > 0) {
    if (!mayBeDelimiterRow(text, cut, limit)) return cut;
    cut = lineStart(text, cut - 1);
  }
  return 0;
}
