// Seeded long paragraphs made of what can cross a line inside a paragraph, for the tests that
// compare the view with one render of the whole text.

/** A small seeded generator, so that a failing document can be replayed. */
export function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const words = ["Satz", "und", "die", "Größe", "naïve", "日本語", "x", "a1", "foo_bar", "snake_case_", "Ende.", "(Klammer)", "1.", "2)", "über", "—", "✓", "2*3", "a-b"];
const runs = ["*", "**", "***", "_", "__", "___", "~", "~~", "`", "``", "```", "[", "]", "![", "](", ")", "<", ">", "\\", "&", "|", "!", ":", "^"];
const fragments = [
  "[Verweis]", "[Verweis][v]", "[v][]", "[später]", "[x]", "[^n]", "[^später]", "[^x]", "![Bild](/b.png)", "![a`b](/c)",
  "[Text](https://x.org \"Ti", "tel\")", "[a](/u`)", "[a](</u v>)", "[t](/u 'a*b')", "<span", "title=\"*a*\">", "</span>",
  "<!--", "-->", "<b>", "<https://x.org>", "<a@b.de>", "www.example.org", "https://example.com/a_b", "mehr@example.org",
  "&amp;", "&#42;", "&copy", "&#x2A;", "\\*", "\\[", "\\`", "\\<", "`code`", "``a`b``", "*a*", "_a_", "**b**", "~~c~~", "~d~",
  "*a **b** c*", "_a*b_c*", "a*b*c", "*(a)*", "**\"x\"**", "\u00a0", "\t", "ß*", "*ä", "`",
];
const lineStarts = [
  "- ", "* ", "+ ", "1. ", "2) ", "# ", "## ", ">", "> ", "```", "~~~", "    ", "\t", "   ", "<div>", "<pre>", "<!-- ", "<?x", "</p>",
  "<span>", "|", ": ", "[x]: /x", "[^x]: Notiz", "=", "-", "_", "+", "www.x.org ", "https://a.de ", "a@b.de ", "*", "`", "[", "1) ",
];
const wholeLines = [
  "", " ", "\t", "  \t ", "===", "---", "- - -", "***", "___", "|-|-|", "--- | ---", ":-:", "| :-- | --: |", "-", "=", "-:",
  "```", "~~~", "[x]: https://x.org \"X\"", "[^x]: Die Notiz.", "[später]: /spät", "[^später]: Spät.", "[v]: /v", "| a | b |",
];
const endings = ["", "", "", "", " ", "  ", "\\", "\t", " \\", "*", "`", "["];

function pick<T>(next: () => number, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)];
}

function line(next: () => number): string {
  const r = next();
  if (r < 0.08) return pick(next, wholeLines);
  let text = r < 0.3 ? pick(next, lineStarts) : "";
  const count = 1 + Math.floor(next() * 9);
  for (let i = 0; i < count; i++) {
    const k = next();
    const item = k < 0.45 ? pick(next, words) : k < 0.7 ? pick(next, runs) : pick(next, fragments);
    const glue = next();
    text += glue < 0.6 ? " " : glue < 0.85 ? "" : glue < 0.95 ? "  " : "\t";
    text += item;
  }
  return text.trimStart().length === 0 ? text : (next() < 0.5 ? text.trimStart() : text) + pick(next, endings);
}

export interface HostileOptions {
  /** How many lines, at least; how far to go past `minLength` characters. */
  lines: number;
  minLength?: number;
  /** Lines may begin with list markers, quote markers, fences and tags, which end the paragraph or nest it. */
  blocks?: boolean;
  /** Lines may end in a CR alone. */
  bareCr?: boolean;
}

/**
 * A document that is mostly one long paragraph: lines of words, delimiter runs, brackets, tags,
 * addresses, escapes and line breaks, now and then a line that may end it or start a block, with
 * definitions before, after or nowhere, and line endings that may be CR LF or CR.
 */
export function hostileParagraph(seed: number, { lines, minLength = 0, blocks = true, bareCr = true }: HostileOptions): string {
  const next = random(seed);
  const ending = next() < 0.7 ? () => "\n" : next() < 0.5 ? () => "\r\n" : () => pick(next, bareCr ? ["\n", "\n", "\r\n", "\r"] : ["\n", "\n", "\r\n"]);
  const parts: string[] = [];
  if (next() < 0.3) parts.push("[v]: /vorher", "[^n]: Vorher.", "");
  const calm = !blocks || next() < 0.5;
  let length = 0;
  for (let i = 0; i < lines || length < minLength; i++) {
    // A calm document is one paragraph nearly throughout; a wild one ends it now and then.
    const r = next();
    const l = !calm || r > 0.97 ? (blocks ? line(next) : pick(next, wholeLines)) : r > 0.9 && blocks ? line(next) : line(next).replace(/^[\s\-=*_#>+|:~`<[0-9]+/, "") || "Wort";
    parts.push(l);
    length += l.length + 1;
  }
  const after = next();
  if (after < 0.4) parts.push("", "[später]: /spät", "[^später]: Spät.", "[x]: /x", "[^x]: X.");
  else if (after < 0.6) parts.push("---", "Danach *weiter*.");
  let text = "";
  for (const p of parts) text += p + ending();
  return next() < 0.2 ? text.slice(0, -1) : text;
}

const documentLines = [
  "", "", " ", "\t", "a", "b c", "日", "*x*", "\\", "-", "*", "+", "=", "===", "---", "***", "- - -", "|-|", "| a |", "--- | ---",
  "- a", "* b", "+ c", "1. d", "2) e", "1.", "-\tf", "- [ ] g", "> h", ">", "> - i", "    code", "\tcode", "  j", "   k", "\t- l",
  "# m", "## n", "#", "```", "```js", "~~~", "````", "<div>", "</div>", "<pre>", "</pre>", "<!--", "-->", "<?x", "?>", "<b>",
  "[x]: /x", "[x]:", "[y]: /y 'T'", "'t'", "[x]", "[y][]", "[^x]: note", "[^x]:", "[^y]: n", "[^x]", "a[^y]", "    more",
];
const documentEndings = ["\n", "\n", "\n", "\r\n", "\r"];

/** A short document of lines that begin, end, nest or continue blocks, with LF, CR LF and CR line endings. */
export function hostileDocument(seed: number): string {
  const next = random(seed);
  const count = 1 + Math.floor(next() * 10);
  let text = "";
  for (let i = 0; i < count; i++) {
    let line = pick(next, documentLines);
    if (next() < 0.3) line = pick(next, ["", " ", "  ", "\t", "> ", "- ", "1. "]) + line;
    if (next() < 0.2) line += pick(next, [" ", "  ", "\t", "\\", " *", " x"]);
    text += line + (i + 1 < count || next() < 0.7 ? pick(next, documentEndings) : "");
  }
  return text;
}
