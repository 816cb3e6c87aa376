import { act, render, waitFor } from "@testing-library/react";
import ReactMarkdown, { defaultUrlTransform, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";
import { describe, expect, it, vi } from "vitest";
import { MarkdownAnswer, answerComponents } from "./markdown-answer";

// Every text the Markdown renderer was given, to count what renders again.
const markdownRenders = vi.hoisted(() => [] as string[]);
vi.mock("react-markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("react-markdown")>();
  return {
    ...actual,
    default: (options: Options) => {
      markdownRenders.push(String(options.children ?? ""));
      return actual.default(options);
    },
  };
});

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

const view = (text: string) => render(<MarkdownAnswer text={text} />).container.firstElementChild as HTMLElement;
const spans = (root: HTMLElement) =>
  [...root.querySelectorAll("span.decoration-dotted")].map((s) => [s.textContent, s.getAttribute("title")]);

describe("MarkdownAnswer", () => {
  it("an empty text renders an empty view", () => {
    expect(view("").childNodes).toHaveLength(0);
  });

  it.each<[string, string, [string, string][]]>([
    ["a named link shows its address", "[Doku](https://example.org/a)", [["Doku (https://example.org/a)", "https://example.org/a"]]],
    ["a bare https address shows once", "siehe https://example.org", [["https://example.org", "https://example.org"]]],
    ["a www address adds the http form", "www.example.org", [["www.example.org (http://www.example.org)", "http://www.example.org"]]],
    ["an e-mail address adds its mailto form", "a@example.org", [["a@example.org (mailto:a@example.org)", "mailto:a@example.org"]]],
    ["a script scheme shows only the text", "[klick](javascript:alert(1))", [["klick", ""]]],
    ["formatted content always shows the address", "[**https://x.org**](https://x.org)", [["https://x.org (https://x.org)", "https://x.org"]]],
    ["a link title is not shown", '[n](https://x.org "Titel")', [["n (https://x.org)", "https://x.org"]]],
    ["an image in a link", "[![Logo](https://x.org/l.png)](https://x.org)", [["[Bild: Logo] (https://x.org)", "https://x.org"]]],
  ])("%s", (_, text, expected) => {
    const root = view(text);
    expect(root.querySelector("a, img")).toBeNull();
    expect(spans(root)).toEqual(expected);
  });

  it.each([
    ["![Katze](https://x.org/k.png)", "[Bild: Katze]"],
    ["![](https://x.org/k.png)", "[Bild]"],
  ])("the image %s shows %s and is never loaded", (text, shown) => {
    const root = view(text);
    expect(root.querySelector("img")).toBeNull();
    expect(root.textContent).toBe(shown);
  });

  it("shows HTML as typed", () => {
    const root = view('Ein <b>fetter</b> Satz\n\n<div onclick="x()">Block</div>');
    expect(root.querySelector("b, div div")).toBeNull();
    expect(root.textContent).toContain("Ein <b>fetter</b> Satz");
    expect(root.textContent).toContain('<div onclick="x()">Block</div>');
  });

  it("renders the GitHub extensions and nothing else", () => {
    const root = view("~a~ ~~b~~\n\n- [x] erledigt\n\nzeile\numbruch\n\n$x^2$");
    expect([...root.querySelectorAll("del")].map((d) => d.textContent)).toEqual(["a", "b"]);
    const box = root.querySelector<HTMLInputElement>('li input[type="checkbox"]')!;
    expect(box.checked && box.disabled).toBe(true);
    expect(root.querySelector("br")).toBeNull();
    expect(root.textContent).toContain("$x^2$");
  });

  it("footnote calls are plain numbers over the whole answer, listed once at its end", () => {
    const root = view("Satz[^b] und[^a].\n\nNoch einmal[^b].\n\n[^a]: Notiz A.\n\n[^b]: Notiz B.\n");
    expect([...root.querySelectorAll("sup")].map((s) => s.textContent)).toEqual(["1", "2", "1"]);
    expect(root.querySelectorAll("section")).toHaveLength(1);
    const heading = root.querySelector("section h2")!;
    expect(heading.className).toContain("sr-only");
    expect(heading.textContent).toBe("Fußnoten");
    expect([...root.querySelectorAll("section li")].map((li) => li.textContent!.trim())).toEqual(["Notiz B. ↩", "Notiz A. ↩"]);
    expect(root.textContent).not.toContain("#user-content");
    expect(root.querySelector("[title^='#']")).toBeNull();
  });
});

// The reference: the same text parsed and rendered as one document.
function wholeDocument(text: string): string[] {
  const { container, unmount } = render(
    <div>
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={answerComponents} urlTransform={defaultUrlTransform}>
        {text}
      </ReactMarkdown>
    </div>,
  );
  const blocks = [...(container.firstElementChild as HTMLElement).children].map((e) => e.outerHTML);
  unmount();
  return blocks;
}

// The view's blocks, whatever groups they are laid out in.
function shownBlocks(root: HTMLElement): string[] {
  return [...root.children].flatMap((e) => (e.tagName === "DIV" && !e.hasAttribute("data-slot") ? [...e.children] : [e])).map((e) => e.outerHTML);
}

describe("MarkdownAnswer in blocks", () => {
  const longAnswer =
    "# Titel\n\nAbsatz mit [Link][l] und <b>HTML</b>.\n\n- a\n\n- b\n  weiter\n\n1. eins\n2. zwei\n\n```js\nlet x;\n\nx = 1;\n```\n\n" +
    "| a | b |\n|---|--:|\n| 1 | 2 |\n\n<!--\n\nKommentar\n\n-->\n\n> Zitat\n> zwei\n\n[l]: https://x.org\n\n    code\n\n---\n\nEnde ~~alt~~.\n";

  it("shows what the whole text shows as one document", () => {
    const root = view(longAnswer);
    expect(shownBlocks(root)).toEqual(wholeDocument(longAnswer));
  });

  it("shows the same after growing piece by piece", async () => {
    const { container, rerender } = render(<MarkdownAnswer text="" />);
    for (let end = 5; end < longAnswer.length + 5; end += 5) {
      rerender(<MarkdownAnswer text={longAnswer.slice(0, end)} />);
      await nextFrame();
    }
    const expected = wholeDocument(longAnswer);
    await waitFor(() => expect(shownBlocks(container.firstElementChild as HTMLElement)).toEqual(expected));
  });

  it("renders a settled block no more, and the growing tail once per frame", async () => {
    markdownRenders.length = 0;
    const paragraphs = Array.from({ length: 30 }, (_, n) => `Absatz ${n + 1}.\n\n`);
    const text = paragraphs.join("");
    const { container, rerender } = render(<MarkdownAnswer text="" />);
    let updates = 0;
    for (let end = 4; end < text.length + 4; end += 4) {
      // Two pieces in one frame: rendered once.
      rerender(<MarkdownAnswer text={text.slice(0, end - 2)} />);
      rerender(<MarkdownAnswer text={text.slice(0, end)} />);
      await nextFrame();
      updates++;
    }
    await waitFor(() => expect(container.textContent).toContain("Absatz 30."));
    const rendersOf = (paragraph: string) => markdownRenders.filter((source) => source.includes(paragraph)).length;
    // Each paragraph is the tail for about four frames, then renders once as a settled block.
    for (const paragraph of paragraphs) expect(rendersOf(paragraph.trim())).toBeLessThanOrEqual(6);
    expect(updates).toBeGreaterThan(60);
    expect(markdownRenders.length).toBeLessThanOrEqual(updates + paragraphs.length + 1);
  });
});
