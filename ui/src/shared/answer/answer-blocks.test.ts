import { describe, expect, it } from "vitest";
import { splitAnswer } from "./answer-blocks";

const sources = (text: string) => {
  const split = splitAnswer(text);
  return { complete: split.complete.map((b) => b.source), tail: split.tail.source };
};

describe("splitAnswer", () => {
  it.each<[string, string, string[], string]>([
    ["paragraphs settle once the next one has begun", "Eins.\n\nZwei.\n\nDrei\n", ["Eins.\n\n", "Zwei.\n\n"], "Drei\n"],
    ["a line is looked at once it has ended", "Eins.\n\nZwei.\n\nDr", ["Eins.\n\n"], "Zwei.\n\nDr"],
    ["a list marker is decided only once its line has ended", "- a\n\n- b", [], "- a\n\n- b"],
    ["a code fence holds its blank lines", "```\na\n\nb\n```\n\nDanach\n", ["```\na\n\nb\n```\n\n"], "Danach\n"],
    ["an open fence holds the rest", "```py\nx\n\ny\n", [], "```py\nx\n\ny\n"],
    ["a longer closing fence closes, a shorter one does not", "````\n```\n\nz\n`````\n\nn\n", ["````\n```\n\nz\n`````\n\n"], "n\n"],
    ["a list goes on after a blank line", "- a\n\n- b\n\nText\n", ["- a\n\n- b\n\n"], "Text\n"],
    ["an ordered list too", "1. a\n\n2. b\n\nText\n", ["1. a\n\n2. b\n\n"], "Text\n"],
    ["indented lines belong to the block before", "- a\n\n  weiter\n\nText\n", ["- a\n\n  weiter\n\n"], "Text\n"],
    ["an HTML comment holds its blank lines", "<!--\n\nx\n\n-->\n\nText\n", ["<!--\n\nx\n\n-->\n\n"], "Text\n"],
    ["a one-line comment holds nothing", "<!-- x -->\n\nText\n", ["<!-- x -->\n\n"], "Text\n"],
    ["tables end at a blank line", "| a |\n|---|\n| 1 |\n\nText\n", ["| a |\n|---|\n| 1 |\n\n"], "Text\n"],
    ["a footnote's indented paragraph stays with it", "[^1]: a\n\n    b\n\nText\n", ["[^1]: a\n\n    b\n\n"], "Text\n"],
  ])("%s", (_, text, complete, tail) => {
    expect(sources(text)).toEqual({ complete, tail });
  });

  it("collects the definitions that later blocks may use", () => {
    const split = splitAnswer("[Doku]: https://x.org\n[b]: /b\n\n[^Note]: n\n\nText\n");
    expect(split.complete.map((b) => [b.links, b.footnotes])).toEqual([
      [[["DOKU", "[Doku]: https://x.org"], ["B", "[b]: /b"]], []],
      [[], ["NOTE"]],
    ]);
  });

  it("says when nothing may be added after the tail", () => {
    expect(splitAnswer("a\n\n```\ncode").tailOpen).toBe(true);
    expect(splitAnswer("a\n\n``").tailOpen).toBe(false);
    expect(splitAnswer("a\n\n```").tailOpen).toBe(true);
    expect(splitAnswer("a\n\n<!-- offen").tailOpen).toBe(true);
    expect(splitAnswer("a\n\nb").tailOpen).toBe(false);
  });

  it("growing piece by piece gives the blocks of the whole text, keeping the settled ones", () => {
    const text =
      "# Titel\n\nAbsatz mit [Link][l].\n\n- a\n\n- b\n\n```js\nlet x;\n\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n" +
      "<!--\n\n-->\n\n> Zitat\n\n[l]: https://x.org\n\n    code\n\nEnde.\n";
    const whole = sources(text);
    for (const size of [1, 3, 7, 40]) {
      let split = splitAnswer("");
      const seen = new Map<number, object>();
      for (let end = size; end < text.length + size; end += size) {
        split = splitAnswer(text.slice(0, end), split);
        expect([...split.complete.map((b) => b.source), split.tail.source].join("")).toBe(text.slice(0, end));
        split.complete.forEach((block, index) => {
          if (seen.has(index)) expect(block).toBe(seen.get(index));
          else seen.set(index, block);
        });
      }
      expect({ complete: split.complete.map((b) => b.source), tail: split.tail.source }).toEqual(whole);
    }
  });
});
