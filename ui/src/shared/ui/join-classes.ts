import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The theme's own classes, so the merge does not take them for colour or text utilities of the
// same prefix and drop them.
const merge = extendTailwindMerge<"text-halo" | "keycap-surface">({
  extend: {
    classGroups: {
      "text-halo": ["text-halo"],
      "keycap-surface": ["keycap-surface"],
    },
  },
});

/** Joins class values; of two utilities that set the same property in the same state, the later wins. */
export function joinClasses(...values: ClassValue[]): string {
  return merge(clsx(values));
}
