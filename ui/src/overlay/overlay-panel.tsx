// Everything the user sees in the overlay window: it renders the window controller and the
// capture flow, follows two settings live and handles the page's keys.
import { Check, Copy, Crop, Monitor, Sparkles, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { UnlistenFn, WindowShape } from "../shared/bridge";
import { opacityRange } from "../shared/settings";
import { textOf } from "../shared/text-of";
import { Button, ErrorAlert, joinClasses } from "../shared/ui";
import { flowView, type FlowEvent, type FlowState } from "./capture-flow";
import type { CaptureFlow } from "./flow-store";
import type { ControllerState, OverlayController } from "./overlay-controller";
import { EVENT_INTERACT, EVENT_TOGGLE } from "./overlay-window";
import { FlowView, FollowUpForm, ModeHint, ProtectionBadge, panelTexts } from "./panel-parts";
import { shapeTexts, usePanelShape } from "./panel-shape";
import { useSettingsWatch, watchTexts, type OpacityReading, type Watcher } from "./settings-watch";

export type FrameKind = "none" | "interactive" | "broadcast";

/** `frameKind`: red whenever protection is known to be off, blue in interactive mode. */
export function frameKind(controller: ControllerState): FrameKind {
  if (controller.capture && !controller.capture.excluded) return "broadcast";
  return controller.interactive ? "interactive" : "none";
}

const frameClasses: Record<FrameKind, string> = {
  none: "",
  interactive: "border-info/70 ring-2 ring-info/25",
  broadcast: "border-3 border-destructive ring-4 ring-destructive/30",
};

// How far each frame's ring reaches out of the panel's border, in CSS pixels.
export const frameRing: Record<FrameKind, number> = { none: 0, interactive: 2, broadcast: 4 };

/** `copyableAnswer`: the current answer once answered, or as far as it came before it failed. */
export function copyableAnswer(state: FlowState): string | null {
  const answer = state.shown?.answer;
  if (answer?.status === "answered") return answer.text;
  // An answer cut off (at its size limit, say) stays worth having.
  if (answer?.status === "error" && answer.text !== "") return answer.text;
  return null;
}

/** `copySource`: the current answer (see `copyableAnswer`), else the last earlier one. */
export function copySource(state: FlowState): string | null {
  const shown = state.shown;
  if (!shown) return null;
  return copyableAnswer(state) ?? shown.turns.at(-1)?.answer ?? null;
}

/** `hasTextSelection`: with text selected, Ctrl+C keeps its ordinary meaning. */
export function hasTextSelection(): boolean {
  const focused = document.activeElement;
  if (focused instanceof HTMLTextAreaElement || (focused instanceof HTMLInputElement && focused.type === "text")) {
    return focused.selectionStart !== focused.selectionEnd;
  }
  const selection = document.getSelection();
  return selection !== null && !selection.isCollapsed;
}

const copiedFor = 1500;

function useCopyAnswer(source: string | null, reportError: (text: string) => void) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const sourceRef = useRef(source);
  sourceRef.current = source;

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = useCallback((): boolean => {
    const text = sourceRef.current;
    if (text === null) return false;
    // The clipboard answers later; the key handler must decide now whether to suppress the key.
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => {
          clearTimeout(timer.current);
          setCopied(true);
          timer.current = setTimeout(() => setCopied(false), copiedFor);
        },
        (failure: unknown) => reportError(panelTexts.notCopied(textOf(failure))),
      );
    return true;
  }, [reportError]);

  return { copied, copy };
}

export interface OverlayPanelProps {
  controller: OverlayController;
  flow: CaptureFlow;
  subscribe(name: string, handler: () => void): Promise<UnlistenFn>;
  subscribeCapture(dispatch: (event: FlowEvent) => void): Promise<UnlistenFn>;
  watchInteract: Watcher<string | null>;
  watchOpacity: Watcher<OpacityReading>;
  /** Cuts the window to the panel's outline; without it the window keeps its whole area. */
  setShape?: (shape: WindowShape) => Promise<void>;
}

// Removes a listener once its registration has resolved, also when that happens after unmounting.
function connect(registration: Promise<UnlistenFn>, onFailure: (failure: unknown) => void): () => void {
  let remove: UnlistenFn | undefined;
  let gone = false;
  registration.then(
    (unlisten) => {
      if (gone) unlisten();
      else remove = unlisten;
    },
    (failure: unknown) => {
      if (!gone) onFailure(failure);
    },
  );
  return () => {
    gone = true;
    remove?.();
  };
}

