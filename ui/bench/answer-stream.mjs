// How the overlay panel copes with a long streamed answer, in Chromium and in WebKitGTK, the
// engine the program ships. Each case streams an answer into the overlay page, one delta per task
// as the shell delivers channel messages, as fast as the page takes them, while a second window of
// the same web process (standing in for the main page) sends a command and waits for its reply,
// over and over (stream-in-page.mjs). Per case and engine it prints the time from the last delta
// until the whole answer is on screen as Markdown, the longest task and the longest command round
// trip until then, and the time of one react-markdown render of the whole text as
// the first long render of an idle page like it (the median of several); then a table of every
// case with both engines side by side. It asserts nothing.
//
//   node bench/answer-stream.mjs [FILTER] [GIVE_UP_S]      (all cases, 120 s)
//   FILTER picks the cases whose name holds it, e.g. "paragraph" or "1 B".
//   VARNEX_ENGINES=chromium|webkitgtk …   one engine only (both by default)
//   VARNEX_BENCH_PROFILE=1 …   (Chromium) also prints where the page spent its time and, for the
//                              longest tasks while it streamed, the functions they spent it in
//                              (unminified)
//   VARNEX_BENCH_ALLOC=1 …     (Chromium) also prints which functions allocated the most
//                              (unminified with PROFILE)
//   VARNEX_BENCH_TRACE=1 …     (Chromium) also prints, for the longest tasks while it streamed and
//                              for the time until on screen, what the engine did in them (script,
//                              style, layout, paint, garbage collection), from a trace of the page;
//                              =3 also each task's steps and what other threads did meanwhile
//                              (raster); =gc only the longest garbage collections (light enough
//                              for 1 MB in 1-byte deltas)
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { chromium } from "playwright-core";
import { startWebKit } from "../test-browser/webkit/driver.mjs";
import { WebDriverPage } from "../test-browser/webkit/page.mjs";
import { watchChromium } from "./chromium-insight.mjs";
import { manyBlocks, oneParagraph } from "./answer-texts.mjs";
import { streamInPage } from "./stream-in-page.mjs";

const ui = resolve(import.meta.dirname, "..");
const out = join(ui, "dist-bench");
const filter = process.argv[2] ?? "";
const giveUpS = Number(process.argv[3] ?? 120);
const chosen = (process.env.VARNEX_ENGINES ?? "chromium,webkitgtk").split(",").filter(Boolean);

await build({
  configFile: false,
  root: ui,
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: out,
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    minify: !process.env.VARNEX_BENCH_PROFILE && !process.env.VARNEX_BENCH_ALLOC,
    rollupOptions: { input: { "overlay-bench": join(ui, "bench/pages/overlay-bench.html") } },
  },
});

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
const server = createServer((request, response) => {
  const file = join(out, normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)));
  if (!file.startsWith(out) || !existsSync(file)) return void response.writeHead(404).end();
  response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  response.end(readFileSync(file));
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const origin = `http://127.0.0.1:${server.address().port}`;


const texts = { "1 MB of many blocks": manyBlocks(1e6), "1 MB one paragraph": oneParagraph(1e6), "200 KB paragraph": oneParagraph(2e5) };
const cases = Object.entries(texts)
  .flatMap(([name, text]) => [1, 10_000].map((delta) => ({ name: `${name}, ${delta === 1 ? "1 B" : "10 KB"} deltas`, text, delta })))
  .filter((c) => c.name.includes(filter));

const idleBeforeMs = 3000;
const wholeRenders = 5;
const wholeRendersMs = 10_000;
const panel = { width: 428, height: 624 };

