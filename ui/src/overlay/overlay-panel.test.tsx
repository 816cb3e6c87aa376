import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridgeDouble, settle, type BridgeDouble } from "../shared/bridge-double";
import { defaultSettings } from "../shared/settings";
import { createOverlayPage } from "./overlay-page";

let core: BridgeDouble;

beforeEach(() => {
  core = installBridgeDouble({ windowLabel: "overlay", files: { "settings.json": { settings: defaultSettings } } });
  core
    .reply("overlay_capture_affinity", { kind: "excluded" })
    .reply("overlay_set_bounds", null)
    .reply("overlay_force_topmost", null)
    .reply("overlay_take_foreground", true)
    .reply("overlay_restore_foreground", true)
    .reply("capture_ask", null);
  core.monitors = [
    {
      name: "one",
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
      scaleFactor: 1,
    },
  ];
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  core.uninstall();
  vi.restoreAllMocks();
});

async function mount() {
  const page = createOverlayPage();
  render(page.panel);
  await act(() => settle());
  return page;
}

const panel = () => screen.getByRole("region", { name: "Varnex" });
const hint = () => screen.getByTestId("mode-hint");
const withSettings = (change: Record<string, unknown>) =>
  act(() => core.setFromElsewhere("settings.json", "settings", { ...defaultSettings, ...change }));

