// The program's three pages as built: their frame, and that each mounts its root on the theme.
import assert from "node:assert/strict";

const frames = [
  { file: "index.html", title: "Varnex", body: "", background: "rgb(7, 8, 10)" },
  { file: "overlay.html", title: "Varnex Overlay", body: "bg-transparent", background: "rgba(0, 0, 0, 0)" },
  // The selection page draws nothing until a selection starts.
  { file: "selection.html", title: "Varnex Auswahl", body: "overflow-hidden bg-black", background: "rgb(0, 0, 0)", idle: true },
];

export const checks = {};
for (const frame of frames) {
  checks[`${frame.file} has its frame and mounts its root`] = async ({ page, origin, outside }) => {
    await page.goto(`${origin}/app/${frame.file}`);
    if (frame.idle) {
      await page.waitForLoadState("load");
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => document.getElementById("root").childElementCount), 0);
    } else {
      await page.waitForFunction(() => document.getElementById("root")?.childElementCount > 0);
    }
    const facts = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      htmlClass: document.documentElement.className,
      title: document.title,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      bodyClass: document.body.className,
      bodyChildren: [...document.body.children].map((e) => `${e.tagName}#${e.id}`),
      scripts: [...document.scripts].map((s) => [s.type, s.crossOrigin, s.src !== "", s.textContent]),
      links: [...document.querySelectorAll("link")].map((l) => [l.rel, l.crossOrigin]),
      inlineStyles: document.querySelectorAll("head style").length,
      background: getComputedStyle(document.body).backgroundColor,
      family: getComputedStyle(document.body).fontFamily,
    }));
    assert.deepEqual(facts, {
      lang: "de",
      htmlClass: "dark",
      title: frame.title,
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      bodyClass: frame.body,
      bodyChildren: ["DIV#root"],
      scripts: [["module", "anonymous", true, ""]],
      links: [...facts.links.filter(([rel]) => rel === "modulepreload"), ["stylesheet", "anonymous"]].map(([rel]) => [rel, "anonymous"]),
      inlineStyles: 0,
      background: frame.background,
      family: '"Inter Variable", ui-sans-serif, system-ui, sans-serif',
    });
    assert.deepEqual(outside, []);
  };
}
