// Test double of the bridge: page tests install it in place of the shell and script the core's side.
//
//   const core = installBridgeDouble();
//   core.reply("existing_store_file", null);
//   core.handle("ai_ask", ({ onEvent }) => core.deferred ...);
//   core.emit("capture://started", { captureId: 1, mode: "region" });
//   core.channels[0].send({ type: "started", ... });
//   core.files.get("settings.json");
//   core.uninstall();
//
// Values cross the double as JSON copies, as they cross the real shell, so a test cannot pass
// because page and "core" happen to share one object.
import {
  bridge,
  type AppWindow,
  type Bridge,
  type Channel,
  type EventMessage,
  type Monitor,
  type PhysicalPosition,
  type Store,
  type StoreOptions,
  type UnlistenFn,
  type Update,
} from "./bridge";

/** One step the page took through the bridge, in the order taken. */
export type JournalEntry =
  | { kind: "invoke"; command: string; args: Record<string, unknown> | undefined }
  | { kind: "store"; path: string; op: string; key?: string; value?: unknown }
  | { kind: "window"; op: string; value?: unknown }
  | { kind: "listen"; event: string }
  | { kind: "unlisten"; event: string }
  | { kind: "restart" }
  | { kind: "checkForUpdate"; options: { timeout?: number } | undefined }
  | { kind: "updatesEnabled" };

export interface InvokeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

/** What a scripted command does with its arguments: return (or resolve) the reply, throw (or reject) a refusal. */
export type CommandHandler = (args: Record<string, unknown>, call: InvokeCall) => unknown;

/** A reply held back until the test lets it go. */
export interface Deferred<T = unknown> {
  readonly promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A channel the page created; `send` delivers a message from the core's side. */
export interface ChannelDouble<T = unknown> extends Channel<T> {
  readonly messages: T[];
  send(message: T): void;
}

/**
 * Store operations that can be made to fail: "load" (opening a file), "get", "set", "save",
 * "delete", "onKeyChange"; window operations "window.show" and so on; "listen".
 */
export type FailPoint =
  | "load"
  | "get"
  | "set"
  | "save"
  | "delete"
  | "onKeyChange"
  | "listen"
  | "window.show"
  | "window.hide"
  | "window.setIgnoreCursorEvents"
  | "window.setFocusable"
  | "window.setContentProtected"
  | "window.setShape"
  | "cursorPosition"
  | "monitorFromPoint";

/** A store file as the double holds it: the saved map, or bytes the store facility cannot read. */
export type FileContent = { kind: "json"; data: Record<string, unknown> } | { kind: "unreadable"; text: string };

export interface BridgeDoubleOptions {
  /** Label of the page's own window; "main" unless given. */
  windowLabel?: string;
  /** Files present before the page starts, by name: a JSON object, or `{ unreadable: text }`. */
  files?: Record<string, Record<string, unknown> | { unreadable: string }>;
  /** Folder shown in the paths that `existing_store_file` answers. */
  dataFolder?: string;
  appName?: string;
  appVersion?: string;
}

// The core's store writer refuses to write an empty map (a file that was missing or unreadable
// when opened); the facility wraps that refusal.
export const emptyStoreRefusal =
  "Failed to serialize store. empty store not written (its file was missing or unreadable when opened)";

// Binary replies (`selection_image`) cross as a copy of their bytes, as the shell sends them.
const json = <T>(value: T): T => {
  if (value === undefined) return value;
  if (value instanceof ArrayBuffer) return value.slice(0) as T;
  if (ArrayBuffer.isView(value)) return value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength) as T;
  return JSON.parse(JSON.stringify(value)) as T;
};

interface StoreDouble {
  path: string;
  data: Map<string, unknown>;
  listeners: Map<string, Set<(value: unknown) => void>>;
}

export class BridgeDouble {
  /** Every bridge step in order; handy to check that a save runs set, then save, then a command. */
  readonly journal: JournalEntry[] = [];
  readonly calls: InvokeCall[] = [];
  readonly channels: ChannelDouble[] = [];
  /** The store files as last written: what survives a restart. */
  readonly files = new Map<string, FileContent>();
  readonly dataFolder: string;

