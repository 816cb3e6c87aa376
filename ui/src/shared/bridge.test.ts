import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { sendCaptureAsk, sendCaptureFollowUp } from "../overlay/flow-store";
import { askAi } from "./ai";
import { bridge, openChannelCount, SHELL_COMMANDS } from "./bridge";
import { deferred } from "./bridge-double";

interface Sent {
  url: string;
  contentType: string | null;
  channels: string | null;
  body: unknown;
}

type Reply = { status: number; type: string; body: BodyInit | null };

let sent: Sent[] = [];
let reply: (command: string, body: unknown) => Reply | Promise<Reply>;

function json(status: number, value: unknown): Reply {
  return { status, type: "application/json", body: JSON.stringify(value) };
}

beforeEach(() => {
  sent = [];
  reply = () => json(200, null);
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const headers = new Headers(init.headers);
    const contentType = headers.get("Content-Type");
    const body = contentType === "application/json" ? JSON.parse(init.body as string) : init.body;
    sent.push({ url, contentType, channels: headers.get("Ipc-Channels"), body });
    const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
    const r = await reply(command, body);
    return new Response(r.body, { status: r.status, headers: { "Content-Type": r.type } });
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const deliver = (messages: unknown[]) => window.__varnexDeliver?.(JSON.stringify(messages));

describe("invoke", () => {
  it("posts the arguments as JSON to the command's address and answers with the reply", async () => {
    reply = (_command, body) => json(200, { echoed: body });
    await expect(bridge.invoke("capture_ask", { captureId: 3 })).resolves.toEqual({ echoed: { captureId: 3 } });
    expect(sent[0].url).toBe("ipc://localhost/capture_ask");
    expect(sent[0].contentType).toBe("application/json");
    await bridge.invoke("window:show");
    expect(sent[1].url).toBe("ipc://localhost/window%3Ashow");
    expect(sent[1].body).toEqual({});
  });

  it("answers a bytes reply as an ArrayBuffer with the same bytes", async () => {
    reply = () => ({ status: 200, type: "application/octet-stream", body: new Uint8Array([0, 255, 7]) });
    const got = await bridge.invoke<ArrayBuffer>("selection_image", { captureId: 1 });
    expect(got).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(got)]).toEqual([0, 255, 7]);
  });

  it("answers a bytes reply as a Blob with the same bytes when asked for one", async () => {
    reply = () => ({ status: 200, type: "application/octet-stream", body: new Uint8Array([0, 255, 7]) });
    const got = await bridge.invokeBlob("selection_image", { captureId: 1 });
    // The engine's own Blob (here Node's, not the test document's): read it as a Blob.
    expect([...new Uint8Array(await got.arrayBuffer())]).toEqual([0, 255, 7]);
    expect(sent[0].body).toEqual({ captureId: 1 });
    reply = () => json(400, "Aufnahme 1 ist nicht vorhanden");
    await expect(bridge.invokeBlob("selection_image", { captureId: 1 })).rejects.toBe("Aufnahme 1 ist nicht vorhanden");
  });

  it("rejects with the rejection value as the core sent it", async () => {
    reply = (command) =>
      command === "ai_key_source"
        ? json(400, { kind: "keychain", message: "Schlüsselbund gesperrt" })
        : json(400, "Command nope not found");
    await expect(bridge.invoke("ai_key_source")).rejects.toEqual({ kind: "keychain", message: "Schlüsselbund gesperrt" });
    await expect(bridge.invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("turns a failed transport into the German connection text", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Load failed");
    });
    await expect(bridge.invoke("ai_key_source")).rejects.toThrow("Die Verbindung zum Programm ist nicht verfügbar.");
  });
});

