// The region selection on the frozen screenshot: fetch and decode it, ask the core to show the
// window, let the user drag a rectangle and report it, a cancellation or a failure.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from "react";
import type { SelectionResult } from "../shared/core-types";
import { Kbd } from "../shared/keys";
import { textOf } from "../shared/text-of";
import { regionFromDrag, sizeLabel, type Point } from "./region";
import type { SelectionPort } from "./selection-port";

export const selectionTexts = {
  main: "Bereich auswählen",
  screenshot: "Eingefrorener Bildschirm",
  hint: "Bereich ziehen · Esc oder Rechtsklick bricht ab",
  drag: "Bereich ziehen",
  orRightClick: " oder Rechtsklick bricht ab",
  undecodable: (id: number, reason: string) => `Bild ${id} nicht dekodierbar: ${reason}`,
  notFinished: (reason: string) => `Auswahl ließ sich nicht beenden: ${reason}`,
  pressAgain: " — Kürzel erneut drücken.",
  notConnected: (which: "start" | "end") => `Auswahl-Ereignis ${which} nicht verbunden`,
} as const;

/** A screenshot ready to show: its object URL and the element that decoded it. */
export interface LoadedImage {
  url: string;
  decoded: HTMLImageElement;
}

interface Loaded extends LoadedImage {
  captureId: number;
}

interface Drag {
  start: Point;
  end: Point;
  scale: number;
}

// Below this distance from the page's top the size label goes under the rectangle.
const labelRoom = 28;

/** `loadCaptureImage`: the JPEG bytes as an object URL, decoded before it is used. */
export async function loadCaptureImage(port: SelectionPort, captureId: number): Promise<LoadedImage> {
  const bytes = await port.image(captureId);
  const url = URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" }));
  const image = new Image();
  image.src = url;
  try {
    await image.decode();
  } catch (failure) {
    release({ url, decoded: image });
    throw new Error(selectionTexts.undecodable(captureId, textOf(failure)), { cause: failure });
  }
  return { url, decoded: image };
}

/**
 * `release`: lets go of a screenshot at once. Revoking the URL drops the bytes; the element (the
 * one on display too) keeps the decoded pixels (8 MiB at 1080p) until the garbage collector takes
 * it, which on this quiet page may be many selections later, unless its source is cleared.
 */
function release({ url, decoded }: LoadedImage) {
  URL.revokeObjectURL(url);
  decoded.removeAttribute("src");
}

