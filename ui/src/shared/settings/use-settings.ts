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

/** `useSettings`: the main page's view of the stored settings, with saving and repair. */
export function useSettings(): SettingsApi {
  const [state, setState] = useState<SettingsState>(loading);
  const storeRef = useRef<Store | null>(null);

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
          if (!tornDown) setState(classifySettings(value));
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