describe("channels", () => {
  it("travel in the arguments as a reference the shell resolves, announced in the call's own request", async () => {
    const channel = bridge.createChannel(() => {});
    const other = bridge.createChannel(() => {});
    await bridge.invoke("ai_ask", { onEvent: channel, second: other });
    expect(sent.map((s) => [s.url, s.channels])).toEqual([["ipc://localhost/ai_ask", `${channel.id},${other.id}`]]);
    expect(sent[0].body).toEqual({ onEvent: `__CHANNEL__:${channel.id}`, second: `__CHANNEL__:${other.id}` });
    // A reference written as text is no channel of this page: nothing is announced for it.
    sent = [];
    await bridge.invoke("ai_ask", { onEvent: `__CHANNEL__:${channel.id}` });
    expect(sent.map((s) => [s.url, s.channels])).toEqual([["ipc://localhost/ai_ask", null]]);
  });

  it("hand messages over in the sender's order, once each, whatever order they arrive in", () => {
    const got: string[] = [];
    const channel = bridge.createChannel<string>((m) => got.push(m));
    const message = (index: number) => ({ kind: "channel", id: channel.id, index, message: `m${index}` });
    deliver([message(2), message(0)]);
    expect(got).toEqual(["m0"]);
    deliver([message(1), message(0), message(3)]);
    expect(got).toEqual(["m0", "m1", "m2", "m3"]);
  });

  it("keep channels apart and ignore unknown ones", () => {
    const a: number[] = [];
    const b: number[] = [];
    const ca = bridge.createChannel<number>((m) => a.push(m));
    const cb = bridge.createChannel<number>((m) => b.push(m));
    deliver([
      { kind: "channel", id: cb.id, index: 0, message: 10 },
      { kind: "channel", id: 987654, index: 0, message: 99 },
      { kind: "channel", id: ca.id, index: 0, message: 1 },
    ]);
    expect(a).toEqual([1]);
    expect(b).toEqual([10]);
  });
});

describe("channel release", () => {
  type Step = "answer" | "refuse" | { index: number; message: string };
  const arrives = (index: number, message: string): Step => ({ index, message });

  // A message ending in "!" is the last one the core sends on the channel.
  it.each<[string, Step[], string[]]>([
    ["the final message, then the answer", [arrives(0, "a"), arrives(1, "b!"), "answer"], ["a", "b!"]],
    ["the answer, then a message, then the final one", ["answer", arrives(0, "a"), arrives(1, "b!")], ["a", "b!"]],
    [
      "the answer, then the final message ahead of the one before it",
      ["answer", arrives(1, "b!"), arrives(0, "a")],
      ["a", "b!"],
    ],
    ["a refused call, which sends nothing", ["refuse"], []],
  ])("%s: released after the last step, a late message dropped", async (_, steps, handed) => {
    const before = openChannelCount();
    const answer = deferred<Reply>();
    reply = (command) => (command === "ai_ask" ? answer.promise : json(200, null));
    const got: string[] = [];
    const channel = bridge.createChannel<string>(
      (m) => got.push(m),
      (m) => m.endsWith("!"),
    );
    const call = bridge.invoke("ai_ask", { onEvent: channel });
    const message = (index: number, text: string) => ({ kind: "channel", id: channel.id, index, message: text });

    for (const [i, step] of steps.entries()) {
      if (step === "answer") {
        answer.resolve(json(200, null));
        await call;
      } else if (step === "refuse") {
        answer.resolve(json(400, "Command ai_ask not allowed by ACL"));
        await expect(call).rejects.toBe("Command ai_ask not allowed by ACL");
      } else {
        deliver([message(step.index, step.message)]);
      }
      expect(openChannelCount(), `after step ${i}`).toBe(i < steps.length - 1 ? before + 1 : before);
    }
    deliver([message(steps.length, "late")]);
    expect(got).toEqual(handed);
  });

  it("a channel whose kind has no final message stays until its call is refused", async () => {
    const before = openChannelCount();
    const got: unknown[] = [];
    const channel = bridge.createChannel((m) => got.push(m));
    await bridge.invoke("x", { onEvent: channel });
    deliver([{ kind: "channel", id: channel.id, index: 0, message: 1 }]);
    expect(openChannelCount()).toBe(before + 1);
    reply = () => json(400, "nein");
    await expect(bridge.invoke("x", { onEvent: channel })).rejects.toBe("nein");
    expect(openChannelCount()).toBe(before);
    deliver([{ kind: "channel", id: channel.id, index: 1, message: 2 }]);
    expect(got).toEqual([1]);
  });

  const ai = { model: "m", instructions: "i", reasoningEffort: "low" };
  it.each<[string, (onEvent: (m: unknown) => void) => Promise<void>, unknown, unknown]>([
    ["ai_ask", (on) => askAi({ ...ai, imageBase64: "" }, on), { type: "delta", text: "x" }, { type: "done", text: "x" }],
    [
      "capture_ask",
      (on) => sendCaptureAsk({ ...ai, captureId: 1 }, on),
      { type: "started" },
      { type: "error", error: { kind: "api", message: "x" } },
    ],
    [
      "capture_follow_up",
      (on) => sendCaptureFollowUp({ ...ai, captureId: 1, history: [], question: "q" }, on),
      { type: "delta", text: "x" },
      { type: "cancelled" },
    ],
    [
      "the download of an update",
      async (on) => {
        const meta = { rid: 9, version: "0.2.0", currentVersion: "0.1.4" };
        reply = (command) => json(200, command === SHELL_COMMANDS.updaterCheck ? meta : null);
        const update = await bridge.checkForUpdate();
        await update!.downloadAndInstall(on);
      },
      { event: "Progress", data: { chunkLength: 1 } },
      { event: "Finished" },
    ],
  ])("%s releases its channel after its final message", async (_, call, middle, final) => {
    const before = openChannelCount();
    const got: unknown[] = [];
    await call((m) => got.push(m));
    const withChannel = sent.map((s) => s.body as { onEvent?: string }).find((body) => body?.onEvent !== undefined);
    const id = Number(withChannel?.onEvent?.replace("__CHANNEL__:", ""));
    deliver([{ kind: "channel", id, index: 0, message: middle }]);
    expect(openChannelCount()).toBe(before + 1);
    deliver([{ kind: "channel", id, index: 1, message: final }]);
    expect(openChannelCount()).toBe(before);
    expect(got).toEqual([middle, final]);
  });
});