  windowLabel: string;
  appName: string;
  appVersion: string;
  cursor: PhysicalPosition = { x: 0, y: 0 };
  monitors: Monitor[] = [];
  /**
   * While on, store change events wait in `heldChanges` until `releaseChange` delivers them one
   * by one: the shell sends them in batches of their own, which may come after the operation that
   * caused them has answered, or even after later operations. Off: at once, inside the operation.
   */
  holdChanges = false;
  readonly heldChanges: (() => void)[] = [];
  /** What `checkForUpdate` answers; a function may throw or return a promise. */
  update: Update | null | ((options: { timeout?: number } | undefined) => Promise<Update | null> | Update | null) =
    null;
  /** What `updatesEnabled` answers: a build with an update server unless told otherwise; an Error rejects. */
  updatesEnabled: boolean | Error = true;

  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Map<string, Set<(message: EventMessage<unknown>) => void>>();
  private readonly stores = new Map<string, StoreDouble>();
  private readonly failures = new Map<FailPoint, { error: unknown; times: number }>();
  private readonly held = new Map<FailPoint, Deferred<void>>();
  private nextChannelId = 1;

  constructor(options: BridgeDoubleOptions = {}) {
    this.windowLabel = options.windowLabel ?? "main";
    this.appName = options.appName ?? "Varnex";
    this.appVersion = options.appVersion ?? "0.1.4";
    this.dataFolder = options.dataFolder ?? "/home/test/.config/varnex";
    for (const [name, content] of Object.entries(options.files ?? {})) {
      this.setFile(name, content);
    }
    this.handle("existing_store_file", ({ name }) =>
      this.files.has(String(name)) ? `${this.dataFolder}/${String(name)}` : null,
    );
  }

  // ---- commands

  /** Scripts a command; replaces an earlier script of the same command. */
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  reply(command: string, value: unknown): this {
    return this.handle(command, () => value);
  }

  /** The command rejects with `reason` (a German text, an `AiError` object, …). */
  reject(command: string, reason: unknown): this {
    return this.handle(command, () => Promise.reject(reason));
  }

