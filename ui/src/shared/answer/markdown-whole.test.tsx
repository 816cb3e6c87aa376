/// <reference types="node" />
// The view shows what one react-markdown render of the whole text shows, however the text arrived:
// given at once, or streamed in pieces cut anywhere. Checked against the Markdown standards' own
// examples (read from the shared test data, never copied here) and against answer-like documents.
import { act, render, type RenderOptions } from "@testing-library/react";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ReactMarkdown, { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AnswerDocument, type ParseRate } from "./answer-document";
import { hostileDocument, hostileParagraph, random } from "./hostile-paragraph";
import { MarkdownAnswer, answerComponents, answerRehypeOptions } from "./markdown-answer";
import { pageRenderCost } from "./render-pace";

// A split may also hold every parse while the text streams to a few characters, as a slow machine
// would: long blocks then settle in pieces, and a paragraph is parsed a few lines at a time. Or it
// may fix how fast parses are taken to run, in place of the rate the page learns from the clock.
const slow = vi.hoisted(() => ({ streamingParse: undefined as number | undefined, cost: undefined as ParseRate | undefined }));
vi.mock("./answer-document", async (importOriginal) => {
  const real = await importOriginal<typeof import("./answer-document")>();
  class SlowDocument extends real.AnswerDocument {
    constructor() {
      super({ streamingParse: slow.streamingParse, cost: slow.cost });
    }
  }
  return { ...real, AnswerDocument: SlowDocument };
});

function wholeRender(text: string): string {
  const { container, unmount } = render(
    <div>
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={answerComponents} remarkRehypeOptions={answerRehypeOptions}
        urlTransform={defaultUrlTransform}>
        {text}
      </ReactMarkdown>
    </div>,
  );
  const html = (container.firstElementChild as HTMLElement).innerHTML;
  unmount();
  return html;
}

// The view's content with the chunks it lays its blocks out in taken away.
function shownHtml(view: Element): string {
  const parts: string[] = [];
  for (const node of view.childNodes) {
    if (node instanceof HTMLElement && node.hasAttribute("data-answer-chunk")) parts.push(shownHtml(node));
    else if (node instanceof Element) parts.push(node.outerHTML);
    else {
      const holder = document.createElement("div");
      holder.append(node.cloneNode());
      parts.push(holder.innerHTML);
    }
  }
  return parts.join("");
}

const viewOf = (container: HTMLElement) => container.querySelector("[data-slot=markdown-answer]")!;

// What a view has not rendered yet renders in the steps after, also once complete: runs them until
// it shows no block as its text any more, but never more than `most`. Says how many it took.
function untilRendered(view: Element, most = 500): number {
  let count = 0;
  for (; count < most && view.querySelector("[data-answer-raw]"); count++) act(() => vi.advanceTimersToNextTimer());
  return count;
}

function givenAtOnce(text: string): string {
  const { container, unmount } = render(<MarkdownAnswer text={text} />);
  untilRendered(viewOf(container));
  const html = shownHtml(viewOf(container));
  unmount();
  return html;
}

function pieces(text: string, seed: number): string[] {
  const next = random(seed);
  const cuts = new Set<number>();
  const count = Math.min(text.length - 1, 1 + Math.floor(next() * 8));
  while (cuts.size < count) cuts.add(1 + Math.floor(next() * (text.length - 1)));
  const sorted = [0, ...[...cuts].sort((a, b) => a - b), text.length];
  return sorted.slice(1).map((end, i) => text.slice(sorted[i], end));
}

interface Split {
  seed: number;
  /** The most characters a parse may take while it streams, and frames per piece; none: what the frame affords. */
  parse?: number;
  frames?: number;
}

// Streams the pieces in, each shown in frames of its own, then gives the complete text.
function streamed(text: string, split: Split): { html: string; leftAsText: boolean } {
  return streamedView(text, split, {}, (view) => ({ html: shownHtml(view), leftAsText: view.querySelector("[data-answer-raw]") !== null }));
}