// Whether a change of the flow only added a streamed piece to the answer.
function onlyTextGrew(before: FlowState, after: FlowState): boolean {
  return (
    before.step === after.step &&
    before.capture === after.capture &&
    before.failure === after.failure &&
    before.shown !== null &&
    after.shown !== null &&
    before.shown.generation === after.shown.generation &&
    before.shown.turns === after.shown.turns &&
    before.shown.answer.status === "streaming" &&
    after.shown.answer.status === "streaming"
  );
}

/**
 * The flow's changes for the panel: a streamed piece reaches it at most once per display frame,
 * so that an answer of thousands of small pieces does not render the panel thousands of times;
 * every other change at once.
 */
function useFramedSubscribe(flow: CaptureFlow) {
  return useCallback(
    (notify: () => void) => {
      let before = flow.getSnapshot();
      let frame = 0;
      const stop = flow.subscribe(() => {
        const after = flow.getSnapshot();
        const piece = onlyTextGrew(before, after);
        before = after;
        if (piece) {
          frame ||= requestAnimationFrame(() => {
            frame = 0;
            notify();
          });
          return;
        }
        cancelAnimationFrame(frame);
        frame = 0;
        notify();
      });
      return () => {
        cancelAnimationFrame(frame);
        stop();
      };
    },
    [flow],
  );
}

// Where the current block's top lies below the scroll container's top edge after a new ask.
const currentBlockTop = 12;
const placeFrames = 20;

