// Checks of the four accelerators in the settings draft against the core: valid, free, held by
// this program or by another one, and not shared by two actions.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../shared/bridge";
import type { ProbeOutcome } from "../shared/core-types";
import { shortcutActionLabels, shortcutActions, type ShortcutAction } from "../shared/settings";
import { textOf } from "../shared/text-of";
import { useMounted } from "./use-mounted";

export type Shortcuts = Readonly<Record<ShortcutAction, string>>;

/** What the core answered for one accelerator text, or why it could not be asked. */
export type ProbeResult = { kind: "outcome"; outcome: ProbeOutcome } | { kind: "failure"; text: string };

export type ShortcutCheck =
  | { state: "ok" }
  | { state: "checking" }
  | { state: "conflict"; text: string; duplicate?: true };

export interface ShortcutChecks {
  checks: Record<ShortcutAction, ShortcutCheck>;
  blocking: boolean;
}

export const probeDelayMs = 300;

export const shortcutCheckTexts = {
  probeFailed: (text: string) => `Prüfung fehlgeschlagen: ${text}`,
  invalid: (message: string) => `Kein gültiges Kürzel: ${message}`,
  duplicate: (label: string) => `Schon für „${label}" vergeben.`,
  ownedElsewhere: "Von dieser App schon für eine andere Aktion belegt.",
  taken: (message: string) => `Von einem anderen Programm belegt (${message}).`,
  unexpected: (json: string) => `Unerwartete Antwort der Prüfung: ${json}`,
} as const;

/** `shortcut_probe`: how the core sees one accelerator text. */
export function probeShortcut(accelerator: string): Promise<ProbeOutcome> {
  return invoke<ProbeOutcome>("shortcut_probe", { accelerator });
}

/**
 * The check of one action. `owners` maps canonical forms to the earlier action holding them; it is
 * shared by the four calls of one evaluation, in action order, and filled here.
 */
export function checkShortcut(
  action: ShortcutAction,
  result: ProbeResult | undefined,
  draft: Shortcuts,
  saved: Shortcuts,
  owners: Map<string, ShortcutAction>,
): ShortcutCheck {
  if (result === undefined) return { state: "checking" };
  if (result.kind === "failure") return { state: "conflict", text: shortcutCheckTexts.probeFailed(result.text) };
  // Read loosely: the answer comes from outside and may carry a status this page does not know.
  const outcome = result.outcome as { status?: unknown; canonical?: unknown; message?: unknown };
  if (outcome.status === "invalid") {
    return { state: "conflict", text: shortcutCheckTexts.invalid(String(outcome.message)) };
  }
  if (typeof outcome.canonical === "string") {
    const owner = owners.get(outcome.canonical);
    if (owner !== undefined) {
      return { state: "conflict", text: shortcutCheckTexts.duplicate(shortcutActionLabels[owner]), duplicate: true };
    }
    owners.set(outcome.canonical, action);
  }
  switch (outcome.status) {
    case "free":
      return { state: "ok" };
    case "ownedByApp":
      return draft[action] === saved[action] ? { state: "ok" } : { state: "conflict", text: shortcutCheckTexts.ownedElsewhere };
    case "taken":
      return { state: "conflict", text: shortcutCheckTexts.taken(String(outcome.message)) };
    default:
      return { state: "conflict", text: shortcutCheckTexts.unexpected(JSON.stringify(result.outcome)) };
  }
}

/** The four checks and whether they keep the draft from being saved. */
export function evaluateShortcutChecks(
  draft: Shortcuts,
  saved: Shortcuts,
  results: ReadonlyMap<string, ProbeResult>,
): ShortcutChecks {
  const owners = new Map<string, ShortcutAction>();
  const checks = {} as Record<ShortcutAction, ShortcutCheck>;
  for (const action of shortcutActions) {
    checks[action] = checkShortcut(action, results.get(draft[action]), draft, saved, owners);
  }
  return { checks, blocking: isBlocking(checks, draft, saved) };
}

/**
 * A duplicate always blocks; any other conflict, and a pending check, only on a changed field, so a
 * saved shortcut that another program took meanwhile does not stop other changes from being saved.
 */
export function isBlocking(
  checks: Readonly<Record<ShortcutAction, ShortcutCheck>>,
  draft: Shortcuts,
  saved: Shortcuts,
): boolean {
  return shortcutActions.some((action) => {
    const check = checks[action];
    if (check.state === "conflict" && check.duplicate) return true;
    return draft[action] !== saved[action] && check.state !== "ok";
  });
}

/**
 * `useShortcutChecks`: probes each text that has stood still in the fields for 300 ms, once per
 * text while the form lives, and evaluates the draft against the answers on every render.
 */
export function useShortcutChecks(draft: Shortcuts, saved: Shortcuts): ShortcutChecks {
  const [results, setResults] = useState<ReadonlyMap<string, ProbeResult>>(() => new Map());
  const sent = useRef(new Set<string>());
  const mounted = useMounted();

  useEffect(() => {
    const texts = [...new Set(shortcutActions.map((action) => draft[action]))].filter((text) => !sent.current.has(text));
    if (texts.length === 0) return;
    const store = (text: string, result: ProbeResult) => {
      if (mounted.current) setResults((prior) => new Map(prior).set(text, result));
    };
    const timer = setTimeout(() => {
      for (const text of texts) {
        sent.current.add(text);
        probeShortcut(text).then(
          (outcome) => store(text, { kind: "outcome", outcome }),
          (rejection: unknown) => store(text, { kind: "failure", text: textOf(rejection) }),
        );
      }
    }, probeDelayMs);
    return () => clearTimeout(timer);
  }, [draft]);

  return evaluateShortcutChecks(draft, saved, results);
}
