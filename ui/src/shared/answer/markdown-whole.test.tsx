/// <reference types="node" />
// The view shows what one react-markdown render of the whole text shows, however the text arrived:
// given at once, or streamed in pieces cut anywhere. Checked against the Markdown standards' own
// examples (read from the shared test data, never copied here) and against answer-like documents.
import { act, render } from "@testing-library/react";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ReactMarkdown, { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MarkdownAnswer, answerComponents, answerRehypeOptions } from "./markdown-answer";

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

function givenAtOnce(text: string): string {
  const { container, unmount } = render(<MarkdownAnswer text={text} />);
  const html = shownHtml(viewOf(container));
  unmount();
  return html;
}

// A small seeded generator, so that a failing split can be replayed.
function random(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pieces(text: string, seed: number): string[] {
  const next = random(seed);
  const cuts = new Set<number>();
  const count = Math.min(text.length - 1, 1 + Math.floor(next() * 8));
  while (cuts.size < count) cuts.add(1 + Math.floor(next() * (text.length - 1)));
  const sorted = [0, ...[...cuts].sort((a, b) => a - b), text.length];
  return sorted.slice(1).map((end, i) => text.slice(sorted[i], end));
}

// Streams the pieces in, each shown in a frame of its own, then gives the complete text.
function streamed(text: string, seed: number): { html: string; leftAsText: boolean } {
  let so = "";
  const { container, rerender, unmount } = render(<MarkdownAnswer text="" streaming />);
  for (const piece of pieces(text, seed)) {
    so += piece;
    rerender(<MarkdownAnswer text={so} streaming />);
    act(() => vi.advanceTimersToNextFrame());
  }
  rerender(<MarkdownAnswer text={text} />);
  const view = viewOf(container);
  const result = { html: shownHtml(view), leftAsText: view.querySelector("[data-answer-raw]") !== null };
  unmount();
  return result;
}

const seeds = [1, 2, 3];

function expectWholeEverywhere(text: string) {
  const whole = wholeRender(text);
  expect(givenAtOnce(text)).toBe(whole);
  for (const seed of seeds) expect(streamed(text, seed), `split ${seed}`).toEqual({ html: whole, leftAsText: false });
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
    it(`${file}: every example, given at once and streamed in three splits`, () => {
      const differing: string[] = [];
      for (const { number, section, markdown } of examples) {
        const whole = wholeRender(markdown);
        const shown = [givenAtOnce(markdown), ...seeds.map((seed) => streamed(markdown, seed))];
        shown.forEach((result, index) => {
          const html = typeof result === "string" ? result : result.leftAsText ? "(left as text)" : result.html;
          if (html !== whole) differing.push(`${section} ${number} ${index ? `split ${seeds[index - 1]}` : "at once"}: ${JSON.stringify(markdown)}\n  whole: ${whole}\n  shown: ${html}`);
        });
      }
      expect(differing.join("\n")).toBe("");
    }, 600_000);
  }
});

describe("a text too long to parse in one frame", () => {
  const frames = (count: number) => {
    for (let i = 0; i < count; i++) act(() => vi.advanceTimersToNextFrame());
  };

  it("is caught up block by block while it streams, shown as text until then", () => {
    const text = Array.from({ length: 300 }, (_, i) => `Absatz ${i} mit **fett** und [Verweis][v].\n\n`).join("") + "[v]: https://x.org\n";
    const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
    rerender(<MarkdownAnswer text={text} streaming />);
    frames(1);
    const view = viewOf(container);
    expect(view.querySelector("[data-answer-raw]")?.textContent).toContain("Absatz 299");
    frames(200);
    expect(view.querySelector("[data-answer-raw]")).toBeNull();
    expect(shownHtml(view)).toBe(wholeRender(text));
  }, 60_000);

  it("that is one block shows as its text until the answer is complete", () => {
    const text = Array.from({ length: 400 }, (_, i) => `Satz ${i} mit *Betonung*.`).join("\n");
    const { container, rerender } = render(<MarkdownAnswer text="" streaming />);
    rerender(<MarkdownAnswer text={text} streaming />);
    frames(5);
    const view = viewOf(container);
    expect(view.querySelector("[data-answer-raw]")!.textContent).toBe(text);
    rerender(<MarkdownAnswer text={text} />);
    expect(view.querySelector("[data-answer-raw]")).toBeNull();
    expect(shownHtml(view)).toBe(wholeRender(text));
  }, 60_000);
});