export function SelectionView({ port }: { port: SelectionPort }) {
  const [loaded, setLoadedState] = useState<Loaded | null>(null);
  const [drag, setDragState] = useState<Drag | null>(null);
  const [error, setError] = useState<string | null>(null);
  const loadedRef = useRef<Loaded | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const latestStart = useRef<number | null>(null);
  const shownFor = useRef<Loaded | null>(null);
  const imageRef = useRef<HTMLImageElement | null>(null);
  const mainRef = useRef<HTMLElement>(null);

  const setLoaded = useCallback((next: Loaded | null) => {
    const previous = loadedRef.current;
    if (previous && previous !== next) release(previous);
    loadedRef.current = next;
    setLoadedState(next);
  }, []);

  const setDrag = useCallback((next: Drag | null) => {
    dragRef.current = next;
    setDragState(next);
  }, []);

  const finish = useCallback(
    (captureId: number, result: SelectionResult) => {
      setDrag(null);
      port.finish(captureId, result).catch((rejection: unknown) => setError(selectionTexts.notFinished(textOf(rejection))));
    },
    [port, setDrag],
  );

  useEffect(() => {
    const onStart = async (captureId: number) => {
      latestStart.current = captureId;
      let image: LoadedImage;
      try {
        image = await loadCaptureImage(port, captureId);
      } catch (failure) {
        // Also for a selection that has ended meanwhile: the core then only answers false.
        finish(captureId, { kind: "failed", message: textOf(failure) });
        return;
      }
      if (latestStart.current !== captureId) {
        release(image);
        return;
      }
      setDrag(null);
      setError(null);
      setLoaded({ captureId, ...image });
    };
    const onEnd = (captureId: number) => {
      if (latestStart.current === captureId) latestStart.current = null;
      if (loadedRef.current?.captureId === captureId) setLoaded(null);
    };
    const registrations: [Promise<() => void>, "start" | "end"][] = [
      [port.onStart((id) => void onStart(id)), "start"],
      [port.onEnd(onEnd), "end"],
    ];
    let gone = false;
    const removers: (() => void)[] = [];
    for (const [registration, which] of registrations) {
      registration.then(
        (remove) => (gone ? remove() : removers.push(remove)),
        (failure: unknown) => console.error(selectionTexts.notConnected(which), failure),
      );
    }
    return () => {
      gone = true;
      removers.forEach((remove) => remove());
    };
  }, [port, finish, setDrag, setLoaded]);

  // The element that decoded the screenshot is the one on display: a second element with the same
  // URL would decode the megabyte of JPEG once more, on the page's main thread, at its first paint.
  useLayoutEffect(() => {
    const main = mainRef.current;
    if (!loaded || !main) return;
    const image = loaded.decoded;
    image.alt = selectionTexts.screenshot;
    image.draggable = false;
    image.className = "pointer-events-none absolute inset-0 h-full w-full";
    main.prepend(image);
    imageRef.current = image;
    return () => {
      image.remove();
      if (imageRef.current === image) imageRef.current = null;
    };
  }, [loaded]);

  // The window is asked to show itself once per loaded capture, with the image already decoded, as
  // soon as the screenshot is in the page: a passive effect would wait for a paint first.
  useLayoutEffect(() => {
    if (!loaded || shownFor.current === loaded) return;
    shownFor.current = loaded;
    port.show(loaded.captureId).catch((rejection: unknown) =>
      finish(loaded.captureId, { kind: "failed", message: textOf(rejection) }),
    );
  }, [loaded, port, finish]);

  useEffect(() => {
    if (!loaded) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") finish(loaded.captureId, { kind: "cancelled" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [loaded, finish]);

  // Revokes the last URL when the page goes away.
  useEffect(() => () => setLoaded(null), [setLoaded]);

  if (!loaded) return null;

  const pointOf = (event: PointerEvent<HTMLElement>): Point => {
    const box = event.currentTarget.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const image = imageRef.current;
    const scale = image && image.clientWidth > 0 ? image.naturalWidth / image.clientWidth : 1;
    const point = pointOf(event);
    setDrag({ start: point, end: point, scale });
  };
  const onPointerMove = (event: PointerEvent<HTMLElement>) => {
    const current = dragRef.current;
    if (current) setDrag({ ...current, end: pointOf(event) });
  };
  const onPointerUp = (event: PointerEvent<HTMLElement>) => {
    const current = dragRef.current;
    const image = imageRef.current;
    if (!current || !image) return;
    const rect = regionFromDrag(
      current.start,
      pointOf(event),
      { width: image.clientWidth, height: image.clientHeight },
      { width: image.naturalWidth, height: image.naturalHeight },
    );
    if (rect) finish(loaded.captureId, { kind: "selected", rect });
    else setDrag(null);
  };

  return (
    <main
      ref={mainRef}
      aria-label={selectionTexts.main}
      className="relative h-screen w-screen cursor-crosshair overflow-hidden select-none"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setDrag(null)}
      onContextMenu={(event) => {
        event.preventDefault();
        finish(loaded.captureId, { kind: "cancelled" });
      }}
    >
      {drag ? <DragRect drag={drag} /> : <Hint />}
      {error !== null && (
        <p
          role="alert"
          className="absolute bottom-4 left-1/2 z-10 -translate-x-1/2 rounded-(--radius) border border-destructive/40 bg-hud px-3 py-1.5 text-[13px] text-destructive"
        >
          {error}
          {selectionTexts.pressAgain}
        </p>
      )}
    </main>
  );
}

function Hint() {
  return (
    <div className="pointer-events-none absolute inset-0 bg-black/50">
      <p
        role="note"
        aria-label={selectionTexts.hint}
        className="absolute top-4 left-1/2 flex -translate-x-1/2 items-center gap-1.5 rounded-(--radius) border border-hud-border bg-hud px-3 py-1.5 text-[13px] whitespace-pre text-foreground"
      >
        <span>{selectionTexts.drag}</span>
        <span className="text-muted-foreground">·</span>
        <Kbd>Esc</Kbd>
        <span>{selectionTexts.orRightClick}</span>
      </p>
    </div>
  );
}

function DragRect({ drag }: { drag: Drag }) {
  const left = Math.min(drag.start.x, drag.end.x);
  const top = Math.min(drag.start.y, drag.end.y);
  const width = Math.abs(drag.end.x - drag.start.x);
  const height = Math.abs(drag.end.y - drag.start.y);
  return (
    <div
      data-testid="selection-rect"
      className="pointer-events-none absolute border border-info shadow-[0_0_0_9999px_rgb(0_0_0/0.5)]"
      style={{ left, top, width, height }}
    >
      <span
        className="absolute left-0 rounded-[calc(var(--radius)-4px)] border border-hud-border bg-hud px-1.5 py-0.5 text-[11px] font-medium whitespace-nowrap text-foreground tabular-nums"
        style={top < labelRoom ? { bottom: "-1.5rem" } : { top: "-1.5rem" }}
      >
        {sizeLabel(width, height, drag.scale)}
      </span>
    </div>
  );
}
