// The capture flow's store: runs the transitions, makes the AI calls they ask for with the settings
// of that moment, and connects the native capture events.
import { answerTexts, isFinalAiEvent, toAiError } from "../shared/ai";
import { createChannel, invoke, listen, type UnlistenFn } from "../shared/bridge";
import type { AiEvent, CaptureAskRequest, CaptureFollowUpRequest } from "../shared/core-types";
import { migrateSettings, openSettingsStore, settingsKey, type Settings } from "../shared/settings";
import { textOf } from "../shared/text-of";
import {
  failFlow,
  initialFlowState,
  reduceCaptureFlow,
  startFollowUp,
  type FlowEffect,
  type FlowEvent,
  type FlowState,
  type Transition,
} from "./capture-flow";

/** What every AI call takes from the settings. */
export interface CallSettings {
  model: string;
  reasoningEffort: string;
  instructions: string;
}

export const storeTexts = {
  noSettings: "Keine Einstellungen gespeichert (Grund im Hauptfenster).",
  wholeSettings: "Einstellungen",
  missingTemplate: (id: string) => `Aktive Vorlage „${id}" fehlt.`,
  unusable: (reason: string) => `Einstellungen nicht nutzbar: ${reason}`,
  notRevealed: "Overlay nicht gezeigt",
  flowFault: "Ablauffehler",
} as const;

/** `askSettingsFrom`: the model, the effort and the active template's instruction. */
export function askSettingsFrom(settings: Settings): CallSettings {
  const template = settings.templates.find((t) => t.id === settings.activeTemplateId);
  if (!template) throw new Error(storeTexts.missingTemplate(settings.activeTemplateId));
  return { model: settings.ai.model, reasoningEffort: settings.ai.reasoningEffort, instructions: template.instruction };
}

/** `askSettings`: read afresh for every call, so a change saved in the main window applies to the next. */
export async function askSettings(): Promise<CallSettings> {
  const store = await openSettingsStore();
  return callSettingsOf(await store.get(settingsKey));
}

/**
 * `followedAskSettings`: the settings read once and then followed through the store's change
 * events, so a call starts without a round trip to the core and still takes a change saved in the
 * main window. Once read, the settings come back at once rather than as a promise: the call then
 * leaves within the event that asked for it, ahead of the panel's render. A failed first read is
 * tried again on the next call.
 */
export function followedAskSettings(): () => CallSettings | Promise<CallSettings> {
  let followed: Promise<{ value: unknown }> | null = null;
  let ready: { value: unknown } | null = null;
  const follow = async () => {
    const store = await openSettingsStore();
    const latest: { value: unknown } = { value: undefined };
    // Listening first: a change between the read and the listener cannot be missed.
    await store.onKeyChange<unknown>(settingsKey, (value) => {
      latest.value = value;
    });
    latest.value = await store.get(settingsKey);
    ready = latest;
    return latest;
  };
  return () => {
    if (ready) return callSettingsOf(ready.value);
    followed ??= follow().catch((failure: unknown) => {
      followed = null;
      throw failure;
    });
    return followed.then((latest) => callSettingsOf(latest.value));
  };
}

function callSettingsOf(raw: unknown): CallSettings {
  if (raw === undefined) throw new Error(storeTexts.noSettings);
  const result = migrateSettings(raw);
  if (!result.ok) {
    throw new Error(result.issues.map((i) => `${i.path === "" ? storeTexts.wholeSettings : i.path}: ${i.message}`).join("; "));
  }
  return askSettingsFrom(result.settings);
}

export async function sendCaptureAsk(request: CaptureAskRequest, onMessage: (event: AiEvent) => void): Promise<void> {
  const channel = createChannel<AiEvent>(onMessage, isFinalAiEvent);
  await invoke<null>("capture_ask", { request, onEvent: channel });
}

export async function sendCaptureFollowUp(
  request: CaptureFollowUpRequest,
  onMessage: (event: AiEvent) => void,
): Promise<void> {
  const channel = createChannel<AiEvent>(onMessage, isFinalAiEvent);
  await invoke<null>("capture_follow_up", { request, onEvent: channel });
}

export interface FlowPort {
  /** The settings of this moment; at once when they are at hand, else once read. */
  askSettings(): CallSettings | Promise<CallSettings>;
  ask(request: CaptureAskRequest, onMessage: (event: AiEvent) => void): Promise<void>;
  followUp(request: CaptureFollowUpRequest, onMessage: (event: AiEvent) => void): Promise<void>;
  reveal(): Promise<void>;
}

export class CaptureFlow {
  private state: FlowState = initialFlowState;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly port: FlowPort) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): FlowState => this.state;

  dispatch = (event: FlowEvent): void => {
    let transition: Transition;
    try {
      transition = reduceCaptureFlow(this.state, event);
    } catch (error) {
      console.error(storeTexts.flowFault, event, error);
      transition = failFlow(this.state, answerTexts.flowFault(textOf(error)));
    }
    this.apply(transition);
  };

  /** True when the follow-up went out; false when it was refused and nothing changed. */
  followUp = (text: string): boolean => {
    const transition = startFollowUp(this.state, text);
    if (!transition) return false;
    this.apply(transition);
    return true;
  };

  private apply({ state, effects }: Transition): void {
    if (state !== this.state) {
      this.state = state;
      for (const listener of [...this.listeners]) listener();
    }
    effects.forEach((effect) => this.run(effect));
  }

  private run(effect: FlowEffect): void {
    switch (effect.type) {
      case "reveal":
        this.port.reveal().catch((error: unknown) => console.error(storeTexts.notRevealed, error));
        return;
      case "ask": {
        const { captureId, region } = effect;
        void this.send(effect.generation, (settings, onMessage) =>
          this.port.ask({ captureId, region, ...settings }, onMessage),
        );
        return;
      }
      case "followUp": {
        const { captureId, history, question } = effect;
        void this.send(effect.generation, (settings, onMessage) =>
          this.port.followUp({ captureId, history, question, ...settings }, onMessage),
        );
        return;
      }
    }
  }

  private async send(
    generation: number,
    call: (settings: CallSettings, onMessage: (event: AiEvent) => void) => Promise<void>,
  ): Promise<void> {
    const deliver = (event: AiEvent) => this.dispatch({ type: "ai", generation, event });
    let settings: CallSettings;
    try {
      // No await for settings already at hand: the call goes out before this event's render.
      const read = this.port.askSettings();
      settings = read instanceof Promise ? await read : read;
    } catch (failure) {
      deliver({ type: "error", error: { kind: "invalidInput", message: storeTexts.unusable(textOf(failure)) } });
      return;
    }
    try {
      await call(settings, deliver);
    } catch (rejection) {
      deliver({ type: "error", error: toAiError(rejection) });
    }
  }
}

export const captureEventTypes = {
  "capture://started": "captureStarted",
  "capture://captured": "captured",
  "capture://failed": "captureFailed",
  "selection://end": "selectionEnded",
} as const;

/** `subscribeCapture`: all four listeners or none; resolves to the operation that removes them. */
export async function subscribeCapture(dispatch: (event: FlowEvent) => void): Promise<UnlistenFn> {
  const registrations = await Promise.allSettled(
    Object.entries(captureEventTypes).map(([name, type]) =>
      listen<Record<string, unknown>>(name, ({ payload }) => dispatch({ ...payload, type } as FlowEvent)),
    ),
  );
  const removers = registrations.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  const failed = registrations.find((r) => r.status === "rejected");
  if (failed) {
    removers.forEach((remove) => remove());
    throw failed.reason;
  }
  return () => removers.forEach((remove) => remove());
}