function streamedView<T>(text: string, { seed, parse, frames = 1 }: Split, options: RenderOptions, look: (view: Element) => T): T {
  slow.streamingParse = parse;
  let so = "";
  const { container, rerender, unmount } = render(<MarkdownAnswer text="" streaming />, options);
  for (const piece of pieces(text, seed)) {
    so += piece;
    rerender(<MarkdownAnswer text={so} streaming />);
    for (let i = 0; i < frames; i++) act(() => vi.advanceTimersToNextFrame());
  }
  rerender(<MarkdownAnswer text={text} />);
  untilRendered(viewOf(container));
  const result = look(viewOf(container));
  unmount();
  slow.streamingParse = undefined;
  return result;
}

const splits: Split[] = [{ seed: 1 }, { seed: 2 }, { seed: 3 }, { seed: 4, parse: 12, frames: 6 }, { seed: 5, parse: 40, frames: 4 }, { seed: 6, parse: 100, frames: 3 }];
const splitName = ({ seed, parse }: Split) => `split ${seed}${parse ? ` parsing ${parse} characters at most` : ""}`;

function expectWholeEverywhere(text: string) {
  const whole = wholeRender(text);
  expect(givenAtOnce(text)).toBe(whole);
  for (const split of splits) expect(streamed(text, split), splitName(split)).toEqual({ html: whole, leftAsText: false });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
});

// What models write, where streaming in blocks once went wrong.
const answers: Array<[string, string]> = [
  ["a fence in a numbered step", "1. Speichern:\n   ```\n   x = 1\n   ```\n\nFertig.\n"],
  ["fences in list items with blank lines in the code", "- Schritt:\n\n  ```sh\n  a\n\n  b\n  ```\n- weiter\n\n  ~~~\n  c\n  ~~~\n\nDanach.\n"],
  ["a details block, then a fence", "<details>\n<summary>Mehr</summary>\n\nText\n\n</details>\n\n```\ncode\n\nmehr\n```\n\nEnde.\n"],
  ["reference links at the end under a heading", "See [docs][1] and [die Seite][Quelle].\n\n## Quellen\n[1]: https://x.org\n[quelle]:\n  https://y.org\n  'Titel'\n"],
  ["an invalid definition line stays text", "Siehe [1].\n\n[1]: https://x.org — Titel\n\nNoch [1].\n"],
  ["definitions inside a list and a quote, a label with an escape", "Ein [a\\]b] und [c] und [d].\n\n- [a\\]b]: /ab\n\n> [c]: /c\n\n[D]: /d \"T\"\n"],
  ["a definition after a thematic break and after a closing fence", "[x] und [y]\n\n---\n[x]: /x\n\n```\n[z]: /no\n```\n[y]: /y\n\n[z]\n"],
  [
    "footnotes called before their definition, twice, from other notes and inside code",
    "Erst[^b], dann[^a] und `[^a]`, wieder[^b].\n\n[^a]: Notiz A mit[^c].\n\n[^b]: Notiz B.\n\n[^c]: Notiz C, nur aus A[^a].\n",
  ],
  ["a note with a paragraph of its own and a list", "Satz[^n].\n\n[^n]: Erster Absatz.\n\n    Zweiter Absatz.\n\n    - Punkt\n\nWeiter.\n"],
  ["a table, a task list and loose lists", "| a | b |\n|:-|-:|\n| 1 | 2 |\nnoch\n\n- [ ] offen\n- [x] zu\n\n1. eins\n\n2. zwei\n\n3) drei\n"],
  ["setext headings and lazy lines", "Titel\n===\n\n> zitat\nfaul\n\nabsatz\n---\n\n    code\n\nEnde\n"],
  ["HTML that runs over blank lines", "<!--\n\n[a]: /a\n\n-->\n\n<pre>\n\n*x*\n\n</pre>\n\n[a]\n"],
  ["a table row with more cells than the head, with footnote calls in the cell left out", "| a |\n|---|\n| b[^m] | c[^n] |\n\nText[^n] und[^m].\n\n[^n]: N\n\n[^m]: M\n"],
  ["a paragraph that turns into a heading, and one whose last line heads a table", "Zeile eins\nZeile zwei\nZeile drei\n---\n\nKopf eins\nKopf zwei | b\n--- | ---\nx | y\n"],
  ["a paragraph with references and notes defined after it", "Siehe [a] und [b][] und[^n]\nund noch [a]\nweiter.\n\n[a]: /a\n[b]: /b\n\n[^n]: Notiz\n"],
];

