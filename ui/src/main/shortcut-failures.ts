// The shortcut alerts of the main page: the failures of the core's registration, replaced by each
// new registration the core reports.
import { useEffect, useState } from "react";
import { invoke, listen, type UnlistenFn } from "../shared/bridge";
import type { ShortcutFailure } from "../shared/core-types";
import { textOf } from "../shared/text-of";

export const failureAlertTexts = {
  failure: (accelerator: string, message: string) => `Kürzel ${accelerator} nicht verfügbar: ${message}`,
  snapshotFailed: (text: string) => `Kürzel-Status nicht abrufbar: ${text}`,
  subscriptionFailed: (text: string) => `Kürzel-Änderungen nicht verfolgbar: ${text}`,
} as const;

export const shortcutsAppliedEvent = "shortcuts://applied";

export function failureTexts(failures: readonly ShortcutFailure[]): string[] {
  return failures.map(({ accelerator, message }) => failureAlertTexts.failure(accelerator, message));
}

/** `useShortcutFailures`: the alert texts, a failed subscription's text first. */
export function useShortcutFailures(): string[] {
  const [failures, setFailures] = useState<string[]>([]);
  const [subscriptionFailure, setSubscriptionFailure] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    // The registration at start may still be running when the page asks; an event is always the
    // newer news, so once one arrived the snapshot's answer no longer counts.
    let eventSeen = false;
    let unlisten: UnlistenFn | undefined;

    invoke<ShortcutFailure[]>("shortcut_failures").then(
      (list) => {
        if (mounted && !eventSeen) setFailures(failureTexts(list));
      },
      (rejection: unknown) => {
        if (mounted && !eventSeen) setFailures([failureAlertTexts.snapshotFailed(textOf(rejection))]);
      },
    );

    listen<ShortcutFailure[]>(shortcutsAppliedEvent, ({ payload }) => {
      eventSeen = true;
      if (mounted) setFailures(failureTexts(payload));
    }).then(
      (remove) => {
        if (mounted) unlisten = remove;
        else remove();
      },
      (failure: unknown) => {
        if (mounted) setSubscriptionFailure(failureAlertTexts.subscriptionFailed(textOf(failure)));
      },
    );

    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  return subscriptionFailure === null ? failures : [subscriptionFailure, ...failures];
}
