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
  /** Cuts the window to a rounded rectangle in CSS pixels; the pointer passes outside it. */
  setShape(shape: WindowShape): Promise<void>;
}

/** A rounded rectangle in the window's CSS pixels. */
export interface WindowShape {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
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

/**
 * Tells the message after which the core sends nothing more on a channel. A channel is released
 * once the call it travelled with has answered and this message has been handed over, or at once
 * when the call is refused (a refused call sends nothing). Without it a channel lives as long as
 * the page, unless its call is refused.
 */
export type FinalMessage<T> = (message: T) => boolean;

export interface Bridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /**
   * A command that replies with bytes, taken as a Blob: they stay in the engine's blob store
   * instead of being copied into the script's memory and out again for an image or object URL.
   */
  invokeBlob(command: string, args?: Record<string, unknown>): Promise<Blob>;
  createChannel<T>(onmessage?: (message: T) => void, isFinal?: FinalMessage<T>): Channel<T>;
  listen<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn>;
  currentWindow(): AppWindow;
  cursorPosition(): Promise<PhysicalPosition>;
  monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  loadStore(path: string, options?: StoreOptions): Promise<Store>;
  checkForUpdate(options?: { timeout?: number }): Promise<Update | null>;
  /** Whether this build has an update server; without one it never checks. */
  updatesEnabled(): Promise<boolean>;
  restart(): Promise<void>;
}

function unavailable(): never {
  throw new Error("Die Verbindung zum Programm ist nicht verfügbar.");
}

// ---- transport ----
// Commands go to the shell as POST requests on its IPC scheme: the command name in the path, the
// arguments as JSON (or raw bytes). A 2xx answer is the reply (JSON, or bytes as an ArrayBuffer or,
// asked for, a Blob);
// any other status carries the rejection value as JSON, which the call rejects with as it is.
// The shell never reads the caller's window from the arguments; it knows which page sent a call.

const IPC_BASE = "ipc://localhost/";
// The channels a call carries, by id, comma-separated.
const CHANNELS_HEADER = "Ipc-Channels";

// Facility commands of the shell that this module uses. Everything else a page invokes is one of
// the program's own commands.
export const SHELL_COMMANDS = {
  listen: "event:listen",
  unlisten: "event:unlisten",
  appName: "app:name",
  appVersion: "app:version",
  show: "window:show",
  hide: "window:hide",
  setIgnoreCursorEvents: "window:set_ignore_cursor_events",
  setFocusable: "window:set_focusable",
  setContentProtected: "window:set_content_protected",
  setShape: "window:set_shape",
  cursorPosition: "window:cursor_position",
  monitorFromPoint: "window:monitor_from_point",
  storeLoad: "store:load",
  storeGet: "store:get",
  storeSet: "store:set",
  storeHas: "store:has",
  storeDelete: "store:delete",
  storeClear: "store:clear",
  storeReset: "store:reset",
  storeKeys: "store:keys",
  storeValues: "store:values",
  storeEntries: "store:entries",
  storeLength: "store:length",
  storeReload: "store:reload",
  storeSave: "store:save",
  updaterCheck: "updater:check",
  updaterDownloadAndInstall: "updater:download_and_install",
  updaterIsEnabled: "updater:is_enabled",
  restart: "process:restart",
} as const;

const STORE_CHANGE_EVENT = "store://change";

interface ShellWindowInfo {
  label: string;
}

interface DeliveredChannelMessage {
  kind: "channel";
  id: number;
  index: number;
  message: unknown;
}

interface DeliveredEvent {
  kind: "event";
  event: string;
  payload: unknown;
}

type Delivered = DeliveredChannelMessage | DeliveredEvent;

declare global {
  interface Window {
    __VARNEX_WINDOW__?: ShellWindowInfo;
    __varnexDeliver?: (batch: string) => boolean;
  }
}

function isBinary(value: unknown): value is ArrayBuffer | Uint8Array {
  return value instanceof ArrayBuffer || value instanceof Uint8Array;
}

/** How a reply of bytes is handed over: as an ArrayBuffer, or as a Blob. */
type BytesAs = "buffer" | "blob";

async function ipcInvoke<T>(
  command: string,
  args?: Record<string, unknown> | ArrayBuffer | Uint8Array,
  bytesAs: BytesAs = "buffer",
): Promise<T> {
  const sent = isBinary(args) || args === undefined ? [] : Object.values(args).filter((v) => v instanceof ShellChannel);
  try {
    const reply = await ipcCall<T>(command, args, bytesAs);
    for (const channel of sent) channel.callAnswered();
    return reply;
  } catch (rejection) {
    for (const channel of sent) channel.release();
    throw rejection;
  }
}

