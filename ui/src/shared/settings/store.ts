// The settings file on the page side: opening the one store, classifying what it holds, and saving
// with the re-registration of the shortcuts that must follow every save.
import { bridge, invoke, type Store } from "../bridge";
import { textOf } from "../text-of";
import { migrateSettings, validateSettings, type MigrateResult, type Settings, type SettingsIssue } from "./model";

export const settingsFile = "settings.json";
/** The one key of the settings file. */
export const settingsKey = "settings";

export type SettingsState =
  | { status: "loading" }
  | { status: "ready"; settings: Settings }
  | { status: "invalid"; issues: SettingsIssue[]; raw: unknown }
  | { status: "newer"; issues: SettingsIssue[] }
  | { status: "unreadable"; message: string };

export interface SettingsApi {
  state: SettingsState;
  save(draft: unknown): Promise<SettingsIssue[]>;
  repair(): Promise<SettingsIssue[]>;
}

export const storeTexts = {
  cannotSave: (status: string) => `Speichern nicht möglich (Zustand: ${status}).`,
  notLoaded: "Einstellungen sind noch nicht geladen.",
  saveFailed: (reason: string) => `Speichern fehlgeschlagen: ${reason}`,
  shortcutsNotApplied: (reason: string) => `Kürzel nicht übernommen: ${reason}`,
  repairFailed: (reason: string) => `Zurücksetzen fehlgeschlagen: ${reason}`,
  fileWithoutSettings: (path: string) =>
    `${path} existiert, enthält aber keine lesbaren Einstellungen (beschädigt, gesperrt oder ohne Eintrag „settings“). Die Datei wird nicht überschrieben. Datei reparieren oder umbenennen (dann gelten die Vorgaben) und die App neu starten.`,
  restoreFailed: "Vorherige Einstellungen nach dem fehlgeschlagenen Speichern nicht wiederhergestellt",
} as const;

/** Every caller opens the store anew, so each read sees what the store holds now. */
export async function openSettingsStore(): Promise<Store> {
  return bridge.loadStore(settingsFile, { autoSave: false, defaults: {} });
}

/**
 * The settings as the main page last set them, read afresh for one request; never written. The
 * overlay relies on the store being one for all windows.
 */
export async function readStoredSettings(): Promise<MigrateResult> {
  const store = await openSettingsStore();
  return migrateSettings(await store.get(settingsKey));
}

export function classifySettings(raw: unknown): SettingsState {
  const result = migrateSettings(raw);
  if (result.ok) return { status: "ready", settings: result.settings };
  if (result.newerVersion) return { status: "newer", issues: result.issues };
  return { status: "invalid", issues: result.issues, raw };
}

/** `existing_store_file`: the path of a store file in the data folder, or null when there is none. */
export async function existingStoreFile(name: string): Promise<string | null> {
  return invoke<string | null>("existing_store_file", { name });
}

export interface SaveTarget {
  /** The store handle once the load sequence has one; null before. */
  store: Store | null;
  /** Called with the validated settings once they are in the file. */
  onSaved(settings: Settings): void;
  /**
   * Told before each write of the settings entry with the value written (undefined: the entry
   * removed), so that the change event it causes can be told from a change made elsewhere. The
   * returned function withdraws the notice when the write failed.
   */
  writing?(value: unknown): () => void;
}

/**
 * `saveSettings`: validate, set, save, then `shortcuts_apply` (the core reads the shortcuts from
 * the file on disk, so the file must be written first). Resolves to the issues; empty is success.
 */
export async function saveSettings(value: unknown, target: SaveTarget): Promise<SettingsIssue[]> {
  const result = validateSettings(value);
  if (!result.ok) return result.issues;
  const { store } = target;
  if (!store) return [{ path: "", message: storeTexts.notLoaded }];

  let previous: unknown;
  let wasSet = false;
  try {
    previous = await store.get(settingsKey);
    await write(store, target, result.settings);
    wasSet = true;
    await store.save();
  } catch (error) {
    // The file still holds the old settings: put them back in memory too, so the main page, the
    // overlay (which reads the store) and the file agree on what is in force.
    if (wasSet) await restore(store, target, previous);
    return [{ path: "", message: storeTexts.saveFailed(textOf(error)) }];
  }
  target.onSaved(result.settings);

  try {
    await invoke("shortcuts_apply");
  } catch (error) {
    return [{ path: "shortcuts", message: storeTexts.shortcutsNotApplied(textOf(error)) }];
  }
  return [];
}

async function write(store: Store, target: SaveTarget, value: unknown): Promise<void> {
  const withdraw = target.writing?.(value);
  try {
    if (value === undefined) await store.delete(settingsKey);
    else await store.set(settingsKey, value);
  } catch (error) {
    withdraw?.();
    throw error;
  }
}

async function restore(store: Store, target: SaveTarget, previous: unknown): Promise<void> {
  try {
    await write(store, target, previous);
  } catch (error) {
    console.error(storeTexts.restoreFailed, error);
  }
}
