// The figure an answer view is measured against: one react-markdown render of the whole text, with
// the view's own plugins, options and components, laid out at the panel's width.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import Markdown, { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { answerComponents, answerRehypeOptions } from "../../src/shared/answer";

declare global {
  interface Window {
    wholeRender(text: string): number;
  }
}

window.wholeRender = (text: string) => {
  const host = document.createElement("div");
  host.style.width = "396px";
  document.body.append(host);
  const root = createRoot(host);
  const began = performance.now();
  flushSync(() =>
    root.render(
      <Markdown remarkPlugins={[remarkGfm]} components={answerComponents} remarkRehypeOptions={answerRehypeOptions}
        urlTransform={defaultUrlTransform}>
        {text}
      </Markdown>,
    ),
  );
  void host.offsetHeight;
  const took = performance.now() - began;
  root.unmount();
  host.remove();
  return took;
};
