// How the overlay panel copes with a long streamed answer, in headless Chromium: a 1 MB Markdown
// answer arrives in 10 KB deltas, each in its own task as the shell delivers channel messages. It
// prints how long after the last delta the answer's end is on screen, the longest gap between two
// display frames and the longest task while the answer streams. It asserts nothing.
//
//   node bench/answer-stream.mjs [SIZE_KB] [DELTA_KB] [GIVE_UP_S]     (1000 10 120)
//   VARNEX_BENCH_PROFILE=1 …   also prints where the page spent its time (unminified build)
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { chromium } from "playwright-core";

const ui = resolve(import.meta.dirname, "..");
const out = join(ui, "dist-bench");
const [sizeKb = 1000, deltaKb = 10, giveUpS = 120] = process.argv.slice(2).map(Number);

await build({
  configFile: false,
  root: ui,
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: out,
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    minify: !process.env.VARNEX_BENCH_PROFILE,
    rollupOptions: { input: { "overlay-page": join(ui, "test-browser/pages/overlay-page.html") } },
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

// What a model writes when it goes on: sections of prose, lists, code and tables, cut into deltas
// anywhere, also inside a code fence or a table row.
function answerText(bytes) {
  const parts = [];
  let length = 0;
  for (let n = 1; length < bytes; n++) {
    const section =
      `## Abschnitt ${n}\n\nDer Bildschirm zeigt einen **Editor** mit der Datei \`main-${n}.cpp\`; ` +
      `daneben läuft ein Terminal, in dem gerade ein Build durchläuft. Die Warnung in Zeile ${n} ` +
      `betrifft eine ungenutzte Variable, die sich [hier](https://example.org/${n}) nachlesen lässt.\n\n` +
      `- erster Punkt zu ${n}\n- zweiter Punkt mit *Betonung*\n  - eingerückt\n- dritter Punkt\n\n` +
      "```cpp\n" +
      `int main() {\n    int unused_${n} = ${n};\n    return 0;\n}\n` +
      "```\n\n" +
      `| Spalte | Wert |\n|---|--:|\n| a${n} | ${n} |\n| b${n} | ${n * 2} |\n\n` +
      `> Ein Zitat aus Abschnitt ${n}, das über\n> zwei Zeilen geht.\n\n`;
    parts.push(section);
    length += section.length;
  }
  return parts.join("") + "Das ist das ENDE-DER-ANTWORT.\n";
}

const text = answerText(sizeKb * 1000);
const deltaSize = deltaKb * 1000;
const deltas = [];
for (let i = 0; i < text.length; i += deltaSize) deltas.push(text.slice(i, i + deltaSize));

const profile = mkdtempSync(join(tmpdir(), "varnex-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.VARNEX_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  viewport: { width: 428, height: 624 },
});
try {
  const page = await context.newPage();
  await page.goto(`${origin}/test-browser/pages/overlay-page.html`);
  await page.waitForFunction(() => document.body.dataset.testReady === "1");
  await page.evaluate(() => {
    window.core.emit("capture://started", { captureId: 1, mode: "fullscreen" });
    window.core.emit("capture://captured", { captureId: 1 });
  });
  await page.waitForFunction(() => window.core.callsOf("capture_ask").length === 1);

  const profiling = process.env.VARNEX_BENCH_PROFILE;
  let cdp;
  if (profiling) {
    cdp = await context.newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
  }
  const result = await page.evaluate(
    ({ deltas, text, giveUpMs }) =>
      new Promise((done) => {
        const channel = window.core.channel;
        let longestTask = 0;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
        }).observe({ type: "longtask", buffered: false });
        let lastFrame = performance.now();
        let longestGap = 0;
        let streaming = true;
        const frame = (now) => {
          longestGap = Math.max(longestGap, now - lastFrame);
          lastFrame = now;
          if (streaming) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);

        const began = performance.now();
        let lastDeltaAt = 0;
        const shown = () => {
          const view = document.querySelector('[aria-label="Antwort"] [data-slot="markdown-answer"]');
          return view?.lastElementChild?.textContent?.includes("ENDE-DER-ANTWORT") ?? false;
        };
        const watch = () => {
          const now = performance.now();
          if (shown() || now - lastDeltaAt > giveUpMs) {
            streaming = false;
            done({
              shownAfterLastDelta: shown() ? now - lastDeltaAt : null,
              streamedFor: lastDeltaAt - began,
              longestGap,
              longestTask,
            });
          } else {
            requestAnimationFrame(watch);
          }
        };
        channel.send({ type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
        let next = 0;
        // One delta per task, as fast as the page takes them.
        const sendNext = () => {
          if (performance.now() - began > giveUpMs) {
            streaming = false;
            return done({ gaveUpAt: next, longestGap, longestTask });
          }
          channel.send({ type: "delta", text: deltas[next++] });
          if (next < deltas.length) return void setTimeout(sendNext, 0);
          lastDeltaAt = performance.now();
          setTimeout(() => channel.send({ type: "done", text }), 0);
          requestAnimationFrame(watch);
        };
        setTimeout(sendNext, 0);
      }),
    { deltas, text, giveUpMs: giveUpS * 1000 },
  );

  if (cdp) {
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const dt = profile.timeDeltas;
    profile.samples.forEach((id, i) => {
      const f = byId.get(id).callFrame;
      const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    });
    for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${Math.round(v)} ms  ${k}`);
  }
  const ms = (value) => `${Math.round(value)} ms`;
  if (result.gaveUpAt !== undefined) {
    console.log(`answer: ${text.length} characters in ${deltas.length} deltas`);
    console.log(`end of the answer not shown: gave up after ${giveUpS} s with ${result.gaveUpAt} deltas taken`);
  } else {
    console.log(`answer: ${text.length} characters in ${deltas.length} deltas, taken in ${ms(result.streamedFor)}`);
    console.log(
      result.shownAfterLastDelta === null
        ? `end of the answer not shown ${giveUpS} s after the last delta`
        : `end of the answer shown ${ms(result.shownAfterLastDelta)} after the last delta`,
    );
  }
  console.log(`longest gap between frames: ${ms(result.longestGap)}`);
  console.log(`longest task: ${ms(result.longestTask)}`);
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
