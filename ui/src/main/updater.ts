// The update flow of the main page: a check at start and every 6 hours, and on the user's word the
// download and installation with progress, then a restart.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge, type DownloadEvent, type Update } from "../shared/bridge";
import { textOf } from "../shared/text-of";

export type UpdateState =
  | { kind: "checking" }
  | { kind: "up-to-date" }
  | { kind: "available"; version: string }
  | { kind: "downloading"; version: string; percent: number | null }
  | { kind: "installing"; version: string }
  | { kind: "error"; phase: "check" | "install"; message: string }
  // The build has no update server: nothing is checked, nothing offered.
  | { kind: "off" }
  // Installed, but the program could not start itself anew: the old one still runs.
  | { kind: "error"; phase: "restart"; version: string; message: string };

export const updateCheckIntervalMs = 21_600_000;
export const updateCheckTimeoutMs = 30_000;

export function isUpdateBusy(state: UpdateState): boolean {
  return state.kind === "downloading" || state.kind === "installing";
}

export function updateStatusText(state: UpdateState): string {
  switch (state.kind) {
    case "checking":
      return "Suche nach Updates …";
    case "up-to-date":
      return "Aktuell";
    case "available":
      return `Update auf v${state.version} verfügbar`;
    case "downloading":
      return state.percent === null ? `Lade v${state.version} …` : `Lade v${state.version} … ${state.percent} %`;
    case "installing":
      return `Installiere v${state.version} …`;
    case "off":
      return "Updates ausgeschaltet";
    case "error":
      if (state.phase === "restart") return `v${state.version} installiert, Neustart nötig`;
      return state.phase === "check" ? "Update-Prüfung fehlgeschlagen" : "Update fehlgeschlagen";
  }
}

/** Whole percent of a download, halves upward, never above 100; null while the size is unknown. */
export function downloadPercent(received: number, total: number): number | null {
  if (total <= 0) return null;
  return Math.min(100, Math.round((received * 100) / total));
}

export interface Updater {
  state: UpdateState;
  checkNow(): void;
  install(): void;
}

const checking: UpdateState = { kind: "checking" };
const off: UpdateState = { kind: "off" };

/** `useUpdater`: the one update flow of the main page. */
export function useUpdater(): Updater {
  const [state, setState] = useState<UpdateState>(checking);
  // The guards read this, not the rendered state, so two calls within one render see each other.
  const current = useRef<UpdateState>(checking);
  const handle = useRef<Update | null>(null);
  const generation = useRef(0);
  const mounted = useRef(false);

  const change = useCallback((next: UpdateState) => {
    current.current = next;
    if (mounted.current) setState(next);
  }, []);

  const checkNow = useCallback(() => {
    if (isUpdateBusy(current.current) || current.current.kind === "off") return;
    const g = ++generation.current;
    change(checking);
    const stale = () => g !== generation.current || isUpdateBusy(current.current);
    bridge.checkForUpdate({ timeout: updateCheckTimeoutMs }).then(
      (update) => {
        if (stale()) return;
        handle.current = update ?? null;
        change(update ? { kind: "available", version: update.version } : { kind: "up-to-date" });
      },
      (failure: unknown) => {
        if (stale()) return;
        change({ kind: "error", phase: "check", message: textOf(failure) });
      },
    );
  }, [change]);

  const install = useCallback(() => {
    const update = handle.current;
    if (update === null || isUpdateBusy(current.current)) return;
    const version = update.version;
    let total = 0;
    let received = 0;
    change({ kind: "downloading", version, percent: null });
    const onEvent = (message: DownloadEvent) => {
      switch (message.event) {
        case "Started":
          total = message.data.contentLength ?? 0;
          return;
        case "Progress":
          received += message.data.chunkLength;
          change({ kind: "downloading", version, percent: downloadPercent(received, total) });
          return;
        default:
          change({ kind: "installing", version });
      }
    };
    update.downloadAndInstall(onEvent).then(
      () =>
        bridge
          .restart()
          .catch((failure: unknown) => change({ kind: "error", phase: "restart", version, message: textOf(failure) })),
      (failure: unknown) => change({ kind: "error", phase: "install", message: textOf(failure) }),
    );
  }, [change]);

  useEffect(() => {
    mounted.current = true;
    setState(current.current);
    let timer: ReturnType<typeof setInterval> | undefined;
    let gone = false;
    // A build that cannot tell counts as one with an update server: its check then says what fails.
    bridge
      .updatesEnabled()
      .catch(() => true)
      .then((enabled) => {
        if (gone) return;
        if (!enabled) return change(off);
        checkNow();
        timer = setInterval(() => {
          if (current.current.kind !== "available") checkNow();
        }, updateCheckIntervalMs);
      });
    return () => {
      gone = true;
      mounted.current = false;
      clearInterval(timer);
    };
  }, [checkNow]);

  return { state, checkNow, install };
}
