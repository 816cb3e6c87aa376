import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { DownloadEvent, Update } from "../shared/bridge";
import { BridgeDouble, deferred, type Deferred } from "../shared/bridge-double";
import {
  downloadPercent,
  isUpdateBusy,
  updateCheckIntervalMs,
  updateStatusText,
  useUpdater,
  type UpdateState,
} from "./updater";

describe("updateStatusText and isUpdateBusy", () => {
  it.each<[UpdateState, string, boolean]>([
    [{ kind: "checking" }, "Suche nach Updates …", false],
    [{ kind: "up-to-date" }, "Aktuell", false],
    [{ kind: "available", version: "0.2.0" }, "Update auf v0.2.0 verfügbar", false],
    [{ kind: "downloading", version: "0.2.0", percent: null }, "Lade v0.2.0 …", true],
    [{ kind: "downloading", version: "0.2.0", percent: 67 }, "Lade v0.2.0 … 67 %", true],
    [{ kind: "installing", version: "0.2.0" }, "Installiere v0.2.0 …", true],
    [{ kind: "error", phase: "check", message: "x" }, "Update-Prüfung fehlgeschlagen", false],
    [{ kind: "error", phase: "install", message: "x" }, "Update fehlgeschlagen", false],
    [{ kind: "error", phase: "restart", version: "0.2.0", message: "x" }, "v0.2.0 installiert, Neustart nötig", false],
    [{ kind: "off" }, "Updates ausgeschaltet", false],
  ])("%j", (state, text, busy) => {
    expect(updateStatusText(state)).toBe(text);
    expect(isUpdateBusy(state)).toBe(busy);
  });

  it.each<[number[], number, (number | null)[]]>([
    [[333, 333, 334], 1000, [33, 67, 100]],
    [[600, 600], 1000, [60, 100]],
    [[5], 1000, [1]],
    [[100], 0, [null]],
  ])("pieces %j of %d bytes read %j", (pieces, total, expected) => {
    let received = 0;
    expect(pieces.map((piece) => downloadPercent((received += piece), total))).toEqual(expected);
  });
});