describe("MarkdownAnswer shows what one render of the whole text shows", () => {
  it.each(answers)("%s", (_, text) => {
    expectWholeEverywhere(text);
  });

  it("footnotes keep their numbers, back-references and one list at the end", () => {
    const { container } = render(<MarkdownAnswer text={answers[7][1]} />);
    const view = viewOf(container);
    expect([...view.querySelectorAll("sup")].filter((s) => !s.closest("section")).map((s) => s.textContent)).toEqual(["1", "2", "1"]);
    expect(view.querySelectorAll("section")).toHaveLength(1);
    expect(view.querySelector("section h2")!.className).toContain("sr-only");
    // b is called twice and so has two ways back; c is called only from a note, and numbered after.
    expect([...view.querySelectorAll("section li")].map((li) => li.textContent!.trim())).toEqual([
      "Notiz B. ↩ ↩2",
      "Notiz A mit3. ↩ ↩2",
      "Notiz C, nur aus A2. ↩",
    ]);
  });
});

// The examples of the two Markdown standards, from the shared test data.
function testdata(): string | null {
  const override = process.env.VARNEX_MARKDOWN_TESTDATA;
  if (override) return override;
  for (let dir = dirname(fileURLToPath(import.meta.url)); ; dir = dirname(dir)) {
    const candidate = join(dir, "shared", "testdata", "markdown");
    if (existsSync(candidate)) return candidate;
    if (dirname(dir) === dir) return null;
  }
}

const folder = testdata();
const files = folder && existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith(".json")) : [];
if (files.length === 0) {
  console.warn(`skipped: no Markdown examples at ${folder ? resolve(folder) : "../shared/testdata/markdown"} (VARNEX_MARKDOWN_TESTDATA)`);
}

describe.skipIf(files.length === 0)("the Markdown standards' examples", () => {
  for (const file of files) {
    const examples = JSON.parse(readFileSync(join(folder!, file), "utf8")) as Array<{ number: number; section: string; markdown: string }>;
    it(`${file}: every example, given at once and streamed in six splits`, () => {
      const differing: string[] = [];
      for (const { number, section, markdown } of examples) {
        const whole = wholeRender(markdown);
        const shown = [givenAtOnce(markdown), ...splits.map((split) => streamed(markdown, split))];
        shown.forEach((result, index) => {
          const html = typeof result === "string" ? result : result.leftAsText ? "(left as text)" : result.html;
          if (html !== whole) differing.push(`${section} ${number} ${index ? splitName(splits[index - 1]) : "at once"}: ${JSON.stringify(markdown)}\n  whole: ${whole}\n  shown: ${html}`);
        });
      }
      expect(differing.join("\n")).toBe("");
    }, 600_000);
  }
});

