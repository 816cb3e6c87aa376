// The main page on the bridge double. A check scripts the core through window.core (and the
// helpers below) and then calls window.start(); until then nothing is rendered.
import { bridge, type Update } from "../../src/shared/bridge";
import { deferred, type Deferred } from "../../src/shared/bridge-double";
import type { AiEvent } from "../../src/shared/core-types";
import { defaultSettings, normalizeAccelerator, type Settings } from "../../src/shared/settings";
import { MainPage } from "../../src/main/main-page";
import { installPageDouble, renderTestPage } from "./ready";

declare global {
  interface Window {
    start(): void;
    held: Record<string, Deferred>;
    hold(command: string): void;
    holdVersion(): void;
    rejectVersion(message: string): void;
    offerUpdate(version: string | null): void;
    aiSend(event: AiEvent): void;
    registered: string[];
  }
}

const core = installPageDouble();
window.held = {};

// The core holds the saved shortcuts after each apply; a probe of one of them is the app's own.
window.registered = Object.values(defaultSettings.shortcuts);
const owned = () => new Set(window.registered.map(normalizeAccelerator));

core
  .reply("shortcut_failures", [])
  .reply("ai_key_source", "keychain")
  .reply("ai_set_key", "keychain")
  .reply("ai_delete_key", null)
  .handle("shortcut_probe", ({ accelerator }) => {
    const text = String(accelerator);
    if (text.trim().toLowerCase() === "escape") {
      return { status: "invalid", message: "Esc bricht die Bereichsauswahl ab und ist reserviert" };
    }
    const canonical = normalizeAccelerator(text);
    return { status: owned().has(canonical) ? "ownedByApp" : "free", canonical };
  })
  .handle("shortcuts_apply", () => {
    const saved = core.savedData("settings.json")?.settings as Settings | undefined;
    if (saved) window.registered = Object.values(saved.shortcuts);
    core.emit("shortcuts://applied", []);
    return [];
  })
  .handle("ai_ask", () => new Promise(() => {}))
  .handle("ai_cancel", () => {
    core.channel.send({ type: "cancelled" });
    return true;
  });
core.update = null;

window.hold = (command) => {
  window.held[command] = core.hold(command);
};
window.holdVersion = () => {
  const pending = deferred<string>();
  window.held.version = pending as Deferred;
  bridge.appVersion = () => pending.promise;
};
window.rejectVersion = (message) => {
  bridge.appVersion = () => Promise.reject(message);
};
window.offerUpdate = (version) => {
  core.update =
    version === null
      ? null
      : ({
          version,
          currentVersion: "0.1.4",
          downloadAndInstall: () => new Promise(() => {}),
        } satisfies Update);
};
window.aiSend = (event) => core.channel.send(event);

window.start = () => {
  renderTestPage(<MainPage />);
};
document.body.dataset.doubleReady = "1";