describe("events", () => {
  it("listen on the own window, reach only their event's handlers and stop after unlisten", async () => {
    const started: unknown[] = [];
    const other: unknown[] = [];
    const unlisten = await bridge.listen("capture://started", (m) => started.push(m.payload));
    await bridge.listen("capture://failed", (m) => other.push(m.payload));
    const listenCall = sent.find((s) => s.url.endsWith(encodeURIComponent(SHELL_COMMANDS.listen)));
    expect(listenCall?.body).toMatchObject({ event: "capture://started", handler: expect.any(Number) });

    deliver([{ kind: "event", event: "capture://started", payload: { captureId: 1, mode: "region" } }]);
    expect(started).toEqual([{ captureId: 1, mode: "region" }]);
    expect(other).toEqual([]);

    unlisten();
    unlisten();
    deliver([{ kind: "event", event: "capture://started", payload: { captureId: 2 } }]);
    expect(started).toHaveLength(1);
    const unlistens = sent.filter((s) => s.url.endsWith(encodeURIComponent(SHELL_COMMANDS.unlisten)));
    expect(unlistens).toHaveLength(1);
  });

  it("a refused listen rejects and leaves no handler behind", async () => {
    reply = (command) => (command === SHELL_COMMANDS.listen ? json(400, "Command event:listen not allowed by ACL") : json(200, null));
    const got: unknown[] = [];
    await expect(bridge.listen("x://y", (m) => got.push(m))).rejects.toBe("Command event:listen not allowed by ACL");
    deliver([{ kind: "event", event: "x://y", payload: 1 }]);
    expect(got).toEqual([]);
  });

  it("a handler that throws does not keep the others from their message", async () => {
    const got: unknown[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await bridge.listen("a://b", () => {
      throw new Error("kaputt");
    });
    await bridge.listen("a://b", (m) => got.push(m.payload));
    deliver([{ kind: "event", event: "a://b", payload: 5 }]);
    expect(got).toEqual([5]);
    error.mockRestore();
  });
});

describe("own window", () => {
  it("takes its label from the shell and calls the window commands with the value", async () => {
    Object.defineProperty(window, "__VARNEX_WINDOW__", { value: { label: "overlay" }, configurable: true });
    const own = bridge.currentWindow();
    expect(own.label).toBe("overlay");
    await own.setIgnoreCursorEvents(true);
    expect(sent[0]).toMatchObject({ url: "ipc://localhost/window%3Aset_ignore_cursor_events", body: { value: true } });
  });
});

describe("store", () => {
  it("tells a missing key from a stored null", async () => {
    reply = (command, body) => {
      if (command === SHELL_COMMANDS.storeLoad) return json(200, 4);
      const key = (body as { key: string }).key;
      return json(200, key === "present" ? [null, true] : [null, false]);
    };
    const store = await bridge.loadStore("settings.json", { autoSave: false });
    expect(sent[0].body).toEqual({ path: "settings.json", options: { defaults: {}, autoSave: false } });
    await expect(store.get("present")).resolves.toBeNull();
    await expect(store.get("absent")).resolves.toBeUndefined();
    expect(sent[1].body).toEqual({ rid: 4, key: "present" });
  });
});
