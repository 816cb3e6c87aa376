// Renders whatever text the browser test hands to window.renderAnswer.
import { flushSync } from "react-dom";
import { MarkdownAnswer } from "../../src/shared/answer";
import { renderTestPage } from "./ready";

declare global {
  interface Window {
    renderAnswer(text: string): void;
  }
}

const root = renderTestPage();

window.renderAnswer = (text: string) => {
  flushSync(() =>
    root.render(
      <div id="answer" className="w-[420px] p-3">
        <MarkdownAnswer text={text} />
      </div>,
    ),
  );
};
