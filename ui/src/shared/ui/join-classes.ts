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

export type ClassValue = string | number | boolean | null | undefined | ClassDictionary | readonly ClassValue[];
export type ClassDictionary = Readonly<Record<string, unknown>>;

// Texts and numbers stand as they are (so 0 gives "0"); of an object only the keys whose value is
// exactly true, so a count or a text left in a condition adds no class.
function collect(value: ClassValue, into: string[]): void {
  if (typeof value === "string") {
    if (value !== "") into.push(value);
  } else if (typeof value === "number") {
    into.push(String(value));
  } else if (Array.isArray(value)) {
    for (const item of value as readonly ClassValue[]) collect(item, into);
  } else if (typeof value === "object" && value !== null) {
    for (const [key, on] of Object.entries(value)) if (on === true) into.push(key);
  }
}

/** Joins class values; of two utilities that set the same property in the same state, the later wins. */
export function joinClasses(...values: ClassValue[]): string {
  const classes: string[] = [];
  collect(values, classes);
  return merge(classes.join(" "));
}
