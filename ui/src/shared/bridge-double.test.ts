import { afterEach, describe, expect, it } from "vitest";
import { bridge, invoke } from "./bridge";
import { emptyStoreRefusal, installBridgeDouble, type BridgeDouble } from "./bridge-double";

let core: BridgeDouble;
afterEach(() => core.uninstall());

describe("bridge double", () => {
  it("shares one store per file across handles, with change notifications", async () => {
    core = installBridgeDouble();
    const a = await bridge.loadStore("s.json");
    const b = await bridge.loadStore("s.json");
    const seen: unknown[] = [];
    const stop = await b.onKeyChange("k", (v) => seen.push(v));
    const value = { n: 1 };
    await a.set("k", value);
    value.n = 2;
    expect(await b.get("k")).toEqual({ n: 1 });
    await a.delete("k");
    stop();
    await a.set("k", 3);
    expect(seen).toEqual([{ n: 1 }, undefined]);
  });

  it("writes only on save, refuses an empty store, and can fail saves", async () => {
    core = installBridgeDouble({ files: { "bad.json": { unreadable: "{" } } });
    const bad = await bridge.loadStore("bad.json");
    await expect(bad.save()).rejects.toBe(emptyStoreRefusal);
    expect(core.files.get("bad.json")).toEqual({ kind: "unreadable", text: "{" });

    const good = await bridge.loadStore("good.json");
    await good.set("k", 1);
    expect(core.savedData("good.json")).toBeUndefined();
    core.failSave = "voll";
    await expect(good.save()).rejects.toBe("voll");
    core.failSave = false;
    await good.save();
    expect(core.savedData("good.json")).toEqual({ k: 1 });
  });

  it("answers scripted commands, rejects unscripted ones, and restores the bridge", async () => {
    const before = bridge.invoke;
    core = installBridgeDouble();
    core.reply("a", { ok: true }).reject("b", { kind: "keychain", message: "m" });
    await expect(invoke("a", { x: 1 })).resolves.toEqual({ ok: true });
    await expect(invoke("b")).rejects.toEqual({ kind: "keychain", message: "m" });
    await expect(invoke("c")).rejects.toBe("unscripted command c");
    await expect(invoke("existing_store_file", { name: "settings.json" })).resolves.toBeNull();
    expect(core.callsOf("a")).toEqual([{ x: 1 }]);
    core.uninstall();
    expect(bridge.invoke).toBe(before);
  });

  it("delivers events to the own window's listeners until they unlisten", async () => {
    core = installBridgeDouble({ windowLabel: "overlay" });
    const got: unknown[] = [];
    const stop = await bridge.listen("capture://started", (m) => got.push(m));
    core.emit("capture://started", { captureId: 1, mode: "region" });
    stop();
    core.emit("capture://started", { captureId: 2, mode: "region" });
    expect(got).toEqual([{ event: "capture://started", payload: { captureId: 1, mode: "region" } }]);
    expect(bridge.currentWindow().label).toBe("overlay");
    core.fail("listen", "kein Kanal", 1);
    await expect(bridge.listen("x", () => {})).rejects.toBe("kein Kanal");
  });
});