// The first render in jsdom builds the whole panel with its icon and Markdown modules; on a busy
// machine that alone can take seconds.
describe("OverlayPanel", { timeout: 30_000 }, () => {
  it("follows the opacity and the interact shortcut saved elsewhere", async () => {
    await mount();
    expect(panel().style.getPropertyValue("--hud-alpha")).toBe("75%");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(panel().dataset.frame).toBe("none");

    await withSettings({ overlay: { opacity: 80 }, shortcuts: { ...defaultSettings.shortcuts, interact: "  Alt+Q " } });
    expect(panel().style.getPropertyValue("--hud-alpha")).toBe("80%");
    expect(hint().textContent).toBe("Lesemodus AltQ bedienen");

    await withSettings({ overlay: { opacity: 60 }, shortcuts: { ...defaultSettings.shortcuts, interact: "" } });
    expect(panel().style.getPropertyValue("--hud-alpha")).toBe("100%");
    expect(screen.getByRole("alert").textContent).toBe(
      "Deckkraft in den Einstellungen ungültig: Die Deckkraft muss mindestens 65 % sein. Bis zur Korrektur ist das Panel deckend.",
    );
    expect(hint().textContent).toBe("Lesemodus ");
    expect(hint().querySelector("kbd")).toBeNull();
  });

  it("offers no follow-up after a failed first ask", async () => {
    await mount();
    act(() => {
      core.emit("capture://started", { captureId: 1, mode: "region" });
      core.emit("capture://captured", { captureId: 1 });
    });
    expect(screen.getByText("Bereich ziehen · Esc bricht ab")).toBeTruthy();
    act(() => core.emit("selection://end", { captureId: 1, result: { kind: "selected", rect: { x: 0, y: 0, width: 9, height: 9 } } }));
    await act(() => settle());
    act(() => core.channel.send({ type: "error", error: { kind: "missingKey", message: "Kein API-Schlüssel." } }));
    expect(screen.getByRole("alert").textContent).toBe("Kein API-Schlüssel.");
    expect(screen.queryByRole("form", { name: "Rückfrage stellen" })).toBeNull();
    expect(screen.getByRole("img", { name: "Bereich" })).toBeTruthy();
  });

  it("an answer cut off at its size limit stays shown and can be copied", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await mount();
    act(() => {
      core.emit("capture://started", { captureId: 1, mode: "fullscreen" });
      core.emit("capture://captured", { captureId: 1 });
    });
    await act(() => settle());
    const tooLong = "Die Antwort ist zu lang (Grenze 1 MB) und wurde abgebrochen. Der Text bis hierher bleibt stehen.";
    act(() => {
      core.channel.send({ type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
      core.channel.send({ type: "delta", text: "Erster Teil.\n\n" });
      core.channel.send({ type: "delta", text: "Letzter Satz" });
      core.channel.send({ type: "error", error: { kind: "api", message: tooLong } });
    });
    expect(screen.getByRole("alert").textContent).toBe(tooLong);
    const answer = screen.getByRole("region", { name: "Antwort" });
    await waitFor(() => expect(answer.textContent).toContain("Letzter Satz"));
    fireEvent.click(screen.getByRole("button", { name: "Antwort kopieren" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("Erster Teil.\n\nLetzter Satz"));
  });

  it("the answer is one polite live region, busy while it streams", async () => {
    await mount();
    act(() => {
      core.emit("capture://started", { captureId: 1, mode: "fullscreen" });
      core.emit("capture://captured", { captureId: 1 });
    });
    await act(() => settle());
    // There before the first piece, so that every piece is a change to it and not a new region.
    const region = screen.getByRole("region", { name: "Antwort" });
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.getAttribute("aria-busy")).toBe("true");
    act(() => {
      core.channel.send({ type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
      core.channel.send({ type: "delta", text: "Ein Editor" });
    });
    expect(screen.getByRole("region", { name: "Antwort" })).toBe(region);
    expect(region.getAttribute("aria-busy")).toBe("true");
    const status = screen.getByText("KI antwortet …");
    expect(status.textContent).not.toContain("Ein Editor");
    act(() => core.channel.send({ type: "done", text: "Ein Editor mit drei Dateien." }));
    await waitFor(() => expect(region.textContent).toBe("Ein Editor mit drei Dateien."));
    expect(region.getAttribute("aria-busy")).toBe("false");
    // Read once: no other live region holds the answer, and none holds this one.
    const live = [...document.querySelectorAll("[aria-live]")].filter((e) => e.textContent!.includes("Ein Editor"));
    expect(live).toEqual([region]);
    expect(region.parentElement!.closest("[aria-live]")).toBeNull();
  });

  it("reports listeners that could not be connected, each once", async () => {
    core.fail("listen", "kein Kanal");
    await mount();
    const alerts = screen.getAllByRole("alert").map((a) => a.textContent);
    expect(alerts).toEqual([
      "Kürzel-Ereignis overlay://toggle nicht verbunden: kein Kanal",
      "Kürzel-Ereignis overlay://interact nicht verbunden: kein Kanal",
      "Aufnahme-Ereignisse nicht verbunden: kein Kanal",
    ]);
  });

  it("shows the interactive mode hint and leaves it with Escape", async () => {
    const { controller } = await mount();
    await act(() => controller.toggleInteractive());
    expect(hint().textContent).toBe("Bedienmodus Esc Lesemodus");
    expect(panel().dataset.interactive).toBe("true");
    expect(panel().dataset.frame).toBe("interactive");
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await act(() => settle());
    expect(panel().dataset.interactive).toBe("false");
    expect(core.callsOf("overlay_restore_foreground").length).toBeGreaterThan(0);
  });
});

describe("copying the answer", { timeout: 30_000 }, () => {
  let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;
  beforeEach(() => {
    writeText = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    core.reply("capture_follow_up", null);
  });

  const started = { type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" } as const;

  // A full-screen capture whose answers are `answers`, each follow-up asked with the next of them.
  async function conversation(answers: string[]) {
    const page = await mount();
    act(() => {
      core.emit("capture://started", { captureId: 1, mode: "fullscreen" });
      core.emit("capture://captured", { captureId: 1 });
    });
    await act(() => settle());
    for (const [i, text] of answers.entries()) {
      if (i > 0) await ask(page, `Frage ${i}`);
      act(() => {
        core.channel.send(started);
        core.channel.send({ type: "done", text });
      });
    }
    await act(() => settle());
    return page;
  }

  async function ask(page: Awaited<ReturnType<typeof mount>>, question: string) {
    const channels = core.channels.length;
    act(() => void page.flow.followUp(question));
    await act(() => settle());
    expect(core.channels.length).toBe(channels + 1);
  }

  /** Ctrl+C with nothing selected; true when the key's default action was suppressed. */
  const pressCtrlC = () => !fireEvent.keyDown(document, { key: "c", ctrlKey: true });

  it.each([
    ["while a follow-up streams", [started, { type: "delta", text: "Halb" }]],
    ["after a follow-up failed before its first piece", [started, { type: "error", error: { kind: "network", message: "Netz weg." } }]],
  ] as const)("Ctrl+C %s copies the last earlier answer and suppresses the key", async (_, messages) => {
    const page = await conversation(["Erste Antwort.", "Zweite Antwort."]);
    await ask(page, "Frage 2");
    act(() => messages.forEach((message) => core.channel.send(message)));
    await act(() => settle());
    expect(pressCtrlC()).toBe(true);
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(1));
    expect(writeText).toHaveBeenCalledWith("Zweite Antwort.");
  });

  it("Ctrl+C while the first answer streams copies nothing and leaves the key alone", async () => {
    await conversation([]);
    act(() => {
      core.channel.send(started);
      core.channel.send({ type: "delta", text: "Noch nicht fertig" });
    });
    await act(() => settle());
    expect(pressCtrlC()).toBe(false);
    await act(() => settle());
    expect(writeText).not.toHaveBeenCalled();
  });

  it("a second copy within 1500 ms keeps „Kopiert“ for 1500 ms after it", async () => {
    await conversation(["Die Antwort."]);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fireEvent.click(screen.getByRole("button", { name: "Antwort kopieren" }));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(screen.getByRole("button", { name: "Antwort kopiert" }).textContent).toBe("Kopiert");
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(pressCtrlC()).toBe(true);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(screen.getByRole("button", { name: "Antwort kopiert" })).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(499));
      expect(screen.getByRole("button", { name: "Antwort kopiert" })).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(screen.getByRole("button", { name: "Antwort kopieren" }).textContent).toBe("Kopieren");
      expect(writeText.mock.calls).toEqual([["Die Antwort."], ["Die Antwort."]]);
    } finally {
      vi.useRealTimers();
    }
  });
});
