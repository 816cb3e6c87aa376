import { describe, expect, it } from "vitest";
import { regionFromDrag, sizeLabel } from "./region";

const full = { width: 1920, height: 1080 };
const scaled = { width: 1280, height: 720 };

describe("regionFromDrag", () => {
  it.each([
    ["under 8 px wide at scale 1", [0, 0], [7, 7], full, null],
    ["exactly 8 × 8", [0, 0], [8, 8], full, { x: 0, y: 0, width: 8, height: 8 }],
    ["start rounded down, end up", [0.5, 0.5], [7.5, 7.5], full, { x: 0, y: 0, width: 8, height: 8 }],
    ["scale 1.5", [10.2, 10.2], [20.1, 20.1], scaled, { x: 15, y: 15, width: 16, height: 16 }],
    ["scale 1.5, 6 px wide", [100, 100], [104, 200], scaled, null],
    ["scale 1.5, 9 px wide", [100, 100], [105.5, 200], scaled, { x: 150, y: 150, width: 9, height: 150 }],
    ["backwards drag", [20, 20], [10, 10], scaled, { x: 15, y: 15, width: 15, height: 15 }],
    ["released outside the window", [1270, 700], [1400, -50], scaled, { x: 1905, y: 0, width: 15, height: 1050 }],
  ] as const)("%s", (_, [ax, ay], [bx, by], client, expected) => {
    expect(regionFromDrag({ x: ax, y: ay }, { x: bx, y: by }, client, full)).toEqual(expected);
  });

  it("gives nothing for a page without size", () => {
    expect(regionFromDrag({ x: 0, y: 0 }, { x: 100, y: 100 }, { width: 0, height: 720 }, full)).toBeNull();
    expect(regionFromDrag({ x: 0, y: 0 }, { x: 100, y: 100 }, { width: 1280, height: 0 }, full)).toBeNull();
  });
});

describe("sizeLabel", () => {
  it("rounds halves up with the horizontal scale for both numbers", () => {
    expect(sizeLabel(9.9, 9.9, 1.5)).toBe("15 × 15");
    expect(sizeLabel(5, 100, 1.5)).toBe("8 × 150");
  });
});