describe("useUpdater", () => {
  let core: BridgeDouble;
  let checks: Deferred<Update | null>[];
  let restart: Mock<() => Promise<void>>;

  beforeEach(() => {
    vi.useFakeTimers();
    core = new BridgeDouble();
    checks = [];
    core.update = () => {
      const answer = deferred<Update | null>();
      checks.push(answer);
      return answer.promise;
    };
    restart = vi.fn<() => Promise<void>>(async () => {});
    core.bridge.restart = restart;
    core.install();
  });
  afterEach(() => {
    cleanup();
    core.uninstall();
    vi.useRealTimers();
  });

  const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
  // The hook asks first whether the build has an update server; its first check follows the answer.
  async function mountUpdater() {
    const hook = renderHook(() => useUpdater());
    await flush();
    return hook;
  }

  // An update whose download the test drives message by message.
  function release(version = "0.2.0") {
    const install = deferred<void>();
    let send: (event: DownloadEvent) => void = () => {};
    const update: Update = {
      version,
      currentVersion: "0.1.4",
      downloadAndInstall: vi.fn((onEvent?: (event: DownloadEvent) => void) => {
        send = (event) => act(() => onEvent?.(event));
        return install.promise;
      }),
    };
    return { update, install, send: (event: DownloadEvent) => send(event) };
  }

  async function available() {
    const hook = await mountUpdater();
    const offered = release();
    checks[0].resolve(offered.update);
    await flush();
    expect(hook.result.current.state).toEqual({ kind: "available", version: "0.2.0" });
    return { hook, ...offered };
  }

  it("checks at mount with the 30 s time-out and reads the answer", async () => {
    const { result } = await mountUpdater();
    expect(result.current.state).toEqual({ kind: "checking" });
    expect(core.journal).toContainEqual({ kind: "checkForUpdate", options: { timeout: 30_000 } });
    checks[0].resolve(null);
    await flush();
    expect(result.current.state).toEqual({ kind: "up-to-date" });
  });

  it("a late first answer is ignored: the later check wins", async () => {
    const { result } = await mountUpdater();
    act(() => result.current.checkNow());
    checks[1].resolve(null);
    await flush();
    checks[0].resolve(release().update);
    await flush();
    expect(result.current.state).toEqual({ kind: "up-to-date" });
  });

  it("a check that fails reads Update-Prüfung fehlgeschlagen with its reason", async () => {
    const { result } = await mountUpdater();
    checks[0].reject("timed out");
    await flush();
    expect(result.current.state).toEqual({ kind: "error", phase: "check", message: "timed out" });
    expect(updateStatusText(result.current.state)).toBe("Update-Prüfung fehlgeschlagen");
  });

  it("a download: progress in whole percent, installing, then exactly one restart", async () => {
    const { hook, install, send } = await available();
    act(() => hook.result.current.install());
    expect(hook.result.current.state).toEqual({ kind: "downloading", version: "0.2.0", percent: null });
    send({ event: "Started", data: { contentLength: 1000 } });
    expect(hook.result.current.state).toEqual({ kind: "downloading", version: "0.2.0", percent: null });
    const seen: (number | null)[] = [];
    for (const chunkLength of [333, 333, 334, 50]) {
      send({ event: "Progress", data: { chunkLength } });
      const state = hook.result.current.state;
      seen.push(state.kind === "downloading" ? state.percent : -1);
    }
    expect(seen).toEqual([33, 67, 100, 100]);
    send({ event: "Finished" });
    expect(hook.result.current.state).toEqual({ kind: "installing", version: "0.2.0" });
    act(() => hook.result.current.install());
    install.resolve();
    await flush();
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it("a download of unknown size shows no percent", async () => {
    const { hook, send } = await available();
    act(() => hook.result.current.install());
    send({ event: "Started", data: { contentLength: null as unknown as number } });
    send({ event: "Progress", data: { chunkLength: 500 } });
    expect(hook.result.current.state).toEqual({ kind: "downloading", version: "0.2.0", percent: null });
  });

  it("a check during a download changes nothing, also not by a late answer", async () => {
    const { hook } = await available();
    act(() => hook.result.current.checkNow());
    // That check started before the download; its answer comes in during it.
    act(() => hook.result.current.install());
    checks[1].resolve(null);
    act(() => hook.result.current.checkNow());
    await act(() => vi.advanceTimersByTimeAsync(updateCheckIntervalMs));
    expect(hook.result.current.state).toEqual({ kind: "downloading", version: "0.2.0", percent: null });
    expect(checks).toHaveLength(2);
  });

  it.each<[string, string, (install: Deferred<void>) => void, UpdateState]>([
    [
      "the download",
      "Update fehlgeschlagen",
      (install) => install.reject("Signatur ungültig"),
      { kind: "error", phase: "install", message: "Signatur ungültig" },
    ],
    [
      "the restart after a good install",
      "v0.2.0 installiert, Neustart nötig",
      (install) => {
        restart.mockRejectedValueOnce("Neustart verweigert");
        install.resolve();
      },
      { kind: "error", phase: "restart", version: "0.2.0", message: "Neustart verweigert" },
    ],
  ])("a failure of %s reads %j with its own reason", async (_, text, fail, expected) => {
    const { hook, install } = await available();
    act(() => hook.result.current.install());
    fail(install);
    await flush();
    const state = hook.result.current.state;
    expect(state).toEqual(expected);
    expect(updateStatusText(state)).toBe(text);
    expect(isUpdateBusy(state)).toBe(false);
  });

  it("no timed check while an update is offered; a negative check repeats every 6 hours", async () => {
    const { hook } = await available();
    await act(() => vi.advanceTimersByTimeAsync(3 * updateCheckIntervalMs));
    expect(checks).toHaveLength(1);
    expect(hook.result.current.state.kind).toBe("available");
    act(() => hook.result.current.checkNow());
    checks[1].resolve(null);
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(updateCheckIntervalMs));
    expect(checks).toHaveLength(3);
  });

  it("stops its timer when the page goes", async () => {
    const { unmount } = await mountUpdater();
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(2 * updateCheckIntervalMs));
    expect(checks).toHaveLength(1);
  });

  it("a build without an update server never checks and offers no check", async () => {
    core.updatesEnabled = false;
    const { result } = await mountUpdater();
    expect(result.current.state).toEqual({ kind: "off" });
    act(() => result.current.checkNow());
    await act(() => vi.advanceTimersByTimeAsync(2 * updateCheckIntervalMs));
    expect(result.current.state).toEqual({ kind: "off" });
    expect(core.journal.filter((entry) => entry.kind === "checkForUpdate")).toEqual([]);
    expect(checks).toHaveLength(0);
  });

  it("a build that cannot say whether it has an update server checks as one that has", async () => {
    core.updatesEnabled = new Error("Command updater:is_enabled not allowed by ACL");
    const { result } = await mountUpdater();
    expect(result.current.state).toEqual({ kind: "checking" });
    checks[0].resolve(null);
    await flush();
    expect(result.current.state).toEqual({ kind: "up-to-date" });
  });
});