async function ipcCall<T>(
  command: string,
  args: Record<string, unknown> | ArrayBuffer | Uint8Array | undefined,
  bytesAs: BytesAs,
): Promise<T> {
  const binary = isBinary(args);
  // The channels a call carries are announced in its own request: a separate announcement would
  // cost a round trip whose answer waits for whatever this page's script is busy with.
  const carried = args && !binary ? channelsIn(args as Record<string, unknown>) : [];
  const headers: Record<string, string> = { "Content-Type": binary ? "application/octet-stream" : "application/json" };
  if (carried.length > 0) headers[CHANNELS_HEADER] = carried.map((channel) => channel.id).join(",");
  let response: Response;
  try {
    response = await fetch(IPC_BASE + encodeURIComponent(command), {
      method: "POST",
      headers,
      body: binary ? (args as BodyInit) : JSON.stringify(args ?? {}),
    });
  } catch {
    unavailable();
  }
  const type = response.headers.get("Content-Type") ?? "";
  if (!response.ok) {
    const text = await response.text();
    let rejection: unknown = text;
    try {
      rejection = JSON.parse(text);
    } catch {
      // a rejection that is not JSON stays its text
    }
    throw rejection;
  }
  if (type.startsWith("application/octet-stream"))
    return (bytesAs === "blob" ? await response.blob() : await response.arrayBuffer()) as T;
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

// ---- channels ----

let nextChannelId = 1;
// The channels that may still get messages. Every ask, follow-up, connection test and download
// makes one, so each leaves once its last message is in; a late message for it is dropped.
const channels = new Map<number, ShellChannel<unknown>>();

/** How many channels still wait for messages (what a long-running page must not pile up). */
export function openChannelCount(): number {
  return channels.size;
}

// Messages carry the sender's sequence number; a message that overtakes an earlier one waits
// until the gap is filled, so the handler sees them in the order they were sent.
class ShellChannel<T> implements Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  private nextIndex = 0;
  private readonly waiting = new Map<number, T>();
  private answered = false;
  private finished = false;

  constructor(
    onmessage: ((message: T) => void) | undefined,
    private readonly isFinal: FinalMessage<T> | undefined,
  ) {
    this.id = nextChannelId++;
    this.onmessage = onmessage ?? (() => {});
  }

  deliver(index: number, message: T): void {
    if (index < this.nextIndex) return;
    this.waiting.set(index, message);
    while (this.waiting.has(this.nextIndex) && channels.has(this.id)) {
      const next = this.waiting.get(this.nextIndex) as T;
      this.waiting.delete(this.nextIndex);
      this.nextIndex += 1;
      try {
        this.onmessage(next);
      } catch (error) {
        console.error(error);
      }
      if (!this.finished && this.isFinalMessage(next)) {
        this.finished = true;
        if (this.answered) this.release();
      }
    }
  }

  /** The call this channel travelled with has answered; the final message may still be on its way. */
  callAnswered(): void {
    this.answered = true;
    if (this.finished) this.release();
  }

  release(): void {
    channels.delete(this.id);
    this.waiting.clear();
  }

  private isFinalMessage(message: T): boolean {
    if (!this.isFinal) return false;
    try {
      return this.isFinal(message);
    } catch {
      return false;
    }
  }

  // How a channel travels inside a command's arguments.
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// The shell resolves a channel reference only when this page announced it with the call that
// carries it, so a reference the page did not make (another page's, or a number written into
// the arguments) is refused before the command runs. Channels travel as top-level arguments.
function channelsIn(args: Record<string, unknown>): ShellChannel<unknown>[] {
  return Object.values(args).filter((value): value is ShellChannel<unknown> => value instanceof ShellChannel);
}

function createShellChannel<T>(onmessage?: (message: T) => void, isFinal?: FinalMessage<T>): Channel<T> {
  const channel = new ShellChannel<T>(onmessage, isFinal);
  channels.set(channel.id, channel as ShellChannel<unknown>);
  return channel;
}

// ---- events ----

let nextListenerId = 1;
const listeners = new Map<number, { event: string; handler: (message: EventMessage<unknown>) => void }>();

async function listenOwnWindow<T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  const id = nextListenerId++;
  listeners.set(id, { event, handler: handler as (message: EventMessage<unknown>) => void });
  try {
    await ipcInvoke<number>(SHELL_COMMANDS.listen, { event, handler: id });
  } catch (error) {
    listeners.delete(id);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    listeners.delete(id);
    ipcInvoke(SHELL_COMMANDS.unlisten, { event, eventId: id }).catch(() => {});
  };
}

