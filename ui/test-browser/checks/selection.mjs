// The selection page on the bridge double: a 1920 × 1080 screenshot in a 1280 × 720 window at
// device scale 1.5, as on a scaled monitor, where the engine can draw at that scale.
import assert from "node:assert/strict";
import { join } from "node:path";
import { emulateScreen, openPage, screenshot, settledText } from "../helpers.mjs";

/** Opens the page on the scaled screen; answers the scale it got. */
async function openScaled(context) {
  const scale = await emulateScreen(context, { width: 1280, height: 720, scale: 1.5 });
  await openPage(context.page, context.origin, "selection-page");
  return scale;
}

async function startSelection(page, captureId) {
  await page.evaluate((id) => window.core.emit("selection://start", { captureId: id }), captureId);
  await page.waitForFunction((id) => window.core.callsOf("selection_show").some((a) => a.captureId === id), captureId);
  await page.getByRole("img", { name: "Eingefrorener Bildschirm" }).waitFor();
}

const shot = (context, name) => screenshot(context, join(context.shots, `selection-${name}.png`));

const finishes = (page) => page.evaluate(() => window.core.callsOf("selection_finish"));

export const checks = {
  async "a drag at device scale 1.5 finishes with the exact rectangle"(context) {
    const { page } = context;
    const scale = await openScaled(context);
    assert.equal(await page.evaluate(() => document.getElementById("root").childElementCount), 0, "idle: nothing");
    await startSelection(page, 4);
    const facts = await page.evaluate(() => {
      const img = document.querySelector("img");
      return [devicePixelRatio, img.naturalWidth, img.naturalHeight, img.clientWidth, img.clientHeight, img.src.startsWith("blob:")];
    });
    assert.deepEqual(facts, [scale, 1920, 1080, 1280, 720, true]);
    await page.getByRole("note", { name: "Bereich ziehen · Esc oder Rechtsklick bricht ab" }).waitFor();
    await shot(context, "hint");

    await page.mouse.move(101, 51);
    await page.mouse.down();
    await page.mouse.move(250, 150, { steps: 4 });
    await page.mouse.move(333, 207, { steps: 2 });
    const rect = page.getByTestId("selection-rect");
    assert.equal(await settledText(rect, "348 × 234"), "348 × 234");
    assert.equal(await page.getByRole("note").count(), 0, "no hint while dragging");
    await shot(context, "drag");
    await page.mouse.up();

    await page.waitForFunction(() => window.core.callsOf("selection_finish").length === 1);
    assert.deepEqual(await finishes(page), [
      { captureId: 4, result: { kind: "selected", rect: { x: 151, y: 76, width: 349, height: 235 } } },
    ]);

    const url = await page.evaluate(() => document.querySelector("img").src);
    await page.evaluate(() => window.core.emit("selection://end", { captureId: 4, result: { kind: "cancelled" } }));
    await page.waitForFunction(() => document.getElementById("root").childElementCount === 0);
    const revoked = await page.evaluate((u) => fetch(u).then(() => false, () => true), url);
    assert.equal(revoked, true, "the screenshot's URL is revoked with its selection");
  },

  async "a right click cancels, also during a drag, and opens no context menu"(context) {
    const { page } = context;
    await openScaled(context);
    await startSelection(page, 7);
    await page.evaluate(() => {
      window.menus = [];
      window.addEventListener("contextmenu", (event) => window.menus.push(event.defaultPrevented));
    });
    await page.mouse.click(400, 300, { button: "right" });
    await page.waitForFunction(() => window.core.callsOf("selection_finish").length === 1);
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(300, 300, { steps: 3 });
    await page.mouse.click(300, 300, { button: "right" });
    await page.waitForFunction(() => window.core.callsOf("selection_finish").length === 2);
    assert.deepEqual(await finishes(page), [
      { captureId: 7, result: { kind: "cancelled" } },
      { captureId: 7, result: { kind: "cancelled" } },
    ]);
    assert.deepEqual(await page.evaluate(() => window.menus), [true, true], "the browser menu is suppressed");
  },

  async "a short drag sends nothing, Escape cancels, a failed finish shows the error line"(context) {
    const { page } = context;
    await openScaled(context);
    await startSelection(page, 9);
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(104, 200, { steps: 2 });
    await page.mouse.up();
    assert.equal((await finishes(page)).length, 0);
    await page.getByRole("note").waitFor();

    await page.evaluate(() => window.core.reject("selection_finish", "Auswahl 9 läuft nicht (mehr)"));
    await page.keyboard.press("Escape");
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(
      await alert.textContent(),
      "Auswahl ließ sich nicht beenden: Auswahl 9 läuft nicht (mehr) — Kürzel erneut drücken.",
    );
    assert.deepEqual((await finishes(page)).at(-1), { captureId: 9, result: { kind: "cancelled" } });
    await shot(context, "error");
  },

  async "a start that is overtaken is discarded; a failed image finishes as failed"(context) {
    const { page } = context;
    await openScaled(context);
    await page.evaluate(() => {
      const image = window.core.hold("selection_image");
      window.release = () => image.resolve(new ArrayBuffer(0));
    });
    await page.evaluate(() => window.core.emit("selection://start", { captureId: 1 }));
    await page.evaluate(() => window.core.emit("selection://end", { captureId: 1, result: { kind: "cancelled" } }));
    await page.evaluate(() => window.release());
    // Empty bytes do not decode: finished as failed, even though the selection has ended.
    await page.waitForFunction(() => window.core.callsOf("selection_finish").length === 1);
    const [first] = await finishes(page);
    assert.equal(first.captureId, 1);
    assert.match(first.result.message, /^Error: Bild 1 nicht dekodierbar: /);
    assert.equal(await page.evaluate(() => window.core.callsOf("selection_show").length), 0);
  },
};
