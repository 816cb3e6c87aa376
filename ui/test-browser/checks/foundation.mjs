// The browser checks, one function each, run by run.mjs against the built test pages.
import assert from "node:assert/strict";
import { join } from "node:path";
import { openPage, watchRequests } from "../helpers.mjs";

const hostile = [
  "# Antwort",
  "<script>window.__pwned = 'script'</script>",
  "",
  'Text mit <img src="x.png" onerror="window.__pwned = \'onerror\'"> Bild.',
  "",
  "[klick mich](javascript:window.__pwned='link')",
  "",
  "[auch](JAVASCRIPT:alert(1)) und [data](data:text/html,<b>x</b>)",
  "",
  "![fernes Bild](https://remote.invalid/bild.png)",
  "",
  '<iframe src="https://remote.invalid/frame"></iframe>',
  "",
  '<a href="https://remote.invalid/roh">roher Link</a>',
  "",
  "<style>body { background: url(https://remote.invalid/bg.png) }</style>",
].join("\n");

const renderAnswer = (page, text) => page.evaluate((t) => window.renderAnswer(t), text);

export const checks = {
  async "hostile Markdown renders no a, img or script and loads nothing"(context) {
    const { page, origin, outside } = context;
    await openPage(page, origin, "markdown");
    const requests = watchRequests(context);
    await renderAnswer(page, hostile);
    await page.waitForTimeout(300);

    const view = page.locator("#answer [data-slot=markdown-answer]");
    assert.equal(await view.locator("a, img, script, iframe, style").count(), 0);
    const text = await view.textContent();
    for (const typed of [
      "<script>window.__pwned = 'script'</script>",
      '<img src="x.png" onerror="window.__pwned = \'onerror\'">',
      '<iframe src="https://remote.invalid/frame"></iframe>',
      '<a href="https://remote.invalid/roh">',
      "[Bild: fernes Bild]",
    ]) {
      assert.ok(text.includes(typed), `shown as text: ${typed}`);
    }
    const link = view.getByText("klick mich");
    assert.equal(await link.getAttribute("title"), "");
    assert.equal(await link.textContent(), "klick mich");
    await link.click();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => location.href), `${origin}/test-browser/pages/markdown.html`);
    // The text may need a font file of the page's own; nothing else may be fetched.
    const own = new RegExp(`^${origin}/assets/inter-[a-z-]+-wght-normal-[\\w-]+\\.woff2$`);
    assert.deepEqual(requests.filter((url) => !own.test(url)), [], "no request after rendering but fonts");
    assert.deepEqual(outside, [], "nothing from outside the test server");
  },

  async "GFM tables align their columns and border every cell"({ page, origin }) {
    await openPage(page, origin, "markdown");
    await renderAnswer(page, "| Links | Mitte | Rechts | Ohne |\n|:--|:-:|--:|---|\n| a | b | c | d |");
    const cells = await page.$$eval("#answer th, #answer td", (all) =>
      all.map((cell) => {
        const style = getComputedStyle(cell);
        return [cell.tagName, style.textAlign, style.borderTopWidth, style.borderLeftWidth, style.paddingLeft];
      }),
    );
    // The fourth column has no alignment and keeps the browser's own.
    const aligns = ["left", "center", "right"];
    assert.deepEqual(
      cells.filter((_, i) => i % 4 !== 3),
      ["TH", "TD"].flatMap((tag) => aligns.map((align) => [tag, align, "1px", "1px", "5.25px"])),
    );
    assert.deepEqual(cells.filter((_, i) => i % 4 === 3).map((c) => c.slice(2)), [["1px", "1px", "5.25px"], ["1px", "1px", "5.25px"]]);
    const table = await page.$eval("#answer table", (t) => [getComputedStyle(t).borderCollapse, t.offsetWidth]);
    const view = await page.$eval("#answer [data-slot=markdown-answer]", (v) => v.clientWidth);
    assert.deepEqual(table, ["collapse", view]);
  },

  async "a long code line scrolls inside its box"({ page, origin }) {
    await openPage(page, origin, "markdown");
    await renderAnswer(page, "```\n" + "x".repeat(400) + "\n```\n\nDanach.");
    const [scroll, client, viewScroll, viewClient] = await page.$eval("#answer [data-slot=markdown-answer]", (v) => {
      const pre = v.querySelector("pre");
      return [pre.scrollWidth, pre.clientWidth, v.scrollWidth, v.clientWidth];
    });
    assert.ok(scroll > client, "the code block overflows and scrolls");
    assert.equal(viewScroll, viewClient, "the view keeps its width");
  },

  async "an answer nested too deeply shows as its text, the rest as Markdown, and the page stays up"({ page, origin }) {
    await openPage(page, origin, "markdown");
    // Deeper than this engine's stack lets the parser, and than it lets the renderer.
    const cases = ["> ".repeat(20000) + "tief", "> ".repeat(8000) + "tief"];
    for (const deep of cases) {
      await renderAnswer(page, `Vorher *gut*.\n\n${deep}\n\nDanach **fett**.\n`);
      const view = page.locator("#answer [data-slot=markdown-answer]");
      assert.equal(await view.locator("em").textContent(), "gut");
      assert.equal(await view.locator("strong").textContent(), "fett");
      assert.ok((await view.textContent()).includes("tief"));
      const unparsed = await view.locator("[data-answer-unparsed]").allTextContents();
      for (const text of unparsed) assert.equal(text, deep);
      assert.equal(await view.locator("[data-answer-unparsed]").evaluateAll((us) => us.every((u) => getComputedStyle(u).whiteSpace === "pre-wrap")), true);
    }
  },

  async "a keycap is 18 px high in Inter"({ page, origin }) {
    await openPage(page, origin, "keycap");
    const caps = await page.$$eval("kbd[data-slot=kbd]", (all) =>
      all.map((k) => {
        const style = getComputedStyle(k);
        return { text: k.textContent, height: k.getBoundingClientRect().height, family: style.fontFamily, size: style.fontSize, weight: style.fontWeight };
      }),
    );
    assert.deepEqual(
      caps.map((c) => c.text),
      ["Strg", "Umschalt", "Leertaste"],
    );
    for (const cap of caps) {
      assert.equal(cap.height, 18);
      assert.match(cap.family, /^"Inter Variable"/);
      assert.equal(cap.size, "11px");
      assert.equal(cap.weight, "500");
    }
    const inter = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.family.includes("Inter Variable") && f.status === "loaded").length,
    );
    assert.ok(inter >= 1, "an Inter face is loaded and used");
  },

  async "theme: tokens, root size, overlay surface and the own classes"({ page, origin }) {
    await openPage(page, origin, "gallery");
    const facts = await page.evaluate(() => {
      const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop).trim();
      const body = document.body;
      return {
        rootSize: css(document.documentElement, "font-size"),
        background: css(body, "background-color"),
        color: css(body, "color"),
        features: css(body, "font-feature-settings"),
        hud: css(document.getElementById("hud"), "background-color"),
        hudDefault: css(document.getElementById("hud-default"), "background-color"),
        hudMuted: css(document.querySelector("#hud .text-muted-foreground"), "color"),
        haloCode: css(document.querySelector("#hud code"), "text-shadow"),
        halo: css(document.getElementById("hud"), "text-shadow"),
        keycap: css(document.querySelector("kbd"), "background-image"),
      };
    });
    assert.equal(facts.rootSize, "14px");
    assert.equal(facts.background, "rgb(7, 8, 10)");
    assert.equal(facts.color, "rgb(244, 244, 246)");
    assert.match(facts.features, /"calt".*"kern".*"liga".*"ss03"/);
    assert.match(facts.hud, /^color\(srgb 0\.0274\d* 0\.0313\d* 0\.0392\d* \/ 0\.65\)$|^rgba\(7, 8, 10, 0\.65\)$/);
    assert.match(facts.hudDefault, /\/ 0\.98\)$|, 0\.98\)$/);
    assert.equal(facts.hudMuted, "rgb(184, 184, 185)");
    assert.equal(facts.haloCode, "none");
    assert.notEqual(facts.halo, "none");
    assert.match(facts.keycap, /linear-gradient\(rgb\(28, 29, 31\), rgb\(18, 19, 20\)\)/);
  },

  async "primitives: sizes, slider thumbs, a long word in an alert"({ page, origin }) {
    await openPage(page, origin, "gallery");
    const facts = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const send = document.querySelector('[aria-label="Senden"]');
      const alert = document.querySelector('[role="alert"]');
      const sliders = [...document.querySelectorAll("[data-slot=slider]")];
      return {
        defaultButton: box(document.querySelector("[data-slot=button][data-size=default]")).height,
        send: [box(send).width, box(send).height],
        badge: box(document.querySelector("[data-slot=badge]")).height,
        thumbs: sliders.map((s) => [...s.querySelectorAll("[data-slot=slider-thumb]")].map((t) => t.getAttribute("aria-valuenow"))),
        alertOverflow: alert.scrollWidth - alert.clientWidth,
        alertWidth: box(alert).width,
        tabs: [...document.querySelectorAll("[data-slot=tabs-trigger]")].map((t) => Math.round(box(t).width)),
      };
    });
    assert.equal(facts.defaultButton, 31.5);
    assert.deepEqual(facts.send, [24.5, 24.5]);
    assert.equal(facts.badge, 17.5);
    assert.deepEqual(facts.thumbs, [["75"], ["0", "100"]]);
    assert.equal(facts.alertOverflow, 0);
    assert.equal(facts.alertWidth, 336);
    assert.equal(new Set(facts.tabs).size, 1, "the tab triggers share the row equally");
  },

  async "a dialog's footer stacks below 640 px and stands in a row from 640 px"({ page, origin, shots }) {
    const footer = async (width) => {
      await page.setViewportSize({ width, height: 600 });
      await openPage(page, origin, "gallery", "?dialog");
      await page.waitForSelector("[data-slot=dialog-content][data-state=open]");
      // Measured as it stands once opened, not while it zooms in. An animation cancelled meanwhile
      // rejects its promise, and ends the wait as well.
      await page.evaluate(() =>
        Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined))),
      );
      return page.$eval("[data-slot=dialog-footer]", (f) => {
        const [first, second] = f.querySelectorAll("button");
        return {
          direction: getComputedStyle(f).flexDirection,
          confirmAbove: second.getBoundingClientRect().top < first.getBoundingClientRect().top,
          panel: f.closest("[data-slot=dialog-content]").getBoundingClientRect().width,
        };
      });
    };
    const narrow = await footer(520);
    assert.deepEqual(narrow, { direction: "column-reverse", confirmAbove: true, panel: 520 - 28 });
    const at639 = await footer(639);
    assert.equal(at639.direction, "column-reverse");
    const wide = await footer(640);
    assert.deepEqual(wide, { direction: "row", confirmAbove: false, panel: 392 });
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(shots, "dialog.png") });
    const close = page.getByRole("button", { name: "Schließen" }).last();
    assert.equal(await close.getAttribute("data-slot"), "dialog-close");
    await close.click();
    await page.waitForSelector("[data-slot=dialog-content]", { state: "detached" });
  },

  async "screenshots of every primitive on the dark theme"({ page, origin, shots }) {
    await page.setViewportSize({ width: 800, height: 600 });
    await openPage(page, origin, "gallery");
    await page.getByLabel("API-Schlüssel").focus();
    await page.screenshot({ path: join(shots, "primitives.png"), fullPage: true });
    await openPage(page, origin, "gallery", "?select");
    await page.waitForSelector("[data-slot=select-content]");
    const items = await page.$$eval("[data-slot=select-item]", (all) => all.map((i) => i.textContent));
    assert.deepEqual(items, ["minimal", "low", "medium", "high"]);
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(shots, "select.png") });
  },
};

checks["the settings client runs against the bridge double in the browser"] = async ({ page, origin }) => {
  await openPage(page, origin, "settings");
  await page.waitForFunction(() => document.getElementById("status").textContent !== "loading");
  assert.equal(await page.textContent("#status"), "ready");
  const saved = await page.evaluate(() => window.core.savedData("settings.json"));
  assert.equal(saved.settings.ai.model, "gpt-5-mini");

  await openPage(page, origin, "settings", "?damaged");
  await page.waitForSelector("[role=alert]");
  assert.equal(await page.textContent("#status"), "unreadable");
  assert.match(await page.textContent("[role=alert]"), /^\/home\/test\/\.config\/varnex\/settings\.json existiert, enthält aber keine lesbaren Einstellungen/);
  assert.deepEqual(await page.evaluate(() => window.core.files.get("settings.json")), { kind: "unreadable", text: "{kaputt" });
};
