// The main page and its settings dialog on the bridge double, at the main window's 520 px.
import assert from "node:assert/strict";
import { join } from "node:path";

const width = 520;
const height = 600;

/** Opens the main page; `script` runs in the page before it starts (to script the core). */
async function openMain(page, origin, script = () => {}, arg = null) {
  await page.setViewportSize({ width, height });
  await page.goto(`${origin}/test-browser/pages/main-page.html`);
  await page.waitForFunction(() => document.body.dataset.doubleReady === "1");
  await page.evaluate(script, arg);
  await page.evaluate(() => window.start());
  await page.waitForFunction(() => document.body.dataset.testReady === "1");
  await page.evaluate(() => document.fonts.ready);
}

const alerts = (page) => page.locator("main > div > [role=alert]").allTextContents();
const saveButton = (page) => page.getByRole("button", { name: "Speichern", exact: true });
const dialog = (page) => page.getByRole("dialog", { name: "Einstellungen" });
const journal = (page) => page.evaluate(() => window.core.journal);

async function openSettings(page) {
  await page.getByRole("button", { name: "Einstellungen" }).click();
  await settled(page, "Einstellungen");
}

async function openTab(page, name) {
  await page.getByRole("tab", { name }).click();
  await page.getByRole("tab", { name, selected: true }).waitFor();
}

// Waits until the shortcut checks have their answers, so "Speichern" reflects the draft alone.
async function probed(page) {
  await page.waitForTimeout(400);
}

// A dialog takes its keys once the focus has moved into it and its opening has run its course.
async function settled(page, title) {
  await page.waitForFunction(
    (t) => document.activeElement?.closest("[role=dialog]")?.querySelector("[data-slot=dialog-title]")?.textContent === t,
    title,
  );
  await page.waitForTimeout(150);
}

async function shot(page, shots, name) {
  await page.screenshot({ path: join(shots, `main-${name}.png`) });
}

async function noHorizontalOverflow(page) {
  const [scroll, client] = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  assert.equal(scroll, client, "nothing sticks out sideways");
  const cut = await page.evaluate(() => {
    const panel = document.querySelector("[data-slot=dialog-content]");
    if (!panel) return [];
    const box = panel.getBoundingClientRect();
    return [...panel.querySelectorAll("button, input, textarea, label, p, [role=slider]")]
      .filter((el) => el.offsetParent !== null)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.left < box.left - 0.5 || r.right > box.right + 0.5;
      })
      .map((el) => el.outerHTML.slice(0, 80));
  });
  assert.deepEqual(cut, [], "every control stays inside the dialog");
}

