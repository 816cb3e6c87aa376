import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Badge, Button, ErrorAlert, Slider } from ".";
import { joinClasses } from "./join-classes";

describe("joinClasses", () => {
  it.each<[unknown[], string]>([
    [["px-2", "px-4"], "px-4"],
    [["flex flex-col gap-2", "flex-row"], "flex gap-2 flex-row"],
    [["size-8", "size-7"], "size-7"],
    [["bg-primary", { "bg-muted": true, hidden: false }, undefined, ["h-9", ["h-6"]]], "bg-muted h-6"],
    // Numbers stand as they are, 0 too; empty, false and absent values are skipped.
    [["a", 0, "", null, false, undefined, 2, [[], [1]]], "a 0 2 1"],
    // Of an object only the keys whose value is true.
    [[{ one: 1, text: "ja", empty: {}, on: true, off: false, none: null }], "on"],
    [["focus-visible:border-ring", "focus-visible:border-destructive/40", "border-input"], "focus-visible:border-destructive/40 border-input"],
    [["text-halo text-foreground keycap-surface bg-hud"], "text-halo text-foreground keycap-surface bg-hud"],
    [["text-[11px] text-foreground/85", "text-[13px]"], "text-foreground/85 text-[13px]"],
  ])("%j", (values, expected) => {
    expect(joinClasses(...(values as Parameters<typeof joinClasses>))).toBe(expected);
  });
});

describe("primitives", () => {
  it("mark their slot and variant, take the caller's attributes, and let the caller's classes win", () => {
    render(
      <>
        <Button variant="ghost" size="icon-sm" className="size-7" aria-label="Senden" onClick={() => {}} />
        <Badge variant="outline">neu</Badge>
      </>,
    );
    const button = screen.getByRole("button", { name: "Senden" });
    expect(button.dataset).toMatchObject({ slot: "button", variant: "ghost", size: "icon-sm" });
    expect(button.className.split(" ")).toContain("size-7");
    expect(button.className.split(" ")).not.toContain("size-8");
    expect(screen.getByText("neu").dataset).toMatchObject({ slot: "badge", variant: "outline" });
  });

  it("a button with asChild renders its child with the button's classes", () => {
    render(
      <Button asChild variant="outline">
        <a href="#x">Link</a>
      </Button>,
    );
    const link = screen.getByText("Link");
    expect(link.tagName).toBe("A");
    expect(link.dataset.slot).toBe("button");
    expect(link.className).toContain("border-input");
  });

  it.each<[string, Parameters<typeof Slider>[0], number]>([
    ["value [75]: one thumb", { value: [75], min: 65, max: 100, step: 5 }, 1],
    ["neither value nor default: two thumbs", {}, 2],
  ])("slider with %s", (_, props, thumbs) => {
    const { container } = render(<Slider aria-label="Deckkraft" {...props} />);
    const found = container.querySelectorAll('[data-slot="slider-thumb"]');
    expect(found).toHaveLength(thumbs);
    found.forEach((thumb) => expect(thumb.getAttribute("aria-label")).toBe("Deckkraft"));
  });

  it("an error alert is an alert paragraph with its text", () => {
    render(<ErrorAlert text="Speichern fehlgeschlagen: x" />);
    const alert = screen.getByRole("alert");
    expect(alert.tagName).toBe("P");
    expect(alert.textContent).toBe("Speichern fehlgeschlagen: x");
    expect(alert.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
  });
});
