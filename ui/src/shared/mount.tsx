import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./theme.css";

/** Mounts a page's root component on its #root element, in strict mode. The page is built only
 * once the element is found, so a document without it starts none of the page's work. */
export function mountPage(page: string, build: () => ReactNode): void {
  const element = document.getElementById("root");
  if (!element) {
    throw new Error(`#root element missing in ${page}`);
  }
  createRoot(element).render(<StrictMode>{build()}</StrictMode>);
}
