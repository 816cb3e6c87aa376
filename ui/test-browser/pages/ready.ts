// Tells the browser checks that a test page has rendered.
import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../../src/shared/theme.css";
import { installBridgeDouble, type BridgeDouble, type BridgeDoubleOptions } from "../../src/shared/bridge-double";

export function renderTestPage(content?: ReactNode): Root {
  const root = createRoot(document.getElementById("root")!);
  if (content !== undefined) flushSync(() => root.render(content));
  document.body.dataset.testReady = "1";
  return root;
}

declare global {
  interface Window {
    core?: BridgeDouble;
  }
}

/** Puts the bridge double in place for a test page and hands it to the checks as `window.core`. */
export function installPageDouble(options?: BridgeDoubleOptions): BridgeDouble {
  const core = installBridgeDouble(options);
  window.core = core;
  return core;
}