describe("a paragraph parsed a few lines at a time while it streams", () => {
  // Each construct runs over lines where a slow machine's parse may end, after lines that can be
  // taken on their own.
  const across: Array<[string, string]> = [
    ["a code span", "Eine `Code\nspanne` hier.\n"],
    ["emphasis and strong emphasis", "Eine *Betonung\nhier* und __fett\nda__.\n"],
    ["strikethrough", "Ein ~~durch\ngestrichen~~ Wort.\n"],
    ["a link's text and title", "Ein [Ver\nweis](https://x.org \"Ti\ntel\") hier.\n"],
    ["a tag and a comment", "Ein <span\ntitle=\"*a*\">Tag</span> und <!-- ein\n*Kommentar* --> da.\n"],
    ["line breaks", "Ein Umbruch  \nhier und einer\\\nda.\n"],
    ["an address and a mail address at line ends", "Siehe www.example.org\nund mehr@example.org\nheute.\n"],
    ["references defined after the paragraph", "Ein [Verweis] und eine Fußnote[^n].\n\n[verweis]: /v\n\n[^n]: Notiz\n"],
    ["a setext underline", "Noch eine Zeile.\n---\n"],
    ["a table headed by the paragraph's last line", "Kopf | b\n--- | ---\nx | y\n"],
    ["a table headed by a line ending in CR LF", "Kopf | b\r\n--- | ---\r\nx | y\r\n"],
    ["lines ending in CR LF, one with a line break", "Ein Umbruch  \r\nhier und\r\nda.\r\n"],
    ["an image whose text holds a backtick", "Ein ![a`b](/c) hier\nund y` da.\n"],
    ["an image whose text holds a tag's start", "Ein ![a <b c='](/x) d\ne'> f.\n"],
  ];
  const expectWholeInPieces = (text: string) => {
    const whole = wholeRender(text);
    for (const parse of [16, 20, 24, 32, 48, 64]) {
      for (const seed of [7, 8]) {
        expect(streamed(text, { seed, parse, frames: 12 }), `${JSON.stringify(text)}, ${parse} characters, split ${seed}`).toEqual({ html: whole, leftAsText: false });
      }
    }
  };

  it.each(across)("shows what the whole text shows where %s runs over lines", (_, rest) => {
    // The paragraph begins the answer, or follows blocks that settle as it is taken.
    for (const before of ["", "# Titel\n\n> Zitat\n\n"]) expectWholeInPieces(`${before}Erste Zeile.\nZweite Zeile.\nDritte Zeile.\n${rest}Letzte Zeile.\n`);
  });

  it.each([
    ["a definition's title", "[a]: /u\n'Titel\nüber\nZeilen\nhinweg'\nSiehe [a].\n"],
    ["a quote's lazy lines", "> Zitat\nfaul\nweiter\nund weiter\nbis hier\n"],
  ])("shows what the whole text shows where %s runs on into what looks like a paragraph", (_, text) => {
    expectWholeInPieces(text);
  });
});

describe("long paragraphs of what can cross a line", () => {
  // Seeded, so that a failing document replays: words, delimiter runs, brackets, links with titles
  // over lines, references defined before, after or nowhere, tags, comments, addresses, entities,
  // escapes, line breaks, CR LF, and now and then a line that may end the paragraph or underline it.
  // Every twelfth document is long enough to be taken in pieces when given at once.
  function differs(seed: number): string | null {
    const next = random(seed * 7919);
    const long = seed % 12 === 0;
    const text = hostileParagraph(seed, { lines: 5 + Math.floor(next() * 50), minLength: long ? 9000 : 0, blocks: false, bareCr: false });
    const parse = 8 + Math.floor(next() * 192);
    const shown = long ? { html: givenAtOnce(text), leftAsText: false } : streamed(text, { seed, parse, frames: 3 });
    const whole = wholeRender(text);
    if (shown.html === whole && !shown.leftAsText) return null;
    return `seed ${seed}${long ? " at once" : ` parsing ${parse}`}: ${JSON.stringify(text)}`;
  }
  it("show what the whole text shows, streamed with small parses and given at once", () => {
    const differing: string[] = [];
    for (let seed = 1; seed <= 240; seed++) {
      const found = differs(seed);
      if (found) differing.push(found);
    }
    expect(differing).toEqual([]);
  }, 120_000);
});

describe("line endings and what the block before changes", () => {
  const lines = (ending: string) => Array.from({ length: 30 }, (_, i) => `Satz ${i} mit *b*.${ending}`).join("");
  // CR alone ends a line as LF and CR LF do; a line right after a paragraph, a definition or
  // indented code (past blank lines too) may go on with it, where on its own it begins a list;
  // indented code may be cut otherwise after what comes before it.
  const cases: Array<[string, string]> = [
    ["a setext underline, then a list marker, after lone CRs", "a\r===\r* b\r\r===\r* "],
    ["a long paragraph of lines ending in lone CRs", `${lines("\r")}\rDanach *x*\r`],
    ["a line and a long paragraph after a lone CR, then a list", `Kopf\r${lines("\n")}\n\n- a\r- b\n`],
    ["a table headed by the last of lines ending in lone CRs", `a\n${lines("\r")}| a |\r|---|\r| b |\r`],
    ["an empty list item right after indented code", "\t日\n*\n[^x]:\r"],
    ["an empty list item right after indented code, after lone CRs", "\t日\r*\r[^x]:\r"],
    ["a list right after a paragraph, holding an item that may not interrupt one", "\\\n1. 2)\n-\n"],
    ["list items right after a definition", "[x]: /x\n* a\n2) b\n\nText [x].\n"],
    ["an empty list item after indented code and a blank line", "    code x\n\t<?x\n \n -\n[^x]:\n[y][]\n===\r\n"],
    ["an empty list item in a quote, after indented code after a quote", ">\n\t[x]:\n> +\n* b\r\t````\t\n"],
    ["indented code right after a quote, over a lone CR", " a[^y]\r>\r\n    k\r    more\n[x]\r > h\n> x\n"],
    ["indented code after an empty list item and a blank line", "1.\r\t\n\tb c\n    more\t\n- + c\n[x]:\r\na[^y]\\\n1. d\r\n# m\n"],
  ];
  it.each(cases)("%s shows what the whole text shows", (_, text) => {
    expectWholeEverywhere(text);
  });
});