// Chromium, headless, with a profile of the run's own.
async function chromiumEngine() {
  const profile = mkdtempSync(join(tmpdir(), "varnex-bench-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VARNEX_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
    viewport: panel,
  });
  return {
    name: "Chromium",
    version: context.browser()?.version() ?? "",
    posts: "channel",
    newPage: () => context.newPage(),
    closePage: (page) => page.close(),
    watch: (page) => watchChromium(context, page),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// WebKitGTK's MiniBrowser under WebDriver, each page in a window of its own; the page may open the
// second window, which the engine makes a relative of the first, in the same web process.
async function webkitEngine() {
  const webkit = await startWebKit({ browserArgs: ["--javascript-can-open-windows-automatically=true"] });
  const { session } = webkit;
  const base = await session("GET", "/window");
  return {
    name: "WebKitGTK",
    version: webkit.version,
    posts: "window",
    async newPage() {
      const { handle } = await session("POST", "/window/new", { type: "window" });
      await session("POST", "/window", { handle });
      const page = new WebDriverPage(session);
      page.handle = handle;
      await page.setViewportSize(panel);
      return page;
    },
    async closePage(page) {
      await session("POST", "/window", { handle: page.handle });
      await session("DELETE", "/window").catch(() => {});
      await session("POST", "/window", { handle: base });
    },
    watch: async () => ({ profiling: false, report: async () => {} }),
    close: () => webkit.close(),
  };
}

// The overlay page is loaded when the program starts and has been idle, its code warmed up, long
// before the first answer comes.
async function idlePage(engine) {
  const page = await engine.newPage();
  await page.goto(`${origin}/bench/pages/overlay-bench.html`);
  await page.waitForFunction(() => document.body.dataset.testReady === "1" && typeof window.wholeRender === "function");
  await page.waitForTimeout(idleBeforeMs);
  return page;
}

async function run(engine, { text, delta }) {
  const page = await idlePage(engine);
  try {
    await page.evaluate(() => {
      window.core.emit("capture://started", { captureId: 1, mode: "fullscreen" });
      window.core.emit("capture://captured", { captureId: 1 });
    });
    await page.waitForFunction(() => window.core.callsOf("capture_ask").length === 1);
    const watch = await engine.watch(page);
    const result = await page.evaluate(streamInPage, { text, delta, giveUpMs: giveUpS * 1000, profiling: watch.profiling, posts: engine.posts });
    await watch.report(result);
    return { ...result, whole: await wholeRenderTimes(engine, text) };
  } finally {
    await engine.closePage(page);
  }
}

// One render of the whole text, as the first long render of an idle page, as the view's is. Such a
// render takes from about the same to many times as long from one page to the next (the collector,
// the compiler; a render after others is faster): it is measured in several pages, unless the
// first took long already.
async function wholeRenderTimes(engine, text) {
  const whole = [];
  while (whole.length < wholeRenders && whole.reduce((sum, t) => sum + t, 0) < wholeRendersMs) {
    const page = await idlePage(engine);
    try {
      whole.push(await page.evaluate((t) => window.wholeRender(t), text));
    } finally {
      await engine.closePage(page);
    }
  }
  return whole.sort((a, b) => a - b);
}

const ms = (value) => `${Math.round(value)} ms`;
// (Of an even number of times, the mean of the two in the middle.)
function median(times) {
  const middle = times.length / 2;
  return times.length % 2 ? times[Math.floor(middle)] : (times[middle - 1] + times[middle]) / 2;
}

/** The figures of one case in one engine, as the table shows them. */
function figures(c, r) {
  const whole = median(r.whole);
  const shown = r.gaveUpAt !== undefined ? `gave up after ${giveUpS} s` : r.shownAfterLastDelta === null ? `not after ${giveUpS} s` : ms(r.shownAfterLastDelta);
  return {
    shown,
    ratio: r.shownAfterLastDelta == null ? "–" : `${(r.shownAfterLastDelta / whole).toFixed(2)}×`,
    whole: `${ms(whole)} (${r.whole.length}: ${Math.round(r.whole[0])}–${Math.round(r.whole.at(-1))})`,
    // (The Long Tasks API reports tasks of 50 ms and more only.)
    task: r.longestTask === null ? "–" : r.longestTask > 0 ? ms(r.longestTask) : "under 50 ms",
    gap: ms(r.longestGap),
    trip: ms(r.longestTrip),
  };
}

const engines = { chromium: chromiumEngine, webkitgtk: webkitEngine };
const results = new Map();
const names = [];
try {
  for (const key of chosen) {
    if (!engines[key]) throw new Error(`no engine ${key}: ${Object.keys(engines).join(", ")}`);
    const engine = await engines[key]();
    names.push(`${engine.name} ${engine.version}`);
    try {
      for (const c of cases) {
        const r = await run(engine, c);
        const deltas = Math.ceil(c.text.length / c.delta);
        const f = figures(c, r);
        console.log(`${engine.name}: ${c.name}: ${c.text.length} characters in ${deltas} deltas`);
        if (r.gaveUpAt !== undefined) console.log(`  gave up after ${giveUpS} s with ${Math.round(r.gaveUpAt / c.delta)} deltas taken`);
        else console.log(`  deltas taken in ${ms(r.streamedFor)}; whole answer on screen ${f.shown} after the last delta`);
        console.log(`  one react-markdown render of the whole text: ${f.whole}`);
        console.log(
          `  until on screen: longest task ${f.task === "–" ? "(not reported)" : f.task}, longest probe gap ${f.gap}, ` +
            `longest main-page round trip ${f.trip} (${r.trips} round trips)`,
        );
        const parts = r.longestTripParts;
        if (parts) {
          console.log(
            `  the longest round trip: request ${ms(parts.request)}, reply ${ms(parts.reply)}; meanwhile the page's longest probe gap ` +
              `${ms(parts.gap)}, ${parts.probes} probes and ${parts.frames} frames ran`,
          );
        }
        if (r.frames !== undefined) console.log(`  ${r.frames} frames until on screen, at most ${ms(r.longestFrameGap)} apart`);
        results.set(`${c.name}\n${engine.name}`, f);
      }
    } finally {
      await engine.close();
    }
  }
} finally {
  server.close();
}

const rows = [
  ["on screen after the last delta", "shown"],
  ["  as a share of one whole render", "ratio"],
  ["one whole render (median of n: range)", "whole"],
  ["longest task, Long Tasks API", "task"],
  ["longest task, probe gap", "gap"],
  ["longest main-page round trip", "trip"],
];
const engineNames = chosen.map((key) => ({ chromium: "Chromium", webkitgtk: "WebKitGTK" })[key]);
console.log(`\nEvery case in ${names.join(" and ")}:`);
for (const c of cases) {
  console.log(`\n${c.name}`);
  console.log(`  ${"".padEnd(40)}${engineNames.map((n) => n.padEnd(28)).join("")}`);
  for (const [label, key] of rows) {
    console.log(`  ${label.padEnd(40)}${engineNames.map((n) => (results.get(`${c.name}\n${n}`)?.[key] ?? "").padEnd(28)).join("")}`);
  }
}
console.log(
  "\nHow they were measured: on screen, with requestAnimationFrame, once the view holds the whole answer as Markdown and is laid out;\n" +
    "one whole render, as one react-markdown render of the text and its layout in an idle page of its own;\n" +
    "the longest task by the engine's Long Tasks API where it has one (Chromium; WebKitGTK has none), and in both engines as the\n" +
    "longest time a probe, a task the page posts itself again as soon as it runs, took to run until the answer was on screen (the\n" +
    "tasks queued before it, a task and at most the frame and timers next to it: never less than the longest task);\n" +
    "each delta and each probe posted through a message channel in Chromium, as a message to the page's own window in WebKitGTK\n" +
    "(whose channels carry each message through another of its processes, some 0.4 ms a message);\n" +
    "the round trip as a message from the second window and its reply, every 20 ms.",
);
