// The overlay page on the bridge double, at the panel's size on a 1920 × 1040 work area.
import assert from "node:assert/strict";
import { join } from "node:path";
import { allowClipboard, clipboardText, openPage } from "../helpers.mjs";

async function openOverlay(page, origin) {
  await page.setViewportSize({ width: 428, height: 624 });
  await openPage(page, origin, "overlay-page");
}

const callCount = (page, command) => page.evaluate((c) => window.core.callsOf(c).length, command);
const waitForCalls = (page, command, count) =>
  page.waitForFunction(([c, n]) => window.core.callsOf(c).length >= n, [command, count]);
const send = (page, message) => page.evaluate((m) => window.core.channel.send(m), message);

async function answer(page, text, pieces = [text]) {
  await send(page, { type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
  for (const piece of pieces) await send(page, { type: "delta", text: piece });
  await send(page, { type: "done", text });
}

async function fullScreenCapture(page, captureId) {
  await page.evaluate((id) => {
    window.core.emit("capture://started", { captureId: id, mode: "fullscreen" });
    window.core.emit("capture://captured", { captureId: id });
  }, captureId);
}

const reply = "## Ergebnis\n\nAuf dem Bildschirm ist ein **Editor** mit drei Dateien offen:\n\n- `main.cpp`\n- `overlay.ts`\n- `README.md`";

export const checks = {
  async "a full-screen capture streams into the panel and shows the copy button"({ page, origin, shots }) {
    await openOverlay(page, origin);
    const panel = page.getByRole("region", { name: "Varnex" });
    await panel.waitFor();
    assert.equal(await page.locator("[data-scroll]").count(), 0, "idle: header and footer only");
    assert.equal(await page.getByTestId("mode-hint").textContent(), "Lesemodus StrgUmschaltEnter bedienen");
    assert.equal(await panel.getAttribute("data-frame"), "broadcast", "not verifiable here: shown as broadcast");
    assert.equal(await page.getByRole("button", { name: "Aufnahmeschutz: wird übertragen" }).getAttribute("title"),
      "Aufnahmeschutz ist auf dieser Plattform nicht prüfbar.");
    assert.equal(await panel.evaluate((e) => e.style.getPropertyValue("--hud-alpha")), "75%");

    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    await page.getByText("Sende an die KI …").waitFor();
    await send(page, { type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
    await send(page, { type: "delta", text: reply.slice(0, 40) });
    await page.getByText("KI antwortet …").waitFor();
    assert.equal(await page.getByRole("button", { name: "Antwort kopieren" }).count(), 0, "no copy while streaming");
    await send(page, { type: "delta", text: reply.slice(40) });
    await send(page, { type: "done", text: reply });

    const answerView = page.getByRole("region", { name: "Antwort" });
    await answerView.getByRole("heading", { name: "Ergebnis" }).waitFor();
    assert.equal(await answerView.locator("li").count(), 3);
    await page.getByRole("button", { name: "Antwort kopieren" }).waitFor();
    assert.equal(await page.getByText("KI antwortet …").count(), 0);
    const journal = await page.evaluate(() =>
      window.core.journal.filter((e) => e.kind === "window" && e.op !== "setShape").map((e) => e.op),
    );
    assert.deepEqual(journal, ["setIgnoreCursorEvents", "setFocusable", "show"]);
    const [bounds] = await page.evaluate(() => window.core.callsOf("overlay_set_bounds"));
    assert.deepEqual(bounds, { x: 1920 + 1480, y: 12, width: 428, height: 624 });
    await page.screenshot({ path: join(shots, "overlay-answer.png") });
  },

  async "the window's outline is the panel with its ring, and follows it as the answer grows"({ page, origin }) {
    await openOverlay(page, origin);
    const panel = page.getByRole("region", { name: "Varnex" });
    await panel.waitFor();
    // The page's last outline against the panel's box as laid out, grown by the 4 px red ring.
    const outline = async () => {
      await page.waitForTimeout(200);
      return page.evaluate(() => {
        const sent = window.core.journal.filter((e) => e.kind === "window" && e.op === "setShape").at(-1)?.value;
        const section = document.querySelector("section[aria-label=Varnex]");
        const box = section.getBoundingClientRect();
        const radius = parseFloat(getComputedStyle(section).borderTopLeftRadius);
        return { sent, box: { x: box.x, y: box.y, width: box.width, height: box.height, radius } };
      });
    };
    const grown = ({ x, y, width, height, radius }) => ({ x: x - 4, y: y - 4, width: width + 8, height: height + 8, radius: radius + 4 });
    const idle = await outline();
    assert.deepEqual(idle.sent, grown(idle.box));
    assert.ok(idle.box.radius > 8, `the panel's corners are rounded (${idle.box.radius} px)`);
    assert.equal(idle.box.width, 428 - 7, "the panel fills the window's width inside its 3.5 px padding");

    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    await answer(page, Array.from({ length: 40 }, (_, i) => `- Punkt ${i + 1}`).join("\n"));
    await page.getByRole("button", { name: "Antwort kopieren" }).waitFor();
    const long = await outline();
    assert.deepEqual(long.sent, grown(long.box));
    assert.equal(long.box.height, 624 - 7, "a long answer fills the window's height");
    assert.ok(long.sent.height > idle.sent.height + 300, `grown from ${idle.sent.height} to ${long.sent.height}`);
  },

  async "nine follow-ups, then the limit sentence in place of the field"({ page, origin, shots }) {
    await openOverlay(page, origin);
    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    await answer(page, "Erste Antwort.");
    const field = page.getByRole("textbox", { name: "Rückfrage" });
    for (let n = 1; n <= 9; n++) {
      await field.fill(`Frage ${n}`);
      await field.press("Enter");
      await waitForCalls(page, "capture_follow_up", n);
      assert.equal(await field.inputValue(), "", "the field empties once the question went out");
      await answer(page, `Antwort ${n}.`);
    }
    await page.getByText("Höchstens 10 Fragen je Aufnahme. Für weitere neu aufnehmen.").waitFor();
    assert.equal(await page.getByRole("form", { name: "Rückfrage stellen" }).count(), 0);
    assert.equal(await callCount(page, "capture_follow_up"), 9);
    const last = await page.evaluate(() => window.core.callsOf("capture_follow_up").at(-1).request);
    assert.equal(last.history.length, 9);
    assert.deepEqual(last.history[0], { question: null, answer: "Erste Antwort." });
    assert.equal(await page.getByRole("note", { name: "Rückfrage" }).count(), 9);
    assert.equal(await page.getByRole("region", { name: "Frühere Antwort" }).count(), 9);
    await page.screenshot({ path: join(shots, "overlay-limit.png") });
  },

  async "Shift+Enter breaks the line, a follow-up during streaming is refused"({ page, origin }) {
    await openOverlay(page, origin);
    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    await answer(page, "Erste.");
    const field = page.getByRole("textbox", { name: "Rückfrage" });
    await field.fill("Zeile 1");
    await field.press("Shift+Enter");
    await field.pressSequentially("Zeile 2");
    assert.equal(await field.inputValue(), "Zeile 1\nZeile 2");
    await field.press("Enter");
    await waitForCalls(page, "capture_follow_up", 1);
    await send(page, { type: "started", requestId: 2, keySource: "environment", model: "gpt-5-mini" });
    await field.fill("Zu früh");
    await field.press("Enter");
    await page.getByText("Gerade nicht möglich: Antwort oder Aufnahme läuft noch.").waitFor();
    assert.equal(await field.inputValue(), "Zu früh");
    await field.pressSequentially("!");
    assert.equal(await page.getByText("Gerade nicht möglich").count(), 0, "typing removes the line");
    assert.equal(await page.getByRole("note", { name: "Rückfrage" }).textContent(), "Zeile 1\nZeile 2");
  },

  async "a long word and a long address wrap inside the panel"({ page, origin }) {
    await openOverlay(page, origin);
    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    const word = "Donaudampfschifffahrt".repeat(15).slice(0, 300);
    const address = `https://example.org/${"pfad/".repeat(40)}ende`;
    await answer(page, `Ein Wort: ${word}\n\nEine Adresse: ${address}\n\n| Spalte |\n|---|\n| ${word} |`);
    await page.getByRole("button", { name: "Antwort kopieren" }).waitFor();
    const overflow = await page.evaluate(() => {
      const scroller = document.querySelector("[data-scroll]");
      const view = document.querySelector('[aria-label="Antwort"] [data-slot="markdown-answer"]');
      const right = scroller.getBoundingClientRect().right;
      return {
        scroller: scroller.scrollWidth - scroller.clientWidth,
        view: view.scrollWidth - view.clientWidth,
        past: [...view.querySelectorAll("p, td, span")].map((e) => e.getBoundingClientRect().right - right).filter((d) => d > 0),
        lines: [...view.querySelectorAll("p")].map((p) => Math.round(p.getBoundingClientRect().height / parseFloat(getComputedStyle(p).lineHeight))),
      };
    });
    assert.deepEqual(overflow.past, [], "nothing reaches past the panel's edge");
    assert.equal(overflow.scroller, 0, "the panel does not scroll sideways");
    assert.equal(overflow.view, 0, "the answer does not scroll sideways");
    assert.ok(overflow.lines.every((n) => n >= 3), `the word and the address each run over several lines (${overflow.lines})`);
  },

  async "after a long answer a follow-up's block is scrolled to 12 px below the top"({ page, origin, shots }) {
    await openOverlay(page, origin);
    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    const long = Array.from({ length: 120 }, (_, i) => `Absatz ${i + 1} der ersten Antwort, lang genug für eine Zeile.`).join("\n\n");
    await answer(page, long);
    const field = page.getByRole("textbox", { name: "Rückfrage" });
    await field.fill("Und was heißt das?");
    await field.press("Enter");
    await waitForCalls(page, "capture_follow_up", 1);
    await answer(page, "Folgeantwort: das heißt **dies**.", ["Folge", "antwort: das heißt **dies**."]);
    await page.getByText("dies", { exact: true }).waitFor();
    await page.waitForTimeout(300);
    const placed = await page.evaluate(() => {
      const scroller = document.querySelector("[data-scroll]");
      const bubble = [...document.querySelectorAll('[role="note"][aria-label="Rückfrage"]')].at(-1);
      const block = bubble.parentElement;
      const top = scroller.getBoundingClientRect().top;
      return {
        offset: block.getBoundingClientRect().top - top,
        scrolled: scroller.scrollTop,
        answerBottom: document.querySelector('[aria-label="Antwort"]').getBoundingClientRect().bottom - scroller.getBoundingClientRect().bottom,
      };
    });
    await page.screenshot({ path: join(shots, "overlay-follow-up.png") });
    assert.ok(placed.scrolled > 1000, `the panel scrolled down past the first answer (${placed.scrolled} px)`);
    assert.ok(Math.abs(placed.offset - 12) <= 1, `the follow-up's block begins 12 px below the top (${placed.offset} px)`);
    assert.ok(placed.answerBottom <= 0, "its answer is in view");
  },

  async "the room under a follow-up's block shrinks as its answer grows and is gone once the answer fills the panel"({ page, origin }) {
    await openOverlay(page, origin);
    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    await answer(page, Array.from({ length: 120 }, (_, i) => `Absatz ${i + 1} der ersten Antwort.`).join("\n\n"));
    const scroller = page.locator("[data-scroll]");
    const padding = await scroller.evaluate((s) => getComputedStyle(s).paddingBottom);
    const field = page.getByRole("textbox", { name: "Rückfrage" });
    await field.fill("Und weiter?");
    await field.press("Enter");
    await waitForCalls(page, "capture_follow_up", 1);
    await send(page, { type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
    const placed = () =>
      scroller.evaluate((s) => {
        const block = [...document.querySelectorAll('[role="note"][aria-label="Rückfrage"]')].at(-1).parentElement;
        return {
          offset: block.getBoundingClientRect().top - s.getBoundingClientRect().top,
          spare: s.scrollHeight - s.scrollTop - s.clientHeight,
          padding: getComputedStyle(s).paddingBottom,
        };
      });
    let sent = 0;
    for (const [lines, full] of [[2, false], [6, false], [60, true]]) {
      const text = Array.from({ length: lines }, (_, i) => `Zeile ${i + 1} der Folgeantwort.\n\n`).join("");
      await send(page, { type: "delta", text: text.slice(sent) });
      sent = text.length;
      await page.getByText(`Zeile ${lines} der Folgeantwort.`).waitFor();
      await page.waitForTimeout(200);
      const now = await placed();
      assert.ok(Math.abs(now.offset - 12) <= 1, `with ${lines} lines the block stays 12 px below the top (${now.offset} px)`);
      if (full) assert.equal(now.padding, padding, `with ${lines} lines no room is left under the answer`);
      else assert.ok(Math.abs(now.spare) <= 1, `with ${lines} lines the room just fills the panel below the view (${now.spare} px spare)`);
    }
  },

  async "Ctrl+C with nothing selected copies the answer"(context) {
    const { page, origin } = context;
    await allowClipboard(context);
    await openOverlay(page, origin);
    await fullScreenCapture(page, 1);
    await waitForCalls(page, "capture_ask", 1);
    await answer(page, "Kopierbarer **Text**");
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+c");
    await page.getByRole("button", { name: "Antwort kopiert" }).waitFor();
    assert.equal(await clipboardText(context), "Kopierbarer **Text**");
  },
};