describe("short documents of what begins, ends, nests or continues blocks", () => {
  // Seeded: list markers, quotes, indented and fenced code, setext underlines, tables, HTML,
  // definitions and notes, lazy and indented lines, with LF, CR LF and CR line endings.
  it("show what the whole text shows, streamed in seeded splits", () => {
    const differing: string[] = [];
    for (let seed = 1; seed <= 500; seed++) {
      const text = hostileDocument(seed);
      const next = random(seed * 31);
      const split: Split = { seed, parse: next() < 0.5 ? undefined : 3 + Math.floor(next() * 40), frames: 1 + Math.floor(next() * 3) };
      const shown = streamed(text, split);
      if (shown.html !== wholeRender(text) || shown.leftAsText) differing.push(`seed ${seed} ${splitName(split)}: ${JSON.stringify(text)}`);
    }
    expect(differing).toEqual([]);
  }, 120_000);
});

describe("a text too long to parse in one frame", () => {
  const frames = (count: number) => {
    for (let i = 0; i < count; i++) act(() => vi.advanceTimersToNextFrame());
  };

  it("is caught up block by block while it streams, shown as text until then", () => {
    const text = Array.from({ length: 300 }, (_, i) => `Absatz ${i} mit **fett** und [Verweis][v].\n\n`).join("") + "[v]: https://x.org\n";
    const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
    rerender(<MarkdownAnswer text={text} streaming />);
    // (A frame parses, the next renders.)
    frames(2);
    const view = viewOf(container);
    expect(view.querySelector("[data-answer-raw]")?.textContent).toContain("Absatz 299");
    frames(200);
    expect(view.querySelector("[data-answer-raw]")).toBeNull();
    expect(shownHtml(view)).toBe(wholeRender(text));
  }, 60_000);

  it.each([
    ["a code block", "```ts\n" + Array.from({ length: 60 }, (_, i) => `const wert${i} = ${i};`).join("\n") + "\n```\n\n"],
    ["a table", "| Name | Wert |\n|---|--:|\n" + Array.from({ length: 60 }, (_, i) => `| zeile ${i} | ${i} |`).join("\n") + "\n\n"],
  ])("that begins with %s longer than its first render parses is caught up by the frames after it", (_, first) => {
    const text = first + Array.from({ length: 300 }, (_, i) => `Absatz ${i} mit **fett**.\n\n`).join("");
    // The rate a fresh page starts from, kept: a frame then affords the first block, and the pauses
    // after each frame's parse and render are measured on the timers' clock, where they cost nothing.
    // (The rate the page learns from the wall clock may fall below that first block on a busy
    // machine, which then shows as text until the answer is complete.)
    slow.cost = { affordable: (ms) => Math.floor(ms * 100), seen: () => {} };
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout", "performance"] });
    try {
      expect(first.length).toBeGreaterThan(1024);
      const { container } = render(<MarkdownAnswer text={text} streaming />);
      const view = viewOf(container);
      expect(view.querySelector("[data-answer-raw]")).not.toBeNull();
      frames(20);
      expect(view.querySelector("[data-answer-raw]")).toBeNull();
      expect(shownHtml(view)).toBe(wholeRender(text));
    } finally {
      slow.cost = undefined;
    }
  }, 60_000);

  it.each([
    ["at the start", ""],
    ["after a heading", "## Überblick\n\n"],
  ])("that is one paragraph %s shows as Markdown once the paragraph has ended, while the answer streams on", (_, before) => {
    const lines = Array.from({ length: 400 }, (_, i) => `Satz ${i} mit *Betonung* und \`code\`.`).join("\n");
    const paragraph = before + lines;
    const text = `${paragraph}\n\nDanach **weiter**.\n\nUnd noch.\n`;
    slow.streamingParse = 2000;
    const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
    rerender(<MarkdownAnswer text={`${paragraph}\n`} streaming />);
    frames(20);
    const view = viewOf(container);
    // What comes before the paragraph shows as Markdown already.
    expect(view.querySelector("[data-answer-raw]")!.textContent).toBe(`${lines}\n`);
    rerender(<MarkdownAnswer text={text} streaming />);
    frames(20);
    slow.streamingParse = undefined;
    expect(view.querySelector("[data-answer-raw]")).toBeNull();
    expect(shownHtml(view)).toBe(wholeRender(text));
  }, 60_000);

  it.each([
    ["blocks with references defined at the end", Array.from({ length: 300 }, (_, i) => `Absatz ${i} mit **fett** und [Verweis][v].`).join("\n\n") + "\n\n[v]: https://x.org\n"],
    ["one paragraph, then more", Array.from({ length: 600 }, (_, i) => `Satz ${i} mit *Betonung* und \`code\`.`).join("\n") + "\nEin [Verweis].\n\n- Punkt\n\n[verweis]: /v\n"],
    ["one paragraph that turns into a heading", Array.from({ length: 600 }, (_, i) => `Satz ${i} mit ~~Strich~~.`).join("\n") + "\n===\n"],
  ])("given at once, %s, shows what the whole text shows", (_, text) => {
    expect(givenAtOnce(text)).toBe(wholeRender(text));
  }, 60_000);

  it("that is one block shows as its text until the answer is complete", () => {
    const text = Array.from({ length: 400 }, (_, i) => `Satz ${i} mit *Betonung*.`).join("\n");
    const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
    rerender(<MarkdownAnswer text={text} streaming />);
    frames(5);
    const view = viewOf(container);
    expect(view.querySelector("[data-answer-raw]")!.textContent).toBe(text);
    rerender(<MarkdownAnswer text={text} />);
    untilRendered(view);
    expect(view.querySelector("[data-answer-raw]")).toBeNull();
    expect(shownHtml(view)).toBe(wholeRender(text));
  }, 60_000);
});

