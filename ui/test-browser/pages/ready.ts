// Tells the browser checks that a test page has rendered.
import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../../src/shared/theme.css";

export function renderTestPage(content?: ReactNode): Root {
  const root = createRoot(document.getElementById("root")!);
  if (content !== undefined) flushSync(() => root.render(content));
  document.body.dataset.testReady = "1";
  return root;
}
