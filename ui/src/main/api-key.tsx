// The OpenAI key: where the one in force comes from, storing and removing it. The page never sees
// a key; the core keeps it in the credential store, and the environment variable wins over it.
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import { deleteApiKey, keySourceLabels, readKeySource, storeApiKey, toAiError } from "../shared/ai";
import type { AiError, KeySource } from "../shared/core-types";
import { Badge, Button, Input, Label } from "../shared/ui";
import { ConfirmDialog } from "./confirm-dialog";
import { useMounted } from "./use-mounted";

export type KeyStatus = { state: "loading" } | { state: "ready"; source: KeySource } | { state: "error"; error: AiError };

export interface KeyStatusApi {
  status: KeyStatus;
  refresh(): void;
}

export const apiKeyTexts = {
  section: "API-Schlüssel",
  label: "OpenAI-API-Schlüssel",
  placeholder: "sk-proj-…",
  store: "Schlüssel speichern",
  remove: "Entfernen",
  source: (label: string) => `Quelle: ${label}`,
  keychainFault: "Schlüsselbund-Fehler",
  noKey: "Kein Schlüssel",
  stored: "Im Schlüsselbund gespeichert.",
  storedShadowed:
    "Im Schlüsselbund gespeichert, aber die Umgebungsvariable OPENAI_API_KEY hat Vorrang. Ohne sie wird der gespeicherte Schlüssel benutzt.",
  removed: "Aus dem Schlüsselbund entfernt.",
  removeTitle: "Schlüssel entfernen",
  removeDescription: "Der API-Schlüssel wird aus dem Schlüsselbund gelöscht und muss danach neu eingegeben werden.",
  cancel: "Abbrechen",
} as const;

/** `useKeyStatus`: the key source, read at creation and after every refresh; stale answers drop. */
export function useKeyStatus(): KeyStatusApi {
  const [status, setStatus] = useState<KeyStatus>({ state: "loading" });
  const [round, setRound] = useState(0);
  useEffect(() => {
    let current = true;
    readKeySource().then(
      (source) => current && setStatus({ state: "ready", source }),
      (rejection: unknown) => current && setStatus({ state: "error", error: toAiError(rejection) }),
    );
    return () => {
      current = false;
    };
  }, [round]);
  const refresh = useCallback(() => setRound((n) => n + 1), []);
  return { status, refresh };
}

export function KeySourceBadge({ status }: { status: KeyStatus }) {
  if (status.state === "loading") return <span />;
  if (status.state === "ready") {
    return <Badge variant="secondary">{apiKeyTexts.source(keySourceLabels[status.source])}</Badge>;
  }
  return (
    <Badge variant="destructive">{status.error.kind === "keychain" ? apiKeyTexts.keychainFault : apiKeyTexts.noKey}</Badge>
  );
}

type Feedback = { kind: "ok" | "error"; text: string };

export function ApiKeySection({ keyStatus }: { keyStatus: KeyStatusApi }) {
  const { status, refresh } = keyStatus;
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [confirming, setConfirming] = useState(false);
  const mounted = useMounted();

  const run = async (action: () => Promise<Feedback>) => {
    setBusy(true);
    setFeedback(null);
    let outcome: Feedback;
    try {
      outcome = await action();
    } catch (rejection) {
      outcome = { kind: "error", text: toAiError(rejection).message };
    }
    if (mounted.current) {
      setFeedback(outcome);
      setBusy(false);
    }
    refresh();
  };

  const canStore = !busy && key.trim() !== "";
  const store = () => {
    if (!canStore) return;
    void run(async () => {
      const source = await storeApiKey(key);
      if (mounted.current) setKey("");
      return source === "keychain" ? { kind: "ok", text: apiKeyTexts.stored } : { kind: "error", text: apiKeyTexts.storedShadowed };
    });
  };
  const remove = () => {
    setConfirming(false);
    void run(async () => {
      await deleteApiKey();
      return { kind: "ok", text: apiKeyTexts.removed };
    });
  };
  // Enter here is about the key, never about the settings form around it.
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    store();
  };

  return (
    <section aria-label={apiKeyTexts.section} className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-3">
        <Label htmlFor="api-key">{apiKeyTexts.label}</Label>
        <KeySourceBadge status={status} />
      </div>
      {status.state === "error" && (
        <p role="alert" className="text-sm wrap-anywhere text-destructive">
          {status.error.message}
        </p>
      )}
      <div className="flex items-center gap-2">
        <Input
          id="api-key"
          type="password"
          autoComplete="off"
          spellCheck={false}
          placeholder={apiKeyTexts.placeholder}
          value={key}
          onChange={(event) => setKey(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <Button type="button" disabled={!canStore} onClick={store}>
          {apiKeyTexts.store}
        </Button>
        <Button type="button" variant="outline" disabled={busy} onClick={() => setConfirming(true)}>
          {apiKeyTexts.remove}
        </Button>
      </div>
      {feedback &&
        (feedback.kind === "error" ? (
          <p role="alert" className="text-sm wrap-anywhere text-destructive">
            {feedback.text}
          </p>
        ) : (
          <p role="status" className="text-sm text-foreground">
            {feedback.text}
          </p>
        ))}
      <ConfirmDialog
        open={confirming}
        title={apiKeyTexts.removeTitle}
        description={apiKeyTexts.removeDescription}
        confirmLabel={apiKeyTexts.remove}
        cancelLabel={apiKeyTexts.cancel}
        onConfirm={remove}
        onCancel={() => setConfirming(false)}
      />
    </section>
  );
}
