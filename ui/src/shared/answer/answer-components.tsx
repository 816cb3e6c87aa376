// How the answer view renders links and images (never followed, never loaded), and its texts.
import type { Components } from "react-markdown";

export const markdownTexts = {
  image: (alt: string) => (alt ? `[Bild: ${alt}]` : "[Bild]"),
  footnotes: "Fußnoten",
  backToReference: (number: number) => `Zurück zum Verweis ${number}`,
} as const;

/** The options of the conversion to HTML: the notes' texts for screen readers, German like every text of the pages. */
export const answerRehypeOptions = {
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
    // Footnote marks and their way back are in-page addresses that lead nowhere here.
    const properties = node?.properties ?? {};
    if (properties.dataFootnoteRef !== undefined || properties.dataFootnoteBackref !== undefined) {
      return <span>{children}</span>;
    }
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
