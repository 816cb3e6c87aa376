// Renders whatever text the browser test hands to window.renderAnswer.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../src/shared/theme.css";
import { MarkdownAnswer } from "../../src/shared/answer";

const root = createRoot(document.getElementById("root")!);

declare global {
  interface Window {
    renderAnswer(text: string): void;
  }
}

window.renderAnswer = (text: string) => {
  flushSync(() =>
    root.render(
      <div id="answer" className="w-[420px] p-3">
        <MarkdownAnswer text={text} />
      </div>,
    ),
  );
};
