// The pages' one way to the core: commands, answer channels, events on the own window, the own
// window's calls, the app's name and version, the store, the updater and process restart.
// Page tests replace this module with the double in bridge-double.ts.

export type UnlistenFn = () => void;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

/** The calling page's own window. */
export interface AppWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  setFocusable(focusable: boolean): Promise<void>;
  setContentProtected(protect: boolean): Promise<void>;
}

export interface StoreOptions {
  autoSave?: boolean;
  defaults?: Record<string, unknown>;
}

/** A handle to one store file; every handle of a file shares its one store. */
export interface Store {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  reset(): Promise<void>;
  keys(): Promise<string[]>;
  values<T>(): Promise<T[]>;
  entries<T>(): Promise<[string, T][]>;
  length(): Promise<number>;
  reload(): Promise<void>;
  save(): Promise<void>;
  onKeyChange<T>(key: string, listener: (value: T | undefined) => void): Promise<UnlistenFn>;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** An update that the release manifest offers. */
export interface Update {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

/** A channel for one request's stream of messages, delivered in the order sent. */
export interface Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface Bridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  createChannel<T>(onmessage?: (message: T) => void): Channel<T>;
  listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn>;
  currentWindow(): AppWindow;
  cursorPosition(): Promise<PhysicalPosition>;
  monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  loadStore(path: string, options?: StoreOptions): Promise<Store>;
  checkForUpdate(options?: { timeout?: number }): Promise<Update | null>;
  restart(): Promise<void>;
}

function unavailable(): never {
  throw new Error("Die Verbindung zum Programm ist nicht verfügbar.");
}

// Filled in by the shell's page-side implementation.
export const bridge: Bridge = {
  invoke: () => unavailable(),
  createChannel: () => unavailable(),
  listen: () => unavailable(),
  currentWindow: () => unavailable(),
  cursorPosition: () => unavailable(),
  monitorFromPoint: () => unavailable(),
  appName: () => unavailable(),
  appVersion: () => unavailable(),
  loadStore: () => unavailable(),
  checkForUpdate: () => unavailable(),
  restart: () => unavailable(),
};

export const invoke = <T>(command: string, args?: Record<string, unknown>) => bridge.invoke<T>(command, args);
export const createChannel = <T>(onmessage?: (message: T) => void) => bridge.createChannel<T>(onmessage);
export const listen = <T>(event: string, handler: (message: EventMessage<T>) => void) =>
  bridge.listen<T>(event, handler);
