// An AI answer shown as Markdown, never acted on: links cannot be followed, images are never
// loaded, and HTML in the text shows as text.
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { joinClasses } from "../ui/join-classes";

export const markdownTexts = {
  image: (alt: string) => (alt ? `[Bild: ${alt}]` : "[Bild]"),
  footnotes: "Fußnoten",
  backToReference: (number: number) => `Zurück zum Verweis ${number}`,
} as const;

// Announced to screen readers only; German like every other text of the pages.
const rehypeOptions = {
  footnoteLabel: markdownTexts.footnotes,
  footnoteBackLabel: (referenceIndex: number, rereferenceIndex: number) =>
    markdownTexts.backToReference(referenceIndex + 1) + (rereferenceIndex > 1 ? `-${rereferenceIndex}` : ""),
};

// Formatted link content never counts as equal to the address, even when it reads the same.
type HastParent = { children?: ReadonlyArray<{ type: string; value?: string }> };

function isPlainText(node: HastParent | undefined, text: string): boolean {
  const children = node?.children ?? [];
  return children.length === 1 && children[0].type === "text" && children[0].value === text;
}

export const answerComponents: Components = {
  a({ node, href, children }) {
    const address = href ?? "";
    const showAddress = address !== "" && !isPlainText(node, address);
    return (
      <span className="underline decoration-dotted" title={address}>
        {children}
        {showAddress && ` (${address})`}
      </span>
    );
  },
  img({ alt }) {
    return <span>{markdownTexts.image(alt ?? "")}</span>;
  },
};

const viewClasses = [
  "text-sm leading-relaxed [&>*:not(:last-child)]:mb-2",
  "[&_code]:rounded-[0.25rem] [&_code]:bg-muted [&_code]:px-1 [&_code]:font-mono [&_code]:text-[0.85em]",
  "[&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-2 [&_pre_code]:bg-transparent [&_pre_code]:p-0",
  "[&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5",
  "[&_table]:w-full [&_td]:border [&_td]:px-1.5 [&_th]:border [&_th]:px-1.5",
].join(" ");

export interface MarkdownAnswerProps {
  text: string;
  className?: string;
}

/** `MarkdownAnswer`: renders the whole text afresh on every call; it keeps no state. */
export function MarkdownAnswer({ text, className }: MarkdownAnswerProps) {
  return (
    <div data-slot="markdown-answer" className={joinClasses(viewClasses, className)}>
      <Markdown remarkPlugins={[remarkGfm]} components={answerComponents}
        remarkRehypeOptions={rehypeOptions}
        urlTransform={defaultUrlTransform}
      >
        {text}
      </Markdown>
    </div>
  );
}