// The shell calls this with a JSON array of messages, passed as data.
function deliver(batch: string): boolean {
  let messages: Delivered[];
  try {
    messages = JSON.parse(batch) as Delivered[];
  } catch {
    return false;
  }
  for (const message of messages) {
    if (message.kind === "channel") {
      channels.get(message.id)?.deliver(message.index, message.message);
    } else if (message.kind === "event") {
      for (const { event, handler } of [...listeners.values()]) {
        if (event !== message.event) continue;
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }
  return true;
}

if (typeof window !== "undefined") {
  Object.defineProperty(window, "__varnexDeliver", { value: deliver, writable: false, configurable: false });
}

// ---- window, app, store, updater, process ----

function ownLabel(): string {
  const info = typeof window !== "undefined" ? window.__VARNEX_WINDOW__ : undefined;
  if (!info) unavailable();
  return info.label;
}

function currentShellWindow(): AppWindow {
  const label = ownLabel();
  return {
    label,
    show: () => ipcInvoke<void>(SHELL_COMMANDS.show),
    hide: () => ipcInvoke<void>(SHELL_COMMANDS.hide),
    setIgnoreCursorEvents: (ignore) => ipcInvoke<void>(SHELL_COMMANDS.setIgnoreCursorEvents, { value: ignore }),
    setFocusable: (focusable) => ipcInvoke<void>(SHELL_COMMANDS.setFocusable, { value: focusable }),
    setContentProtected: (protect) => ipcInvoke<void>(SHELL_COMMANDS.setContentProtected, { value: protect }),
    setShape: (shape) => ipcInvoke<void>(SHELL_COMMANDS.setShape, { ...shape }),
  };
}

// The store facility answers a read as [value, exists], so a stored null and a missing key differ.
type StoreValue = [unknown, boolean];

interface StoreChange {
  resourceId: number;
  key: string;
  exists: boolean;
  value: unknown;
}

function shellStore(rid: number): Store {
  const call = <T>(command: string, args: Record<string, unknown> = {}) => ipcInvoke<T>(command, { rid, ...args });
  return {
    get: async <T>(key: string) => {
      const [value, exists] = await call<StoreValue>(SHELL_COMMANDS.storeGet, { key });
      return exists ? (value as T) : undefined;
    },
    set: (key, value) => call<void>(SHELL_COMMANDS.storeSet, { key, value }),
    has: (key) => call<boolean>(SHELL_COMMANDS.storeHas, { key }),
    delete: (key) => call<boolean>(SHELL_COMMANDS.storeDelete, { key }),
    clear: () => call<void>(SHELL_COMMANDS.storeClear),
    reset: () => call<void>(SHELL_COMMANDS.storeReset),
    keys: () => call<string[]>(SHELL_COMMANDS.storeKeys),
    values: <T>() => call<T[]>(SHELL_COMMANDS.storeValues),
    entries: <T>() => call<[string, T][]>(SHELL_COMMANDS.storeEntries),
    length: () => call<number>(SHELL_COMMANDS.storeLength),
    reload: () => call<void>(SHELL_COMMANDS.storeReload),
    save: () => call<void>(SHELL_COMMANDS.storeSave),
    onKeyChange: <T>(key: string, listener: (value: T | undefined) => void) =>
      listenOwnWindow<StoreChange>(STORE_CHANGE_EVENT, ({ payload }) => {
        if (payload.resourceId !== rid || payload.key !== key) return;
        listener(payload.exists ? (payload.value as T) : undefined);
      }),
  };
}

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

const isFinalDownloadEvent: FinalMessage<DownloadEvent> = (message) => message.event === "Finished";

function shellUpdate(meta: UpdateMetadata): Update {
  return {
    version: meta.version,
    currentVersion: meta.currentVersion,
    date: meta.date,
    body: meta.body,
    downloadAndInstall: (onEvent) =>
      ipcInvoke<void>(SHELL_COMMANDS.updaterDownloadAndInstall, {
        rid: meta.rid,
        onEvent: createShellChannel<DownloadEvent>((event) => onEvent?.(event), isFinalDownloadEvent),
      }),
  };
}

export const bridge: Bridge = {
  invoke: (command, args) => ipcInvoke(command, args),
  invokeBlob: (command, args) => ipcInvoke<Blob>(command, args, "blob"),
  createChannel: createShellChannel,
  listen: listenOwnWindow,
  currentWindow: currentShellWindow,
  cursorPosition: () => ipcInvoke<PhysicalPosition>(SHELL_COMMANDS.cursorPosition),
  monitorFromPoint: (x, y) => ipcInvoke<Monitor | null>(SHELL_COMMANDS.monitorFromPoint, { x, y }),
  appName: () => ipcInvoke<string>(SHELL_COMMANDS.appName),
  appVersion: () => ipcInvoke<string>(SHELL_COMMANDS.appVersion),
  loadStore: async (path, options) => {
    const rid = await ipcInvoke<number>(SHELL_COMMANDS.storeLoad, {
      path,
      options: { defaults: options?.defaults ?? {}, autoSave: options?.autoSave ?? false },
    });
    return shellStore(rid);
  },
  checkForUpdate: async (options) => {
    const meta = await ipcInvoke<UpdateMetadata | null>(SHELL_COMMANDS.updaterCheck, { timeout: options?.timeout });
    return meta ? shellUpdate(meta) : null;
  },
  updatesEnabled: () => ipcInvoke<boolean>(SHELL_COMMANDS.updaterIsEnabled),
  restart: () => ipcInvoke<void>(SHELL_COMMANDS.restart),
};

export const invoke = <T>(command: string, args?: Record<string, unknown>) => bridge.invoke<T>(command, args);
export const createChannel = <T>(onmessage?: (message: T) => void, isFinal?: FinalMessage<T>) =>
  bridge.createChannel<T>(onmessage, isFinal);
export const listen = <T>(event: string, handler: (message: EventMessage<T>) => void) =>
  bridge.listen<T>(event, handler);