describe("blocks that settle faster than a frame renders them", () => {
  it("render as far as each frame affords, the rest as text until later frames; once complete, what rendered stays", () => {
    const text = Array.from({ length: 40 }, (_, i) => `## Teil ${i}\n\nAbsatz ${i} mit **fett** und [Verweis](https://x.org/${i}).\n\n`).join("");
    // A frame affords about two sections; the pauses between frames cost nothing on the timers' clock.
    vi.spyOn(pageRenderCost, "affordable").mockReturnValue(120);
    vi.spyOn(pageRenderCost, "seen").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout", "performance"] });
    try {
      const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
      rerender(<MarkdownAnswer text={text} streaming />);
      const view = viewOf(container);
      const headings = () => view.querySelectorAll("h2").length;
      const counts: number[] = [];
      for (let i = 0; i < 200 && (i < 2 || view.querySelector("[data-answer-raw]")); i++) {
        act(() => vi.advanceTimersToNextFrame());
        counts.push(headings());
        if (counts.length === 2) expect(view.querySelector("[data-answer-raw]")?.textContent).toContain("Teil 39");
      }
      expect(counts[1]).toBeGreaterThan(0);
      expect(Math.max(...counts.map((n, i) => n - (counts[i - 1] ?? 0)))).toBeLessThanOrEqual(3);
      expect(headings()).toBe(40);
      const rendered = [...view.querySelectorAll("h2")];
      rerender(<MarkdownAnswer text={text} />);
      expect(shownHtml(view)).toBe(wholeRender(text));
      expect(rendered.filter((h) => !h.isConnected)).toEqual([]);
    } finally {
      vi.restoreAllMocks();
    }
  }, 60_000);

  it("and are still left when the answer is complete, render in the steps after it as far as each affords, then show what the whole text shows", () => {
    const sections = Array.from({ length: 40 }, (_, i) => `## Teil ${i}\n\nAbsatz ${i} mit **fett** und [Verweis][v].\n\n`);
    const text = sections.join("") + "Ende mit Fußnote[^n].\n\n[v]: https://x.org\n\n[^n]: Notiz.\n";
    vi.spyOn(pageRenderCost, "affordable").mockReturnValue(120);
    vi.spyOn(pageRenderCost, "seen").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout", "performance"] });
    try {
      const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
      rerender(<MarkdownAnswer text={sections.slice(0, 30).join("")} streaming />);
      act(() => vi.advanceTimersToNextFrame());
      act(() => vi.advanceTimersToNextFrame());
      const view = viewOf(container);
      const headings = () => [...view.querySelectorAll("h2")];
      const early = headings();
      expect(early.length).toBeGreaterThan(0);
      expect(early.length).toBeLessThan(10);

      // The complete text: the render that brings it, and each step after it, takes what a frame
      // affords, no more.
      rerender(<MarkdownAnswer text={text} />);
      const counts = [headings().length];
      expect(counts[0] - early.length).toBeLessThanOrEqual(3);
      expect(view.getAttribute("aria-busy")).toBe("true");
      expect(view.querySelector("[data-answer-raw]")?.textContent).toContain("Teil 39");
      for (let i = 0; i < 200 && view.querySelector("[data-answer-raw]"); i++) {
        act(() => vi.advanceTimersToNextTimer());
        counts.push(headings().length);
      }
      expect(counts.length).toBeGreaterThan(10);
      expect(Math.max(...counts.map((n, i) => n - (counts[i - 1] ?? early.length)))).toBeLessThanOrEqual(3);
      expect(shownHtml(view)).toBe(wholeRender(text));
      expect(view.hasAttribute("aria-busy")).toBe(false);
      expect(early.filter((h) => !h.isConnected)).toEqual([]);
      // Caught up, no frames are asked for any more.
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.restoreAllMocks();
    }
  }, 60_000);
});

