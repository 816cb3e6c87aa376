// A block whose render throws, wherever the engine's stack gives out, shows as its text.
import { render } from "@testing-library/react";
import type { ComponentProps } from "react";
import { describe, expect, it, vi } from "vitest";

// The renderer throws for a tree that holds the word "Abbruch", as it does for a tree nested
// deeper than its stack takes.
vi.mock("react-markdown", async (importActual) => {
  const actual = await importActual<typeof import("react-markdown")>();
  const Real = actual.default;
  function Throwing(props: ComponentProps<typeof Real>) {
    const given = props.remarkPlugins?.[0];
    const tree = Array.isArray(given) ? (given[1] as () => unknown) : undefined;
    if (typeof tree === "function" && JSON.stringify(tree()).includes("Abbruch")) throw new RangeError("Maximum call stack size exceeded");
    return <Real {...props} />;
  }
  return { ...actual, default: Throwing };
});

const { MarkdownAnswer } = await import("./markdown-answer");

describe("a block that cannot be rendered", () => {
  it.each([
    ["alone", "Vorher *gut*.\n\n- Abbruch *hier*\n\nDanach **fett**.\n", "- Abbruch *hier*"],
    ["with a note it calls", "Vorher *gut*.\n\n> Abbruch[^n]\n\nDanach **fett**.\n\n[^n]: Notiz\n", "> Abbruch[^n]"],
  ])("%s shows as its text, the blocks around it as Markdown", (_, text, shownAsText) => {
    const reported: unknown[] = [];
    const options = { onCaughtError: (error: unknown) => reported.push(error), onRecoverableError: (error: unknown) => reported.push(error) };
    const { container, unmount } = render(<MarkdownAnswer text={text} />, options);
    const view = container.firstElementChild!;
    expect([...view.querySelectorAll("[data-answer-unparsed]")].map((u) => u.textContent)).toEqual([shownAsText]);
    expect([view.querySelector("em")?.textContent, view.querySelector("strong")?.textContent]).toEqual(["gut", "fett"]);
    expect(reported.length).toBeGreaterThan(0);
    unmount();
  });
});
