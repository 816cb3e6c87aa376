// The pages' side of the AI client: wrappers of its commands, the answer channel, and the
// recognition of its errors.
import { createChannel, invoke } from "../bridge";
import { aiErrorKinds, type AiError, type AiEvent, type AskRequest, type KeySource } from "../core-types";
import { textOf } from "../text-of";

export { aiErrorKinds };

export const keySourceLabels: Readonly<Record<KeySource, string>> = Object.freeze({
  environment: "Umgebung",
  keychain: "Keychain",
});

export const aiTexts = {
  internal: (text: string) => `Interner Fehler beim KI-Aufruf: ${text}`,
  notDataUrl: (start: string) => `Keine Base64-Bild-URL: ${start}…`,
} as const;

/** The event that ends a request: nothing follows it on the request's channel. */
export function isFinalAiEvent(event: AiEvent): boolean {
  return event.type === "done" || event.type === "error" || event.type === "cancelled";
}

/** `ai_ask` over a fresh channel; the events reach `onEvent` in the order the core sent them. */
export async function askAi(request: AskRequest, onEvent: (event: AiEvent) => void): Promise<void> {
  const channel = createChannel<AiEvent>(undefined, isFinalAiEvent);
  channel.onmessage = onEvent;
  await invoke<null>("ai_ask", { request, onEvent: channel });
}

export async function cancelAi(requestId: number): Promise<boolean> {
  return invoke<boolean>("ai_cancel", { requestId });
}

export async function readKeySource(): Promise<KeySource> {
  return invoke<KeySource>("ai_key_source");
}

export async function storeApiKey(secret: string): Promise<KeySource> {
  return invoke<KeySource>("ai_set_key", { secret });
}

export async function deleteApiKey(): Promise<void> {
  await invoke<null>("ai_delete_key");
}

export function isAiError(value: unknown): value is AiError {
  if (typeof value !== "object" || value === null) return false;
  const { kind, message } = value as { kind?: unknown; message?: unknown };
  return typeof message === "string" && typeof kind === "string" && (aiErrorKinds as readonly string[]).includes(kind);
}

/** Any rejection as an `AiError`: a real one unchanged, anything else as an internal api error. */
export function toAiError(value: unknown): AiError {
  if (isAiError(value)) return value;
  const text = typeof value === "string" || value instanceof Error ? textOf(value) : plainText(value);
  return { kind: "api", message: aiTexts.internal(text) };
}

// An object that is not an AiError is shown as its JSON; its message field may be missing or wrong.
function plainText(value: unknown): string {
  if (typeof value === "object" && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

const dataUrl = /^data:image\/[a-z]+;base64,(.+)$/;

/** The Base64 part of an image data URL. */
export function base64FromDataUrl(text: string): string {
  const match = /[\r\n\u2028\u2029]/.test(text) ? null : dataUrl.exec(text);
  if (!match) throw new Error(aiTexts.notDataUrl([...text].slice(0, 40).join("")));
  return match[1];
}
