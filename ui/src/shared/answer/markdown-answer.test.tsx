import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MarkdownAnswer } from "./markdown-answer";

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
});
