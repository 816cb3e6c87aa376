import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./theme.css";

/** Mounts a page's root component on its #root element, in strict mode. */
export function mountPage(page: string, root: ReactNode): void {
  const element = document.getElementById("root");
  if (!element) {
    throw new Error(`#root element missing in ${page}`);
  }
  createRoot(element).render(<StrictMode>{root}</StrictMode>);
}