// Emphasis nested `pairs` deep around `inner`: `*a **a *a … inner … a* a** a*`.
function nestedEmphasis(pairs: number, inner = "a"): string {
  let open = "";
  let close = "";
  for (let i = 0; i < pairs; i++) {
    const mark = i % 2 ? "**" : "*";
    open += `${mark}a `;
    close = ` a${mark}${close}`;
  }
  return open + inner + close;
}

describe("a text nested too deeply for the parser or the renderer", () => {
  // Deep enough that the parser's tree walk, or the conversion to HTML, runs out of stack, and
  // far too deep for the parser's work to stay short (50,000 quote markers held it for a minute,
  // 8,000 nested emphasis pairs for longer).
  const nested: Array<[string, string, string, boolean]> = [
    ["nested emphasis pairs", nestedEmphasis(8000, "tief"), "", true],
    ["quote markers", "> ".repeat(8000) + "tief", "", true],
    ["quote markers without blanks", ">".repeat(50_000) + "tief", "", true],
    ["list markers", "- ".repeat(4000) + "tief", "", true],
    ["numbered list markers", "1. ".repeat(4000) + "tief", "", true],
    ["a called note of quote markers", "[^n]: " + "> ".repeat(4000) + "tief", "Satz[^n].\n\n", true],
  ];
  it.each(nested)("%s show as their text, and what comes before and after as Markdown", (_, deep, call, streamedToo) => {
    const text = `Vorher *gut*.\n\n${call}${deep}\n\nDanach **fett**.\n`;
    for (const split of (streamedToo ? [undefined, { seed: 4, parse: 40, frames: 4 }] : [undefined]) as Array<Split | undefined>) {
      // React reports each render that failed; the view's own boundaries catch them.
      const reported: unknown[] = [];
      const options = { onCaughtError: (error: unknown) => reported.push(error), onRecoverableError: (error: unknown) => reported.push(error) };
      const look = (view: Element) => ({
        deep: view.textContent!.includes("tief"),
        unparsed: [...view.querySelectorAll("[data-answer-unparsed]")].map((u) => u.textContent).filter((t) => t !== deep),
        before: view.querySelector("em")?.textContent,
        after: view.querySelector("strong")?.textContent,
      });
      let shown;
      if (split) shown = streamedView(text, split, options, look);
      else {
        const { container, unmount } = render(<MarkdownAnswer text={text} />, options);
        shown = look(viewOf(container));
        unmount();
      }
      const where = split ? splitName(split) : "at once";
      expect(shown, where).toEqual({ deep: true, unparsed: [], before: "gut", after: "fett" });
      // Reported once, not once a frame.
      expect(reported.length, where).toBeLessThanOrEqual(2);
    }
  }, 60_000);

  // The parser's work grows with the square of the containers opened on one line: past a hundred,
  // the line's block is not handed to it, whatever its stack would take. So it does with inline
  // marks that it matches by walking back over what it has read: past what the walks of a few
  // KB of such marks cost (each row's pair lies on either side of that), the text is not handed
  // to it either, while long paragraphs and lists of what answers write are.
  const prose = "Ein Satz, der weiter geht und hier endet. ";
  it.each([
    ["100 list markers", "- ".repeat(100) + "a", "list"],
    ["101 list markers", "- ".repeat(101) + "a", "unparsed"],
    ["101 quote markers and numbers", "> 1. ".repeat(51) + "a", "unparsed"],
    ["101 containers in a note", "[^n]: " + "> ".repeat(100) + "a", "unparsed"],
    ["a thematic break of 150 markers", "- ".repeat(150).trim(), "thematicBreak"],
    ["330 nested emphasis pairs", nestedEmphasis(330), "paragraph"],
    ["331 nested emphasis pairs", nestedEmphasis(331), "unparsed"],
    ["1,630 closing asterisks that nothing opened", "a* ".repeat(1630), "paragraph"],
    ["1,631 closing asterisks that nothing opened", "a* ".repeat(1631), "unparsed"],
    ["203 nested images", "![".repeat(203) + "a" + "](b)".repeat(203), "paragraph"],
    ["204 nested images", "![".repeat(204) + "a" + "](b)".repeat(204), "unparsed"],
    ["an unclosed bracket before 235 sentences", "Im Bereich [0, 1) gilt: " + prose.repeat(235), "paragraph"],
    ["an unclosed bracket before 236 sentences", "Im Bereich [0, 1) gilt: " + prose.repeat(236), "unparsed"],
    ["750 links with unclosed titles", "[a](b (c ".repeat(750), "paragraph"],
    ["751 links with unclosed titles", "[a](b (c ".repeat(751), "unparsed"],
    [
      "1,000 lines of bold, code, links and emphasis",
      Array.from({ length: 1000 }, (_, i) => `Satz ${i} mit **fett**, \`code-${i}.ts\`, [Doku](https://x.org/${i}) und *mehr*.`).join("\n"),
      "paragraph",
    ],
    ["3,000 list items with a stray asterisk each", Array.from({ length: 3000 }, (_, i) => `- Punkt ${i}, Preis* ab [1]`).join("\n"), "list"],
  ])("a line of %s is taken as its block says", (_, line, type) => {
    const text = `${line}\n\nDanach.\n`;
    const snapshot = new AnswerDocument().update(text, { streaming: false, budgetMs: Infinity });
    expect([...snapshot.settled, ...(snapshot.open ?? [])].map((block) => block.nodes[0].type)).toEqual([type, "paragraph"]);
  });

  it("that has settled is parsed again without a throw when a definition it names comes", () => {
    const deep = "> ".repeat(8000) + "[v]";
    const text = `${deep}\n\nA\n\nB\n\n`;
    const document = new AnswerDocument();
    const before = document.update(text, { streaming: true, budgetMs: Infinity }).settled;
    const after = document.update(`${text}[v]: /v\n`, { streaming: true, budgetMs: Infinity }).settled;
    expect(after[0]).not.toBe(before[0]);
    expect([before, after].map((settled) => settled.map((block) => [block.nodes[0].type, "value" in block.nodes[0] && block.nodes[0].value]))).toEqual([
      [["unparsed", deep]],
      [["unparsed", deep], ["paragraph", false]],
    ]);
  }, 60_000);
});