  /** The command's next calls wait until the test settles the returned reply. */
  hold<T = unknown>(command: string): Deferred<T> {
    const pending = deferred<T>();
    this.handle(command, () => pending.promise);
    return pending;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args ?? {});
  }

  // ---- events

  /** Delivers an event to the listeners of the page's own window. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      handler({ event, payload: json(payload) });
    }
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** The last channel the page created (most AI tests have just one). */
  get channel(): ChannelDouble {
    const last = this.channels.at(-1);
    if (!last) throw new Error("no channel created yet");
    return last;
  }

  // ---- store files

  setFile(name: string, content: Record<string, unknown> | { unreadable: string }): void {
    if ("unreadable" in content && typeof content.unreadable === "string") {
      this.files.set(name, { kind: "unreadable", text: content.unreadable });
    } else {
      this.files.set(name, { kind: "json", data: json(content as Record<string, unknown>) });
    }
  }

  /** The saved JSON of a file, or undefined when it is missing or not readable. */
  savedData(name: string): Record<string, unknown> | undefined {
    const file = this.files.get(name);
    return file?.kind === "json" ? json(file.data) : undefined;
  }

  /** What the store of a file holds in memory now (set but perhaps not saved). */
  storeData(name: string): Record<string, unknown> | undefined {
    const store = this.stores.get(name);
    return store ? json(Object.fromEntries(store.data)) : undefined;
  }

  /** A change made by another window: sets the key and notifies every listener. */
  setFromElsewhere(name: string, key: string, value: unknown): void {
    this.storeSet(this.openStore(name), key, value);
  }

  // ---- failures

  /** Makes an operation fail with `error`: for the next `times` calls, or for good when `times` is omitted. */
  fail(point: FailPoint, error: unknown, times = Infinity): this {
    this.failures.set(point, { error, times });
    return this;
  }

  heal(point?: FailPoint): this {
    if (point) this.failures.delete(point);
    else this.failures.clear();
    return this;
  }

  /** The failing-save switch: while on, every save rejects with `error`. */
  set failSave(error: unknown) {
    if (error === false || error === undefined || error === null) this.failures.delete("save");
    else this.fail("save", error);
  }

  /** The next call of an operation waits until the test settles the returned reply (resolve: it goes on). */
  holdOperation(point: FailPoint): Deferred<void> {
    const pending = deferred<void>();
    this.held.set(point, pending);
    return pending;
  }

  private failing(point: FailPoint): Promise<void> | undefined {
    const held = this.held.get(point);
    if (held) {
      this.held.delete(point);
      return held.promise;
    }
    const failure = this.failures.get(point);
    if (!failure || failure.times <= 0) return undefined;
    failure.times -= 1;
    if (failure.times <= 0) this.failures.delete(point);
    return Promise.reject(failure.error);
  }

  // ---- the bridge

  readonly bridge: Bridge = {
    invoke: <T>(command: string, args?: Record<string, unknown>): Promise<T> => {
      // As sent at the moment of the call; channels stay the objects the page holds.
      const sent = args && Object.fromEntries(Object.entries(args).map(([k, v]) => [k, isChannel(v) ? v : json(v)]));
      const call: InvokeCall = { command, args: sent };
      this.calls.push(call);
      this.journal.push({ kind: "invoke", command, args: sent });
      const handler = this.handlers.get(command);
      if (!handler) {
        return Promise.reject(`unscripted command ${command}`);
      }
      try {
        return Promise.resolve(handler({ ...sent }, call)).then((value) => json(value) as T);
      } catch (error) {
        return Promise.reject(error);
      }
    },

    // Bytes as a Blob of the copy the page would get; any other reply as it is, as the shell does.
    invokeBlob: (command: string, args?: Record<string, unknown>): Promise<Blob> =>
      this.bridge
        .invoke<unknown>(command, args)
        .then((value) => (value instanceof ArrayBuffer ? new Blob([value]) : (value as Blob))),

    createChannel: <T>(onmessage?: (message: T) => void): Channel<T> => {
      const messages: T[] = [];
      const channel: ChannelDouble<T> = {
        id: this.nextChannelId++,
        onmessage: onmessage ?? (() => {}),
        messages,
        send(message: T) {
          messages.push(message);
          channel.onmessage(json(message));
        },
      };
      this.channels.push(channel as ChannelDouble);
      return channel;
    },

    listen: async <T>(event: string, handler: (message: EventMessage<T>) => void): Promise<UnlistenFn> => {
      await this.failing("listen");
      this.journal.push({ kind: "listen", event });
      const set = this.listeners.get(event) ?? new Set();
      this.listeners.set(event, set);
      const entry = handler as (message: EventMessage<unknown>) => void;
      set.add(entry);
      return () => {
        if (set.delete(entry)) this.journal.push({ kind: "unlisten", event });
      };
    },

    currentWindow: (): AppWindow => {
      const op = (name: string, value?: unknown) => async () => {
        await this.failing(`window.${name}` as FailPoint);
        this.journal.push(value === undefined ? { kind: "window", op: name } : { kind: "window", op: name, value });
      };
      return {
        label: this.windowLabel,
        show: () => op("show")(),
        hide: () => op("hide")(),
        setIgnoreCursorEvents: (ignore) => op("setIgnoreCursorEvents", ignore)(),
        setFocusable: (focusable) => op("setFocusable", focusable)(),
        setContentProtected: (protect) => op("setContentProtected", protect)(),
        setShape: (shape) => op("setShape", { ...shape })(),
      };
    },

    cursorPosition: async () => {
      await this.failing("cursorPosition");
      return { ...this.cursor };
    },

    monitorFromPoint: async (x, y) => {
      await this.failing("monitorFromPoint");
      const hit = this.monitors.find(
        (m) => x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y && y < m.position.y + m.size.height,
      );
      return hit ? json(hit) : null;
    },

    appName: async () => this.appName,
    appVersion: async () => this.appVersion,

    loadStore: async (path: string, options?: StoreOptions): Promise<Store> => {
      await this.failing("load");
      this.journal.push({ kind: "store", path, op: "load", value: options });
      return this.handleOf(this.openStore(path));
    },

    checkForUpdate: async (options) => {
      this.journal.push({ kind: "checkForUpdate", options });
      return typeof this.update === "function" ? this.update(options) : this.update;
    },

    updatesEnabled: async () => {
      this.journal.push({ kind: "updatesEnabled" });
      if (this.updatesEnabled instanceof Error) throw this.updatesEnabled;
      return this.updatesEnabled;
    },

    restart: async () => {
      this.journal.push({ kind: "restart" });
    },
  };

  // One store per file for the whole process, as the facility keeps it: a file that cannot be
  // read opens as an empty store.
  private openStore(path: string): StoreDouble {
    let store = this.stores.get(path);
    if (!store) {
      const file = this.files.get(path);
      const data = new Map<string, unknown>(file?.kind === "json" ? Object.entries(json(file.data)) : []);
      store = { path, data, listeners: new Map() };
      this.stores.set(path, store);
    }
    return store;
  }

  private storeSet(store: StoreDouble, key: string, value: unknown): void {
    store.data.set(key, json(value));
    this.notify(store, key);
  }

  private notify(store: StoreDouble, key: string): void {
    const value = store.data.get(key);
    const send = () => {
      for (const listener of [...(store.listeners.get(key) ?? [])]) {
        listener(json(value));
      }
    };
    if (this.holdChanges) this.heldChanges.push(send);
    else send();
  }

  /** Delivers the oldest held change event; false when none is waiting. */
  releaseChange(): boolean {
    const next = this.heldChanges.shift();
    next?.();
    return next !== undefined;
  }

  private handleOf(store: StoreDouble): Store {
    const path = store.path;
    const log = (op: string, key?: string, value?: unknown) => {
      const entry: JournalEntry = { kind: "store", path, op };
      if (key !== undefined) entry.key = key;
      if (value !== undefined) entry.value = json(value);
      this.journal.push(entry);
    };
    return {
      get: async <T>(key: string) => {
        await this.failing("get");
        log("get", key);
        return json(store.data.get(key)) as T | undefined;
      },
      set: async (key, value) => {
        await this.failing("set");
        log("set", key, value);
        this.storeSet(store, key, value);
      },
      has: async (key) => store.data.has(key),
      delete: async (key) => {
        await this.failing("delete");
        log("delete", key);
        const existed = store.data.delete(key);
        if (existed) this.notify(store, key);
        return existed;
      },
      clear: async () => {
        log("clear");
        const keys = [...store.data.keys()];
        store.data.clear();
        keys.forEach((key) => this.notify(store, key));
      },
      reset: async () => {
        log("reset");
        const keys = [...store.data.keys()];
        store.data.clear();
        keys.forEach((key) => this.notify(store, key));
      },
      keys: async () => [...store.data.keys()],
      values: async <T>() => json([...store.data.values()]) as T[],
      entries: async <T>() => json([...store.data.entries()]) as [string, T][],
      length: async () => store.data.size,
      reload: async () => {
        log("reload");
        const file = this.files.get(path);
        store.data = new Map(file?.kind === "json" ? Object.entries(json(file.data)) : []);
      },
      save: async () => {
        await this.failing("save");
        if (store.data.size === 0) {
          log("save refused");
          throw emptyStoreRefusal;
        }
        log("save");
        this.files.set(path, { kind: "json", data: json(Object.fromEntries(store.data)) });
      },
      onKeyChange: async <T>(key: string, listener: (value: T | undefined) => void): Promise<UnlistenFn> => {
        await this.failing("onKeyChange");
        log("onKeyChange", key);
        const set = store.listeners.get(key) ?? new Set();
        store.listeners.set(key, set);
        const entry = listener as (value: unknown) => void;
        set.add(entry);
        return () => {
          if (set.delete(entry)) log("unlisten", key);
        };
      },
    };
  }

  /** Number of change listeners on a key of a store file (to check that a page removed its own). */
  keyListenerCount(path: string, key: string): number {
    return this.stores.get(path)?.listeners.get(key)?.size ?? 0;
  }

  // ---- installation

  private saved: Bridge | undefined;

  install(): this {
    if (!this.saved) {
      this.saved = { ...bridge };
      Object.assign(bridge, this.bridge);
    }
    return this;
  }

  uninstall(): void {
    if (this.saved) {
      Object.assign(bridge, this.saved);
      this.saved = undefined;
    }
  }
}

function isChannel(value: unknown): value is Channel<unknown> {
  return typeof value === "object" && value !== null && "onmessage" in value && "id" in value;
}

/** Creates a double and puts it in place of the bridge; call `uninstall` after the test. */
export function installBridgeDouble(options?: BridgeDoubleOptions): BridgeDouble {
  return new BridgeDouble(options).install();
}

/** Lets pending promise callbacks run (the double answers asynchronously, like the shell). */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
  }
}
