import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, settle, type Deferred } from "../shared/bridge-double";
import type { SelectionPort } from "./selection-port";
import { SelectionView, selectionTexts } from "./selection-view";

// A screenshot is 8 MiB of decoded pixels at 1080p: once its selection is over, no element may
// hold on to it until the garbage collector comes by, and its object URL is revoked.
let urls: string[];
let revoked: string[];
let decoders: HTMLImageElement[];
let images: Map<number, Deferred<Blob>>;
let onStart: (captureId: number) => void;
let onEnd: (captureId: number) => void;

const port: SelectionPort = {
  onStart: async (handler) => {
    onStart = handler;
    return () => {};
  },
  onEnd: async (handler) => {
    onEnd = handler;
    return () => {};
  },
  image: (captureId) => {
    const pending = deferred<Blob>();
    images.set(captureId, pending);
    return pending.promise;
  },
  show: async () => {},
  finish: async () => true,
};

beforeEach(() => {
  urls = [];
  revoked = [];
  decoders = [];
  images = new Map();
  let next = 0;
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:capture-${++next}`;
    urls.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  HTMLImageElement.prototype.decode = vi.fn(function (this: HTMLImageElement) {
    decoders.push(this);
    return Promise.resolve();
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function start(captureId: number) {
  await act(async () => {
    onStart(captureId);
    await settle();
  });
}

async function deliverImage(captureId: number) {
  await act(async () => {
    images.get(captureId)?.resolve(new Blob([new Uint8Array(8)]));
    await settle();
  });
}

const shown = () => screen.queryByAltText(selectionTexts.screenshot) as HTMLImageElement | null;

/** Every element that ever decoded or showed the URL and still points at it. */
function holders(url: string, seen: (HTMLImageElement | null)[]) {
  return [...decoders, ...seen].filter((element) => element?.getAttribute("src") === url);
}

describe("SelectionView lets go of a screenshot", () => {
  it.each([
    {
      name: "when its selection ends",
      after: async () => act(async () => onEnd(1)),
      showing: null,
    },
    {
      name: "when the next selection's screenshot takes its place",
      after: async () => {
        await start(2);
        await deliverImage(2);
      },
      showing: "blob:capture-2",
    },
  ])("$name", async ({ after, showing }) => {
    render(<SelectionView port={port} />);
    await act(() => settle());
    await start(1);
    await deliverImage(1);
    const first = shown();
    expect(first?.getAttribute("src")).toBe("blob:capture-1");

    await after();

    expect(revoked).toEqual(["blob:capture-1"]);
    expect(holders("blob:capture-1", [first])).toEqual([]);
    expect(shown()?.getAttribute("src") ?? null).toBe(showing);
  });

  it("when it arrives after a newer selection has started", async () => {
    render(<SelectionView port={port} />);
    await act(() => settle());
    await start(1);
    await start(2);
    await deliverImage(1);

    expect(revoked).toEqual(["blob:capture-1"]);
    expect(holders("blob:capture-1", [])).toEqual([]);
    expect(shown()).toBeNull();

    await deliverImage(2);
    expect(shown()?.getAttribute("src")).toBe("blob:capture-2");
    expect(urls).toEqual(["blob:capture-1", "blob:capture-2"]);
  });
});

describe("SelectionView shows the element that decoded the screenshot", () => {
  // Another element with the same URL would decode the JPEG again on the page's main thread at its
  // first paint, after the window has been shown.
  it("and takes it out of the page when the next screenshot takes its place", async () => {
    render(<SelectionView port={port} />);
    await act(() => settle());
    await start(1);
    await deliverImage(1);
    const [first] = decoders;
    expect(shown()).toBe(first);
    expect(first.draggable).toBe(false);
    expect(first.parentElement).toBe(screen.getByRole("main", { name: selectionTexts.main }));

    await start(2);
    await deliverImage(2);
    expect(shown()).toBe(decoders[1]);
    expect(first.isConnected).toBe(false);
    expect(screen.getAllByAltText(selectionTexts.screenshot)).toHaveLength(1);
  });
});

describe("SelectionView's size label", () => {
  const capture = Element.prototype.setPointerCapture;
  beforeEach(() => {
    Element.prototype.setPointerCapture = vi.fn();
  });
  afterEach(() => {
    Element.prototype.setPointerCapture = capture;
  });

  // The rectangle's top edge as the drag leaves it, by the two points of the drag (the page's own
  // coordinates: its main element fills the viewport from 0, 0).
  it.each([
    ["27 px from the page's top: below the rectangle", 27, 127, "below"],
    ["28 px from the page's top: above it", 28, 128, "above"],
    ["27 px, dragged upwards: below it", 127, 27, "below"],
    ["28 px, dragged upwards: above it", 128, 28, "above"],
  ] as const)("with the rectangle's top %s", async (_, fromY, toY, where) => {
    render(<SelectionView port={port} />);
    await act(() => settle());
    await start(1);
    await deliverImage(1);
    const main = screen.getByRole("main", { name: selectionTexts.main });
    act(() => {
      fireEvent.pointerDown(main, { button: 0, pointerId: 1, clientX: 40, clientY: fromY });
      fireEvent.pointerMove(main, { pointerId: 1, clientX: 140, clientY: toY });
    });
    const label = screen.getByText("100 × 100");
    expect(label.parentElement).toBe(screen.getByTestId("selection-rect"));
    expect(label.style.top).toBe(where === "above" ? "-1.5rem" : "");
    expect(label.style.bottom).toBe(where === "below" ? "-1.5rem" : "");
  });
});