export const checks = {
  async "the overview shows the default keycaps, the note and no alert"({ page, origin, shots }) {
    await openMain(page, origin);
    await page.getByRole("region", { name: "Kürzel" }).waitFor();
    const rows = await page.$$eval("section[aria-labelledby=shortcuts-heading] li", (items) =>
      items.map((li) => [li.querySelector("span").textContent, [...li.querySelectorAll("kbd")].map((k) => k.textContent)]),
    );
    assert.deepEqual(rows, [
      ["Vollbild", ["Strg", "Umschalt", "1"]],
      ["Bereich", ["Strg", "Umschalt", "2"]],
      ["Overlay ein/aus", ["Strg", "Umschalt", "Leertaste"]],
      ["Overlay bedienen", ["Strg", "Umschalt", "Enter"]],
      ["Auswahl abbrechen", ["Esc"]],
    ]);
    assert.deepEqual(await alerts(page), []);
    await page.getByText("Läuft im Hintergrund. Über das Tray-Symbol öffnen oder beenden.").waitFor();
    await page.getByText("Aktuell").waitFor();
    assert.equal(await page.locator("header").evaluate((h) => h.getBoundingClientRect().height), 49);
    await noHorizontalOverflow(page);
    await shot(page, shots, "page");
  },

  async "shortcut alerts are replaced by the applied event"({ page, origin, shots }) {
    await openMain(page, origin, () => {
      window.core.reply("shortcut_failures", [
        { accelerator: "CommandOrControl+Shift+1", message: "von einem anderen Programm belegt" },
        { accelerator: "region", message: "Einstellungen nicht lesbar: kaputt" },
      ]);
    });
    await page.getByText("Kürzel region nicht verfügbar: Einstellungen nicht lesbar: kaputt").waitFor();
    assert.deepEqual(await alerts(page), [
      "Kürzel CommandOrControl+Shift+1 nicht verfügbar: von einem anderen Programm belegt",
      "Kürzel region nicht verfügbar: Einstellungen nicht lesbar: kaputt",
    ]);
    await shot(page, shots, "alerts");
    await page.evaluate(() =>
      window.core.emit("shortcuts://applied", [{ accelerator: "CommandOrControl+Shift+2", message: "belegt" }]),
    );
    await page.getByText("Kürzel CommandOrControl+Shift+2 nicht verfügbar: belegt").waitFor();
    assert.deepEqual(await alerts(page), ["Kürzel CommandOrControl+Shift+2 nicht verfügbar: belegt"]);
    await page.evaluate(() => window.core.emit("shortcuts://applied", []));
    await page.waitForFunction(() => document.querySelectorAll("main > div > [role=alert]").length === 0);
  },

  async "an unreadable settings file: the alert and no overview"({ page, origin }) {
    await openMain(page, origin, () => window.core.setFile("settings.json", { unreadable: "{kaputt" }));
    await page.getByText(/^Einstellungen nicht lesbar: .*settings\.json existiert/).waitFor();
    assert.equal(await page.locator("#shortcuts-heading").count(), 0);
  },

  async "the version badge: loading, ready, failed"({ page, origin }) {
    await openMain(page, origin, () => window.holdVersion());
    const badge = page.locator("header [data-slot=badge]");
    assert.equal(await badge.textContent(), "…");
    assert.equal(await badge.getAttribute("data-variant"), "outline");
    await page.evaluate(() => window.held.version.resolve("0.1.4"));
    await page.waitForFunction(() => document.querySelector("header [data-slot=badge]").textContent === "v0.1.4");
    assert.equal(await badge.getAttribute("data-variant"), "secondary");

    await openMain(page, origin, () => window.rejectVersion("keine Antwort"));
    await page.waitForFunction(() => document.querySelector("header [data-slot=badge]").textContent === "Version unbekannt");
    assert.equal(await badge.getAttribute("data-variant"), "destructive");
    assert.equal(await badge.getAttribute("title"), "keine Antwort");
  },

  async "a dirty draft asks before it is thrown away; the tab is remembered"({ page, origin, shots }) {
    await openMain(page, origin);
    await openSettings(page);
    await page.getByRole("tab", { name: "KI", selected: true }).waitFor();
    await openTab(page, "Kürzel");
    await probed(page);
    assert.equal(await saveButton(page).isDisabled(), true, "nothing changed yet");
    await page.locator("#shortcut-region").fill("Ctrl+Alt+R");
    await probed(page);
    assert.equal(await saveButton(page).isEnabled(), true);

    for (const close of [
      () => page.keyboard.press("Escape"),
      () => page.mouse.click(5, 5),
      () => dialog(page).getByRole("button", { name: "Schließen" }).click(),
    ]) {
      await close();
      await settled(page, "Ungespeicherte Änderungen");
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Ungespeicherte Änderungen" }).waitFor({ state: "detached" });
      assert.equal(await page.locator("#shortcut-region").inputValue(), "Ctrl+Alt+R", "the draft is still there");
    }
    await page.keyboard.press("Escape");
    await settled(page, "Ungespeicherte Änderungen");
    await shot(page, shots, "discard");
    await page.getByRole("button", { name: "Verwerfen" }).click();
    await dialog(page).waitFor({ state: "detached" });

    await openSettings(page);
    await page.getByRole("tab", { name: "Kürzel", selected: true }).waitFor();
    assert.equal(await page.locator("#shortcut-region").inputValue(), "CommandOrControl+Shift+2");
    // Edited back to the saved text, the draft is clean again and closes without asking.
    await page.locator("#shortcut-region").fill("x");
    await page.locator("#shortcut-region").fill("CommandOrControl+Shift+2");
    await probed(page);
    assert.equal(await saveButton(page).isDisabled(), true);
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
  },

  async "a save writes the store, then applies the shortcuts; the form is rebuilt clean"({ page, origin }) {
    await openMain(page, origin);
    await openSettings(page);
    await openTab(page, "Kürzel");
    await page.locator("#shortcut-region").fill("  Ctrl+Alt+R  ");
    await probed(page);
    const before = (await journal(page)).length;
    await saveButton(page).click();
    await page.waitForFunction(() => window.core.callsOf("shortcuts_apply").length === 1);
    const steps = (await journal(page))
      .slice(before)
      .filter((e) => (e.kind === "store" && ["set", "save"].includes(e.op)) || e.kind === "invoke")
      .map((e) => (e.kind === "store" ? e.op : e.command))
      .filter((step) => step !== "shortcut_probe");
    assert.deepEqual(steps, ["set", "save", "shortcuts_apply"]);
    const saved = await page.evaluate(() => window.core.savedData("settings.json").settings.shortcuts.region);
    assert.equal(saved, "Ctrl+Alt+R", "stored trimmed");
    await page.waitForFunction(() => document.querySelector("#shortcut-region").value === "Ctrl+Alt+R");
    await probed(page);
    assert.equal(await saveButton(page).isDisabled(), true);
    assert.equal(await page.locator("form [role=alert]").count(), 0);
    // The overview behind the dialog follows the saved settings at once.
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await page.getByText("Bereich").locator("..").getByText("R", { exact: true }).waitFor();
  },

  async "a rejected shortcuts_apply shows its issue on the rebuilt form"({ page, origin }) {
    await openMain(page, origin, () => window.core.reject("shortcuts_apply", "Fenstersystem nicht erreichbar"));
    await openSettings(page);
    await page.locator("#model").fill("gpt-5");
    await probed(page);
    await saveButton(page).click();
    await page.getByText("Kürzel: Kürzel nicht übernommen: Fenstersystem nicht erreichbar").waitFor();
    assert.equal(await page.locator("#model").inputValue(), "gpt-5");
    assert.equal(await saveButton(page).isDisabled(), true);
    const stored = await page.evaluate(() => window.core.savedData("settings.json").settings.ai.model);
    assert.equal(stored, "gpt-5");
  },

  async "the form is read-only while a save runs; Enter in a field saves"({ page, origin }) {
    // Trimmed, this draft equals what is saved, so the form is not rebuilt and stays saving until
    // the held shortcuts_apply answers.
    await openMain(page, origin, () => window.hold("shortcuts_apply"));
    await openSettings(page);
    await page.locator("#model").fill("gpt-5-mini ");
    await probed(page);
    await page.locator("#model").press("Enter");
    await page.waitForFunction(() => window.core.callsOf("shortcuts_apply").length === 1);
    assert.equal(await page.locator("#model").isDisabled(), true);
    assert.equal(await saveButton(page).isDisabled(), true);
    await page.locator("#model").evaluate((input) => input.dispatchEvent(new InputEvent("input", { bubbles: true })));
    await page.evaluate(() => window.held.shortcuts_apply.resolve([]));
    await page.waitForFunction(() => !document.querySelector("#model").disabled);
    assert.equal(await page.locator("#model").inputValue(), "gpt-5-mini ", "still the draft, still dirty");
    assert.equal(await saveButton(page).isEnabled(), true);
  },

  async "invalid settings: the issues, a repair that asks first, then the form"({ page, origin }) {
    await openMain(page, origin, () => {
      window.core.setFile("settings.json", {
        settings: { version: 1, ai: { model: "  ", reasoningEffort: "high" }, overlay: { opacity: 90 } },
      });
    });
    assert.equal(await page.locator("#shortcuts-heading").count(), 0);
    await openSettings(page);
    await page.getByText("Modell: Das Modell darf nicht leer sein.").waitFor();
    await page.getByText("Quelle: Keychain").waitFor();
    assert.equal(await page.getByRole("tab").count(), 0);
    await page.getByRole("button", { name: "Ungültige Felder zurücksetzen" }).click();
    const confirm = page.getByRole("dialog", { name: "Ungültige Felder zurücksetzen" });
    await confirm.getByText("Die oben genannten Felder bekommen ihre Standardwerte; alles andere bleibt.").waitFor();
    await confirm.getByRole("button", { name: "Zurücksetzen" }).click();
    await page.getByRole("tab", { name: "KI", selected: true }).waitFor();
    assert.equal(await page.locator("#model").inputValue(), "gpt-5-mini");
    const stored = await page.evaluate(() => window.core.savedData("settings.json").settings);
    assert.deepEqual([stored.ai, stored.overlay], [{ model: "gpt-5-mini", reasoningEffort: "low" }, { opacity: 90 }]);
  },

  async "settings of a newer version: the reason and no repair"({ page, origin }) {
    await openMain(page, origin, () => window.core.setFile("settings.json", { settings: { version: 2 } }));
    await openSettings(page);
    await page
      .getByText(
        "Version: Die Einstellungen stammen von einer neueren Version der App (Schema 2, diese App kennt 1). Sie werden nicht verändert.",
      )
      .waitFor();
    assert.equal(await page.getByRole("button", { name: "Ungültige Felder zurücksetzen" }).count(), 0);
    // Not ready, so no form that could hold a draft: a close request closes at once.
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
  },

  async "templates: add, delete the active one, activate"({ page, origin, shots }) {
    await openMain(page, origin);
    await openSettings(page);
    await openTab(page, "Vorlagen");
    const del = (name) => page.getByRole("button", { name: `„${name}" löschen` });
    const radio = (name) => page.getByRole("radio", { name: `„${name}" aktiv` });
    assert.equal(await del("Bildschirm erklären").isDisabled(), true);
    await page.getByRole("button", { name: "Vorlage" }).click();
    await page.locator("#template-name-1").waitFor();
    assert.equal(await page.locator("#template-name-1").inputValue(), "Neue Vorlage");
    assert.equal(await radio("Bildschirm erklären").isChecked(), true);
    assert.equal(await del("Bildschirm erklären").isEnabled(), true);
    await page.locator("#template-name-1").fill("Zweite");
    await page.locator("#template-instruction-1").fill("Fasse zusammen.");
    await radio("Zweite").check();
    await page.getByRole("button", { name: "Vorlage" }).click();
    await page.locator("#template-name-2").fill("Dritte");
    await page.locator("#template-instruction-2").fill("Übersetze.");
    await shot(page, shots, "templates");
    await del("Zweite").click();
    assert.equal(await radio("Bildschirm erklären").isChecked(), true, "the first remaining one is active");
    assert.deepEqual(
      [await page.locator("#template-name-0").inputValue(), await page.locator("#template-name-1").inputValue()],
      ["Bildschirm erklären", "Dritte"],
    );
    await radio("Dritte").check();
    await probed(page);
    await saveButton(page).click();
    await page.waitForFunction(() => window.core.callsOf("shortcuts_apply").length === 1);
    const saved = await page.evaluate(() => window.core.savedData("settings.json").settings);
    assert.deepEqual(saved.templates.map((t) => t.name), ["Bildschirm erklären", "Dritte"]);
    assert.equal(saved.activeTemplateId, saved.templates[1].id);
    assert.match(saved.activeTemplateId, /^t-[0-9a-f-]{36}$/);
  },

  async "a new empty template is listed as an issue and nothing is written"({ page, origin }) {
    await openMain(page, origin);
    await openSettings(page);
    await openTab(page, "Vorlagen");
    await page.getByRole("button", { name: "Vorlage" }).click();
    await probed(page);
    await saveButton(page).click();
    await page.getByText("Vorlagen: Die Instruktion der Vorlage darf nicht leer sein.").waitFor();
    assert.equal(await page.evaluate(() => window.core.callsOf("shortcuts_apply").length), 0);
    await page.locator("#template-instruction-1").fill("x");
    await page.getByText("Vorlagen: Die Instruktion der Vorlage darf nicht leer sein.").waitFor({ state: "detached" });
  },

  async "the key: stored into the keychain, shadowed by the environment, removed"({ page, origin, shots }) {
    await openMain(page, origin);
    await openSettings(page);
    // A changed draft, so that an Enter that reached the form would save it.
    await page.locator("#model").fill("gpt-5");
    await probed(page);
    assert.equal(await saveButton(page).isEnabled(), true);
    const badge = () => dialog(page).locator("section[aria-label=API-Schlüssel] [data-slot=badge]").textContent();
    await page.getByText("Quelle: Keychain").waitFor();
    const key = page.locator("#api-key");
    assert.equal(await key.getAttribute("type"), "password");
    assert.equal(await page.getByRole("button", { name: "Schlüssel speichern" }).isDisabled(), true);
    await key.fill("   ");
    await key.press("Enter");
    assert.equal(await page.evaluate(() => window.core.callsOf("ai_set_key").length), 0, "spaces only store nothing");
    await key.fill("sk-test-1");
    await key.press("Enter");
    await page.getByRole("status").getByText("Im Schlüsselbund gespeichert.").waitFor();
    assert.deepEqual(await page.evaluate(() => window.core.callsOf("ai_set_key")), [{ secret: "sk-test-1" }]);
    assert.equal(await key.inputValue(), "");
    assert.equal(await page.evaluate(() => window.core.callsOf("shortcuts_apply").length), 0, "Enter did not save the form");
    assert.equal(await page.evaluate(() => window.core.savedData("settings.json").settings.ai.model), "gpt-5-mini");

    await page.evaluate(() => window.core.reply("ai_set_key", "environment").reply("ai_key_source", "environment"));
    await key.fill("sk-test-2");
    await page.getByRole("button", { name: "Schlüssel speichern" }).click();
    await page
      .getByRole("alert")
      .getByText(
        "Im Schlüsselbund gespeichert, aber die Umgebungsvariable OPENAI_API_KEY hat Vorrang. Ohne sie wird der gespeicherte Schlüssel benutzt.",
      )
      .waitFor();
    await page.getByText("Quelle: Umgebung").waitFor();

    await page.evaluate(() =>
      window.core.reject("ai_set_key", {
        kind: "invalidInput",
        message: "Der API-Schlüssel enthält Leer- oder Steuerzeichen. Bitte nur den Schlüssel einfügen.",
      }),
    );
    await key.fill("sk test");
    await page.getByRole("button", { name: "Schlüssel speichern" }).click();
    await page.getByText("Der API-Schlüssel enthält Leer- oder Steuerzeichen. Bitte nur den Schlüssel einfügen.").waitFor();
    assert.equal(await key.inputValue(), "sk test", "a refused key stays in the field");

    await page.evaluate(() =>
      window.core.reject("ai_key_source", {
        kind: "missingKey",
        message: "Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben.",
      }),
    );
    await page.getByRole("button", { name: "Entfernen" }).click();
    const confirm = page.getByRole("dialog", { name: "Schlüssel entfernen" });
    await confirm.waitFor();
    await shot(page, shots, "remove-key");
    await confirm.getByRole("button", { name: "Entfernen" }).click();
    await page.getByText("Aus dem Schlüsselbund entfernt.").waitFor();
    await page.getByText("Kein Schlüssel", { exact: true }).waitFor();
    await page.getByText("Kein OpenAI-API-Schlüssel hinterlegt. Bitte in den Einstellungen eingeben.").waitFor();
    assert.equal(await badge(), "Kein Schlüssel");
    assert.equal(await page.evaluate(() => window.core.callsOf("ai_delete_key").length), 1);
  },

  async "the connection test streams, is cancelled, and is cancelled by a tab switch"({ page, origin, shots }) {
    await openMain(page, origin);
    await openSettings(page);
    await page.locator("#model").fill("  gpt-5-nano ");
    await page.getByRole("button", { name: "Verbindung testen" }).click();
    const [ask] = await page.evaluate(() => window.core.callsOf("ai_ask"));
    assert.equal(ask.request.model, "gpt-5-nano");
    assert.equal(ask.request.reasoningEffort, "low");
    assert.equal(ask.request.instructions.startsWith("Beschreibe kurz"), true);
    assert.equal(ask.request.imageBase64.startsWith("iVBORw0KGgo"), true, "a PNG");
    assert.equal("text" in ask.request, false);
    await page.evaluate(() => {
      window.aiSend({ type: "started", requestId: 7, keySource: "keychain", model: "gpt-5-nano" });
      window.aiSend({ type: "delta", text: "Das sind **42" });
    });
    await page.getByRole("region", { name: "Antwort" }).getByText("42").waitFor();
    await shot(page, shots, "ai-streaming");
    await page.getByRole("button", { name: "Abbrechen" }).click();
    await page.getByText("Test abgebrochen.").waitFor();
    assert.deepEqual(await page.evaluate(() => window.core.callsOf("ai_cancel")), [{ requestId: 7 }]);
    assert.equal(await page.getByRole("region", { name: "Antwort" }).count(), 0);

    await page.getByRole("button", { name: "Verbindung testen" }).click();
    await page.evaluate(() => window.aiSend({ type: "started", requestId: 8, keySource: "keychain", model: "gpt-5-nano" }));
    await page.getByRole("button", { name: "Abbrechen" }).waitFor();
    await openTab(page, "Vorlagen");
    await page.waitForFunction(() => window.core.callsOf("ai_cancel").length === 2);
    assert.deepEqual((await page.evaluate(() => window.core.callsOf("ai_cancel")))[1], { requestId: 8 });
    await openTab(page, "KI");
    await page.getByRole("button", { name: "Verbindung testen" }).waitFor();
    assert.equal(await page.locator("#model").inputValue(), "  gpt-5-nano ", "the draft outlives the tab");
  },

  async "no button inside the form submits it"({ page, origin }) {
    await openMain(page, origin);
    await openSettings(page);
    await page.locator("#model").fill("gpt-5");
    await probed(page);
    const inForm = await page.$$eval("form button", (buttons) =>
      buttons.filter((b) => b.type === "submit").map((b) => b.textContent),
    );
    assert.deepEqual(inForm, ["Speichern"]);
    await page.getByRole("button", { name: "Entfernen" }).click();
    await page.getByRole("dialog", { name: "Schlüssel entfernen" }).getByRole("button", { name: "Abbrechen" }).click();
    await openTab(page, "Vorlagen");
    await page.getByRole("button", { name: "Vorlage" }).click();
    await page.getByRole("button", { name: '„Neue Vorlage" löschen' }).click();
    await openTab(page, "Allgemein");
    await dialog(page).getByRole("button", { name: "Nach Updates suchen" }).click();
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.core.callsOf("shortcuts_apply").length), 0);
    assert.equal(await page.evaluate(() => window.core.savedData("settings.json").settings.ai.model), "gpt-5-mini");
  },

  async "a Wayland session: one line of what works there, none under X11"({ page, origin, shots }) {
    const line =
      "Wayland: Varnex läuft über XWayland. Kürzel wirken nur, solange ein Varnex-Fenster den Fokus hat (außer der Compositor erlaubt X11-Grabs); Aufnahmen zeigen nur X11-Fenster.";
    await openMain(page, origin, () => window.core.reply("display_session", "wayland"));
    await page.getByText(line).waitFor();
    await noHorizontalOverflow(page);
    await shot(page, shots, "wayland");
    await openMain(page, origin, () => window.core.reply("display_session", "x11"));
    await page.getByText("Kürzel", { exact: true }).waitFor();
    assert.equal(await page.getByText(line).count(), 0);
  },

  async "a build without an update server: no update line, and the general tab says why"({ page, origin, shots }) {
    await openMain(page, origin, () => {
      window.core.updatesEnabled = false;
    });
    await page.getByText("Kürzel", { exact: true }).waitFor();
    await page.waitForTimeout(200);
    assert.equal(await page.locator("footer").count(), 0);
    assert.equal((await journal(page)).filter((e) => e.kind === "checkForUpdate").length, 0);
    await shot(page, shots, "updates-off");
    await openSettings(page);
    await openTab(page, "Allgemein");
    await dialog(page).getByText("Updates sind in diesem Build ausgeschaltet: Es ist kein Update-Server eingerichtet.").waitFor();
    assert.equal(await dialog(page).getByRole("button", { name: "Nach Updates suchen" }).count(), 0);
    await noHorizontalOverflow(page);
    await shot(page, shots, "tab-general-updates-off");
  },

  async "the general tab: opacity in steps of 5, the version line, and the tabs at 520 px"({ page, origin, shots }) {
    await openMain(page, origin, () => window.offerUpdate("0.2.0"));
    await page.getByText("Update auf v0.2.0 verfügbar").waitFor();
    await openSettings(page);
    await noHorizontalOverflow(page);
    await shot(page, shots, "tab-ai");
    await openTab(page, "Vorlagen");
    await noHorizontalOverflow(page);
    await shot(page, shots, "tab-templates");
    await openTab(page, "Kürzel");
    await probed(page);
    await noHorizontalOverflow(page);
    await shot(page, shots, "tab-shortcuts");
    await openTab(page, "Allgemein");
    await page.getByText("Version 0.1.4").waitFor();
    const slider = page.getByRole("slider", { name: "Deckkraft des Overlays" });
    assert.equal(await slider.getAttribute("aria-valuetext"), "75 %");
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    await page.getByText("80 %", { exact: true }).waitFor();
    await page.keyboard.press("End");
    await page.getByText("100 %", { exact: true }).waitFor();
    await page.keyboard.press("Home");
    await page.getByText("65 %", { exact: true }).waitFor();
    await noHorizontalOverflow(page);
    await shot(page, shots, "tab-general");
    await saveButton(page).click();
    await page.waitForFunction(() => window.core.callsOf("shortcuts_apply").length === 1);
    assert.equal(await page.evaluate(() => window.core.savedData("settings.json").settings.overlay.opacity), 65);
    // The tab's button checks again; the outcome shows in the footer behind the dialog.
    await page.evaluate(() => window.offerUpdate(null));
    await dialog(page).getByRole("button", { name: "Nach Updates suchen" }).click();
    await page.keyboard.press("Escape");
    await page.locator("footer").getByText("Aktuell").waitFor();
    await shot(page, shots, "footer");
  },
};
