import { useCallback, useEffect, useRef, useState } from "react";
import type { Store, UnlistenFn } from "../bridge";
import { messageOf, textOf } from "../text-of";
import { defaultSettings, migrateSettings, repairSettings, type Settings, type SettingsIssue } from "./model";
import {
  classifySettings,
  existingStoreFile,
  openSettingsStore,
  saveSettings,
  settingsFile,
  settingsKey,
  storeTexts,
  type SettingsApi,
  type SettingsState,
} from "./store";

const loading: SettingsState = { status: "loading" };

// Enough for the writes of a few saves in a row; a change event that never came cannot pile up.
const maxPendingWrites = 8;

/**
 * The page's own writes of the settings entry whose change events have not come back yet. The
 * shell reports a change in a batch of its own, which may reach the page after the save has
 * answered. A save decides the state itself (the saved settings, or the state as it was when the
 * file could not be written), so following these events would switch to a value the store held
 * only for a moment — the draft of a failed save — and rebuild the dialog's form from it.
 *
 * Only writes of valid settings are tracked: their validated form is a canonical text, whatever
 * member order the store sends back. Any other value is followed as it comes.
 */
class OwnWrites {
  private pending: { text: string }[] = [];

  add(value: unknown): () => void {
    const text = readyText(classifySettings(value));
    if (text === null) return () => {};
    const entry = { text };
    this.pending.push(entry);
    if (this.pending.length > maxPendingWrites) this.pending.shift();
    return () => {
      this.pending = this.pending.filter((other) => other !== entry);
    };
  }

  /** True for the change event of an own write; the events come in the order of the writes. */
  takeEcho(next: SettingsState): boolean {
    const text = readyText(next);
    if (text === null) return false;
    const at = this.pending.findIndex((entry) => entry.text === text);
    if (at < 0) return false;
    // Writes before it would have come back first: their events are not coming.
    this.pending.splice(0, at + 1);
    return true;
  }
}

function readyText(state: SettingsState): string | null {
  return state.status === "ready" ? JSON.stringify(state.settings) : null;
}

/** `useSettings`: the main page's view of the stored settings, with saving and repair. */
export function useSettings(): SettingsApi {
  const [state, setState] = useState<SettingsState>(loading);
  const storeRef = useRef<Store | null>(null);
  const ownWrites = useRef(new OwnWrites());

  useEffect(() => {
    // Local to this set-up: under strict mode the effect runs twice, and the first run's teardown
    // must not close the second.
    let tornDown = false;
    let unlisten: UnlistenFn | undefined;

    const load = async () => {
      try {
        const store = await openSettingsStore();
        if (tornDown) return;
        const raw = await store.get(settingsKey);
        if (tornDown) return;
        const result = migrateSettings(raw);
        if (result.ok && result.fresh) {
          const path = await existingStoreFile(settingsFile);
          // A torn-down run writes nothing: the next set-up does the first start itself.
          if (tornDown) return;
          if (path !== null) throw new Error(storeTexts.fileWithoutSettings(path));
          await store.set(settingsKey, defaultSettings);
          await store.save();
        }
        const remove = await store.onKeyChange(settingsKey, (value) => {
          if (tornDown) return;
          const next = classifySettings(value);
          if (!ownWrites.current.takeEcho(next)) setState(next);
        });
        if (tornDown) {
          remove();
          return;
        }
        unlisten = remove;
        storeRef.current = store;
        setState(classifySettings(raw));
      } catch (error) {
        if (!tornDown) setState({ status: "unreadable", message: messageOf(error) });
      }
    };
    void load();

    return () => {
      tornDown = true;
      unlisten?.();
      storeRef.current = null;
    };
  }, []);

  // A save that ends after the page's component went away changes no state.
  const target = () => {
    const store = storeRef.current;
    return {
      store,
      onSaved: (settings: Settings) => {
        if (store !== null && storeRef.current === store) setState({ status: "ready", settings });
      },
      writing: (value: unknown) => ownWrites.current.add(value),
    };
  };

  const save = useCallback(
    async (draft: unknown): Promise<SettingsIssue[]> => {
      if (state.status !== "ready") return [{ path: "", message: storeTexts.cannotSave(state.status) }];
      return saveSettings(draft, target());
    },
    [state],
  );

  const repair = useCallback(async (): Promise<SettingsIssue[]> => {
    if (state.status !== "invalid") return [];
    try {
      const repaired = repairSettings(state.raw, state.issues);
      return await saveSettings(repaired, target());
    } catch (error) {
      return [{ path: "", message: storeTexts.repairFailed(textOf(error)) }];
    }
  }, [state]);

  return { state, save, repair };
}
