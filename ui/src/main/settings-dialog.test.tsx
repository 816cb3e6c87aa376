import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { installBridgeDouble, type BridgeDouble } from "../shared/bridge-double";
import { useSettings, type Settings } from "../shared/settings";
import { SettingsDialog } from "./settings-dialog";

let core: BridgeDouble;
afterEach(() => {
  cleanup();
  core.uninstall();
});

function Page() {
  const settings = useSettings();
  return <SettingsDialog settings={settings} version={{ state: "ready", version: "0.1.4" }} />;
}

async function openDialog() {
  core = installBridgeDouble();
  core
    .reply("ai_key_source", "keychain")
    .reply("shortcuts_apply", [])
    .handle("shortcut_probe", ({ accelerator }) => ({ status: "ownedByApp", canonical: String(accelerator) }));
  const user = userEvent.setup();
  render(<Page />);
  await user.click(await screen.findByRole("button", { name: "Einstellungen" }));
  await screen.findByRole("tab", { name: "KI", selected: true });
  return user;
}

const model = () => screen.getByLabelText<HTMLInputElement>("Modell");
const saveButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Speichern" });
const issueItems = () => screen.queryAllByRole("listitem").map((item) => item.textContent);
const storedModel = () => (core.savedData("settings.json")?.settings as Settings | undefined)?.ai.model;

// The machine may be busy: a page test waits for what it needs rather than for a fixed time.
const eventually = (check: () => void) => waitFor(check, { timeout: 10_000 });
const refusal = "Failed to write settings.json: Zugriff verweigert";
const deliverHeldChanges = () => {
  while (core.heldChanges.length > 0) act(() => void core.releaseChange());
};

// A failed save sets the draft and then puts the previous settings back; the shell reports both
// changes in batches of their own, which may reach the page before or after the save's answer.
type Ordering = (save: () => Promise<void>) => Promise<void>;
const orderings: [string, Ordering][] = [
  [
    "inside the operations",
    async (save) => {
      core.failSave = refusal;
      await save();
    },
  ],
  [
    "after the save has ended",
    async (save) => {
      core.holdChanges = true;
      core.failSave = refusal;
      await save();
      deliverHeldChanges();
    },
  ],
  [
    "the draft's before the file save answers, the restore's after the save has ended",
    async (save) => {
      core.holdChanges = true;
      const fileSave = core.holdOperation("save");
      const saved = save();
      await eventually(() => expect(core.heldChanges).toHaveLength(1));
      act(() => void core.releaseChange());
      fileSave.reject(refusal);
      await saved;
      deliverHeldChanges();
    },
  ],
];

describe("settings dialog", () => {
  it.each(orderings)("file save rejects → draft kept, message shown (change events %s)", async (_, ordering) => {
    const user = await openDialog();
    fireEvent.change(model(), { target: { value: "gpt-entwurf" } });
    expect(saveButton().disabled).toBe(false);
    await ordering(async () => {
      await user.click(saveButton());
      await eventually(() => expect(issueItems()).toEqual([`Einstellungen: Speichern fehlgeschlagen: ${refusal}`]));
    });

    expect(issueItems()).toEqual([`Einstellungen: Speichern fehlgeschlagen: ${refusal}`]);
    expect(model().value).toBe("gpt-entwurf");
    expect(saveButton().disabled).toBe(false);
    expect(storedModel()).toBe("gpt-5-mini");
    expect(core.callsOf("shortcuts_apply")).toHaveLength(0);

    core.failSave = false;
    core.holdChanges = false;
    await user.click(saveButton());
    await eventually(() => expect(storedModel()).toBe("gpt-entwurf"));
    await eventually(() => expect(saveButton().disabled).toBe(true));
    expect(model().value).toBe("gpt-entwurf");
    expect(issueItems()).toEqual([]);
    expect(core.callsOf("shortcuts_apply")).toHaveLength(1);
  }, 60_000);
});
