import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { acceleratorKeys, keyLabelTable } from "./accelerator-keys";
import { KbdCombo } from "./kbd";

describe("acceleratorKeys", () => {
  it.each<[string, string[]]>([
    ["CommandOrControl+Shift+Space", ["Strg", "Umschalt", "Leertaste"]],
    ["CommandOrControl+Shift+Enter", ["Strg", "Umschalt", "Enter"]],
    ["CommandOrControl+Shift+1", ["Strg", "Umschalt", "1"]],
    ["Escape", ["Esc"]],
    ["Ctrl+Backspace", ["Strg", "Rücktaste"]],
    ["Alt+Delete", ["Alt", "Entf"]],
    ["ctrl + shift + digit2", ["Strg", "Umschalt", "2"]],
    ["Shift+KeyA", ["Umschalt", "A"]],
    ["alt+q", ["Alt", "Q"]],
    ["Cmd+Option+Tab", ["Win", "Alt", "Tab"]],
    ["CmdOrCtrl+Meta+AltGr+Return", ["Strg", "Win", "AltGr", "Enter"]],
    ["F5", ["F5"]],
    ["f5", ["f5"]],
    ["ArrowUp", ["ArrowUp"]],
    ["Numpad1", ["Numpad1"]],
    ["Ctrl++", ["Strg"]],
    ["", []],
    [" + + ", []],
    ["Ctrl+Control+A", ["Strg", "Strg", "A"]],
  ])("%j", (text, labels) => {
    expect(acceleratorKeys(text)).toEqual(labels);
  });

  it("knows 22 key words", () => {
    expect(keyLabelTable.size).toBe(22);
  });
});

describe("KbdCombo", () => {
  it("renders one keycap per label, and an empty row for none", () => {
    const { container, rerender } = render(<KbdCombo keys={["Strg", "Strg", "A"]} className="gap-2" />);
    const row = container.querySelector('[data-slot="kbd-combo"]')!;
    expect([...row.querySelectorAll('kbd[data-slot="kbd"]')].map((k) => k.textContent)).toEqual(["Strg", "Strg", "A"]);
    expect(row.className).toContain("gap-2");
    expect(row.className).not.toContain("gap-0.5");
    rerender(<KbdCombo keys={[]} />);
    expect(container.querySelector('[data-slot="kbd-combo"]')!.children).toHaveLength(0);
  });
});