export function OverlayPanel({ controller, flow, subscribe, subscribeCapture, watchInteract, watchOpacity, setShape }: OverlayPanelProps) {
  const window = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const state = useSyncExternalStore(useFramedSubscribe(flow), flow.getSnapshot);
  const shortcut = useSettingsWatch(watchInteract, controller.reportFault, watchTexts.shortcutLabel);
  const opacityReading = useSettingsWatch(watchOpacity, controller.reportFault, watchTexts.opacityLabel);
  const { copied, copy } = useCopyAnswer(copySource(state), controller.reportError);

  useEffect(() => {
    void controller.refreshCapture();
    const fault = (name: string) => (failure: unknown) =>
      controller.reportFault(panelTexts.eventNotConnected(name, textOf(failure)));
    const stops = [
      connect(subscribe(EVENT_TOGGLE, controller.toggleVisible), fault(EVENT_TOGGLE)),
      connect(subscribe(EVENT_INTERACT, controller.toggleInteractive), fault(EVENT_INTERACT)),
      connect(subscribeCapture(flow.dispatch), (failure) =>
        controller.reportFault(panelTexts.captureNotConnected(textOf(failure))),
      ),
    ];
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        void controller.leaveInteractive();
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "c" && !hasTextSelection()) {
        if (copy()) event.preventDefault();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      stops.forEach((stop) => stop());
    };
  }, [controller, flow, subscribe, subscribeCapture, copy]);

  const scroller = useRef<HTMLDivElement>(null);
  const current = useRef<HTMLDivElement>(null);
  const generation = state.shown?.generation;
  useLayoutEffect(() => {
    const container = scroller.current;
    const block = current.current;
    if (!container || !block || generation === undefined) return;
    // Below a long conversation, room is left under the block, so that it can be scrolled to the
    // top before its answer has arrived; the room shrinks as the answer grows into it.
    // The room is reckoned from the layout at hand, as it grows with every frame of an answer:
    // only while the room makes the whole height is it taken away to measure without it.
    const overflowing = container.scrollHeight > container.clientHeight;
    const padding = parseFloat(getComputedStyle(container).paddingBottom) || 0;
    let room = 0;
    const fill = () => {
      if (!overflowing) return;
      let height = container.scrollHeight;
      if (height <= container.clientHeight) {
        container.style.paddingBottom = "";
        room = 0;
        height = container.scrollHeight;
      }
      const below = height - room - block.offsetTop;
      const next = Math.max(0, container.clientHeight - currentBlockTop - below);
      if (next === room) return;
      room = next;
      container.style.paddingBottom = `${padding + room}px`;
    };
    fill();
    const growing = new ResizeObserver(fill);
    growing.observe(block);
    const place = () => {
      const offset = block.getBoundingClientRect().top - container.getBoundingClientRect().top;
      if (Math.abs(offset - currentBlockTop) >= 1) container.scrollTop += offset - currentBlockTop;
    };
    place();
    // The earlier answer lays out its parts only as they come into view, and they may turn out
    // taller or shorter than reckoned: the block is placed again over the next frames.
    let frame = 0;
    let frames = 0;
    const again = () => {
      place();
      frame = ++frames < placeFrames ? requestAnimationFrame(again) : 0;
    };
    frame = requestAnimationFrame(again);
    return () => {
      cancelAnimationFrame(frame);
      growing.disconnect();
      container.style.paddingBottom = "";
    };
  }, [generation]);

  const panel = useRef<HTMLElement>(null);
  const frame = frameKind(window);
  const shapeFailed = useCallback(
    (failure: unknown) => controller.reportFault(shapeTexts.notSet(textOf(failure))),
    [controller],
  );
  usePanelShape(panel, frameRing[frame], setShape, shapeFailed);

  const opacity = opacityReading?.ok ? opacityReading.opacity : opacityRange.max;
  const opacityProblem = opacityReading && !opacityReading.ok ? opacityReading.message : null;
  const mode = state.capture?.mode ?? state.shown?.mode ?? null;
  const view = flowView(state);
  const showBody = window.error !== null || window.faults.length > 0 || opacityProblem !== null || view !== "idle";

  const ModeIcon = mode === "fullscreen" ? Monitor : mode === "region" ? Crop : null;

  return (
    <main className="h-screen w-screen overflow-hidden p-1">
      <section
        ref={panel}
        aria-label={panelTexts.name}
        data-interactive={String(window.interactive)}
        data-frame={frame}
        style={{ "--hud-alpha": `${opacity}%` } as React.CSSProperties}
        className={joinClasses(
          "flex max-h-full flex-col overflow-hidden rounded-xl border border-hud-border bg-hud text-foreground transition-[border-color,box-shadow] duration-200 [--muted-foreground:var(--hud-muted)]",
          frameClasses[frame],
          frame === "broadcast" && window.interactive && "inset-ring-2 inset-ring-info/80",
        )}
      >
        <header className="flex h-10 shrink-0 items-center gap-2 border-b border-hud-border pr-1.5 pl-3">
          {ModeIcon ? (
            <ModeIcon role="img" aria-label={mode === "fullscreen" ? panelTexts.fullscreen : panelTexts.region}
              className="size-3.5 text-muted-foreground" />
          ) : (
            <Sparkles aria-hidden="true" className="size-3.5 text-muted-foreground" />
          )}
          <span className="flex-1 truncate text-[13px] font-medium tracking-[0.2px] text-halo">{panelTexts.name}</span>
          <ProtectionBadge status={window.capture} onToggle={() => void controller.toggleCapture()} />
          <Button
            variant="ghost"
            size="icon-xs"
            aria-label={panelTexts.close}
            className="text-muted-foreground hover:text-foreground"
            onClick={() => void controller.hide()}
          >
            <X aria-hidden="true" />
          </Button>
        </header>
        {showBody && (
          <div
            ref={scroller}
            data-scroll=""
            className="relative flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 py-3 text-halo"
          >
            {window.faults.map((fault) => (
              <ErrorAlert key={fault} text={fault} />
            ))}
            {window.error !== null && <ErrorAlert text={window.error} />}
            {opacityProblem !== null && <ErrorAlert text={panelTexts.badOpacity(opacityProblem)} />}
            <FlowView state={state} currentRef={current} />
            {copyableAnswer(state) !== null && (
              <Button
                variant="ghost"
                size="xs"
                aria-label={copied ? panelTexts.copiedName : panelTexts.copyName}
                className="-mt-1 self-end text-muted-foreground hover:text-foreground"
                onClick={() => copy()}
              >
                {copied ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />}
                {copied ? panelTexts.copied : panelTexts.copy}
              </Button>
            )}
          </div>
        )}
        <footer className="flex shrink-0 flex-col gap-2 border-t border-hud-border px-3 py-2">
          <FollowUpForm
            key={state.shown?.captureId ?? "none"}
            state={state}
            interactive={window.interactive}
            onSubmit={(text) => {
              const accepted = flow.followUp(text);
              if (accepted) void controller.leaveInteractive();
              return accepted;
            }}
          />
          <ModeHint interactive={window.interactive} shortcut={shortcut} />
        </footer>
      </section>
    </main>
  );
}
