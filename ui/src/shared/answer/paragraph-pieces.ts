// Pieces of one long paragraph, parsed apart and joined as the parser reads the paragraph whole.
import type { Nodes, PhrasingContent } from "mdast";
import type { ParsedNode } from "./block-parse";
import { lineStart } from "./text-lines";

// One paragraph too long to parse in a frame is parsed in pieces of whole lines, each piece once,
// and the pieces are joined when the paragraph is needed whole. A line ending inside a paragraph
// is a point that nothing crosses when the text before it leaves nothing open: no delimiter, code
// span, bracket or tag that the rest could still close (where nothing closed them, they show as
// text), and no trailing space or backslash that the next line would turn into a line break. A
// piece after the first is parsed behind a line of its own, ending as the line before the piece
// ends (LF or CR), so that the piece's first line goes on a paragraph, as it does in the whole text.
const mayStillOpen = /[`*_~[<]/;
const mayOpenOverLink = /[`<]/;
export const continuationBefore = (text: string, at: number) => (text[at - 1] === "\r" ? "x\r" : "x\n");

function leavesNothingOpen(children: readonly PhrasingContent[], piece: string): boolean {
  // The piece ends in a line ending, LF or CR: the character before it is where its last line
  // ends. A CR there makes the line ending CR LF, which the join would not keep.
  const end = piece.charAt(piece.length - 2);
  if (end === " " || end === "\t" || end === "\\" || end === "\r") return false;
  const stack: Nodes[] = [...children];
  for (let node = stack.pop(); node; node = stack.pop()) {
    if (node.type === "text" && mayStillOpen.test(node.value)) return false;
    // An image's text, a reference's label, a link's address and title hold characters of the
    // piece outside text nodes: a backtick or "<" there may still open a code span or a tag that
    // the rest closes, which binds tighter than the link.
    for (const value of [("alt" in node && node.alt) || "", ("label" in node && node.label) || "", ("url" in node && node.url) || "", ("title" in node && node.title) || ""]) {
      if (mayOpenOverLink.test(value)) return false;
    }
    if ("children" in node) for (const child of node.children) stack.push(child);
  }
  return true;
}

/**
 * The inline nodes of a piece of whole lines (parsed behind `continuation`, if given), when the
 * parse found one paragraph that holds the piece's last line and leaves nothing open.
 */
export function pieceOfParagraph(found: readonly ParsedNode[], piece: string, continuation = ""): PhrasingContent[] | null {
  const at = continuation.length;
  if (found.length !== 1 || found[0].node.type !== "paragraph") return null;
  const lastLine = lineStart(piece, piece.length - 1);
  if (found[0].end - at <= lastLine || lineStart(piece, piece.length) !== piece.length) return null;
  const children = at === 0 ? found[0].node.children : withoutContinuation(found[0].node.children, continuation);
  return children && leavesNothingOpen(children, piece) ? children : null;
}

/** The inline nodes of a parse behind `continuation` without the line, or null if it is not there as written. */
export function withoutContinuation(children: readonly PhrasingContent[], continuation: string): PhrasingContent[] | null {
  const first = children[0];
  if (first?.type !== "text" || first.value[0] !== continuation[0]) return null;
  const value = first.value.slice(1);
  if (value !== "" && value[0] !== continuation[1]) return null;
  return value === "" ? children.slice(1) : [{ type: "text", value }, ...children.slice(1)];
}

/** Nodes that follow each other in one paragraph: text that meets text is one text, as the parser makes it. */
export function joined(before: readonly PhrasingContent[], after: readonly PhrasingContent[]): PhrasingContent[] {
  const last = before.at(-1);
  const first = after[0];
  if (last?.type !== "text" || first?.type !== "text") return [...before, ...after];
  return [...before.slice(0, -1), { type: "text", value: last.value + first.value }, ...after.slice(1)];
}

