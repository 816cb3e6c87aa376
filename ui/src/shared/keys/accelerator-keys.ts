// Shortcuts shown as German key names ("CommandOrControl+Shift+1" -> Strg, Umschalt, 1). Display
// only: comparing accelerators is the settings model's normalizeAccelerator.

const entries: [string[], string][] = [
  [["commandorcontrol", "cmdorctrl", "cmdorcontrol", "commandorctrl", "control", "ctrl"], "Strg"],
  [["shift"], "Umschalt"],
  [["alt", "option"], "Alt"],
  [["altgr"], "AltGr"],
  [["super", "meta", "cmd", "command"], "Win"],
  [["space"], "Leertaste"],
  [["enter", "return"], "Enter"],
  [["escape", "esc"], "Esc"],
  [["backspace"], "Rücktaste"],
  [["delete"], "Entf"],
  [["tab"], "Tab"],
];

/** Lower-case key word to its German label. */
export const keyLabelTable: ReadonlyMap<string, string> = new Map(
  entries.flatMap(([words, label]) => words.map((word) => [word, label] as const)),
);

function labelOf(part: string): string {
  const lower = part.toLowerCase();
  const known = keyLabelTable.get(lower);
  if (known !== undefined) return known;
  const digit = /^digit([0-9])$/.exec(lower);
  if (digit) return digit[1];
  const letter = /^key([a-z])$/.exec(lower);
  if (letter) return letter[1].toUpperCase();
  if ([...part].length === 1) return part.toUpperCase();
  return part;
}

/** The key labels of an accelerator, in the order written, repeats kept. */
export function acceleratorKeys(text: string): string[] {
  return text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map(labelOf);
}
