// The two settings the panel follows live: the interact shortcut for the hint and the opacity.
// The store is one for all windows, so a change saved in the main window arrives here at once.
import { useEffect, useState } from "react";
import type { UnlistenFn } from "../shared/bridge";
import { defaultSettings, isPlainObject, openSettingsStore, overlaySchema, settingsKey } from "../shared/settings";
import { textOf } from "../shared/text-of";

export type Watcher<T> = (deliver: (value: T) => void) => Promise<UnlistenFn>;

export type OpacityReading = { ok: true; opacity: number } | { ok: false; message: string };

export const watchTexts = {
  unreadable: (label: string, reason: string) => `Einstellungen nicht lesbar (${label}): ${reason}`,
  noIssue: "overlaySchema failed without an issue",
  shortcutLabel: "Kürzel",
  opacityLabel: "Deckkraft",
} as const;

/** `watchSettings`: delivers select(value) now and on every change; fails when the first read fails. */
export async function watchSettings<T>(select: (value: unknown) => T, deliver: (value: T) => void): Promise<UnlistenFn> {
  const store = await openSettingsStore();
  const unlisten = await store.onKeyChange<unknown>(settingsKey, (value) => deliver(select(value)));
  try {
    deliver(select(await store.get<unknown>(settingsKey)));
  } catch (failure) {
    unlisten();
    throw failure;
  }
  return unlisten;
}

/** `selectInteractShortcut`: the accelerator text, or null when the stored shortcuts cannot hold one. */
export function selectInteractShortcut(value: unknown): string | null {
  if (!isPlainObject(value) || !("shortcuts" in value)) return defaultSettings.shortcuts.interact;
  const shortcuts = value.shortcuts;
  if (!isPlainObject(shortcuts)) return null;
  if (!("interact" in shortcuts)) return defaultSettings.shortcuts.interact;
  return typeof shortcuts.interact === "string" ? shortcuts.interact.trim() : null;
}

export function selectOverlayOpacity(value: unknown): OpacityReading {
  if (!isPlainObject(value) || !("overlay" in value)) return { ok: true, opacity: defaultSettings.overlay.opacity };
  const overlay = isPlainObject(value.overlay) ? { ...defaultSettings.overlay, ...value.overlay } : value.overlay;
  const result = overlaySchema.safeParse(overlay);
  if (result.success) return { ok: true, opacity: result.data.opacity };
  const issue = result.error.issues[0];
  if (!issue) throw new Error(watchTexts.noIssue);
  return { ok: false, message: issue.message };
}

export const watchInteract: Watcher<string | null> = (deliver) => watchSettings(selectInteractShortcut, deliver);
export const watchOpacity: Watcher<OpacityReading> = (deliver) => watchSettings(selectOverlayOpacity, deliver);

/** `useSettingsWatch`: the latest delivered value, undefined before the first. */
export function useSettingsWatch<T>(
  watcher: Watcher<T>,
  reportFault: (text: string) => void,
  label: string,
): T | undefined {
  const [value, setValue] = useState<{ value: T } | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let unlisten: UnlistenFn | undefined;
    watcher((next) => {
      if (live) setValue({ value: next });
    }).then(
      (remove) => {
        if (live) unlisten = remove;
        else remove();
      },
      (failure: unknown) => {
        if (live) reportFault(watchTexts.unreadable(label, textOf(failure)));
      },
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [watcher, reportFault, label]);
  return value?.value;
}
