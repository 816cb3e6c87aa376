// How the overlay panel copes with a long streamed answer, in headless Chromium. Each case streams
// an answer into the overlay page, one delta per task as the shell delivers channel messages, as
// fast as the page takes them, while a second window of the same web process (standing in for the
// main page) sends a command and waits for its reply, over and over. Per case it prints the time
// from the last delta until the whole answer is on screen as Markdown, the longest task and the
// longest command round trip while the answer streams, and the time of one react-markdown render
// of the whole text as the first long render of an idle page like it (the median of several). It
// asserts nothing.
//
//   node bench/answer-stream.mjs [FILTER] [GIVE_UP_S]      (all cases, 120 s)
//   FILTER picks the cases whose name holds it, e.g. "paragraph" or "1 B".
//   VARNEX_BENCH_PROFILE=1 …   also prints where the page spent its time and, for the longest
//                              tasks while it streamed, the functions they spent it in (unminified)
//   VARNEX_BENCH_ALLOC=1 …     also prints which functions allocated the most (unminified with PROFILE)
//   VARNEX_BENCH_TRACE=1 …     also prints, for the longest tasks while it streamed and for the
//                              time until on screen, what the engine did in them (script, style,
//                              layout, paint, garbage collection), from a trace of the page;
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

const ui = resolve(import.meta.dirname, "..");
const out = join(ui, "dist-bench");
const filter = process.argv[2] ?? "";
const giveUpS = Number(process.argv[3] ?? 120);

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

const end = "Das ist das ENDE-DER-ANTWORT.\n";

// What a model writes when it goes on: sections of prose, lists, code and tables.
function manyBlocks(bytes) {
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
  return parts.join("") + end;
}

// One paragraph with no blank line in it: soft line breaks and inline markup only.
function oneParagraph(bytes) {
  const lines = [];
  let length = 0;
  for (let n = 1; length < bytes; n++) {
    const line = `Satz ${n} beschreibt den **Editor** mit \`datei-${n}.ts\`, siehe [Doku](https://example.org/${n}) und *mehr*.\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join("") + end;
}

const texts = { "1 MB of many blocks": manyBlocks(1e6), "1 MB one paragraph": oneParagraph(1e6), "200 KB paragraph": oneParagraph(2e5) };
const cases = Object.entries(texts)
  .flatMap(([name, text]) => [1, 10_000].map((delta) => ({ name: `${name}, ${delta === 1 ? "1 B" : "10 KB"} deltas`, text, delta })))
  .filter((c) => c.name.includes(filter));

const idleBeforeMs = 3000;
const wholeRenders = 5;
const wholeRendersMs = 10_000;

const profile = mkdtempSync(join(tmpdir(), "varnex-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.VARNEX_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  viewport: { width: 428, height: 624 },
});

// The overlay page is loaded when the program starts and has been idle, its code warmed up, long
// before the first answer comes.
async function idlePage() {
  const page = await context.newPage();
  await page.goto(`${origin}/bench/pages/overlay-bench.html`);
  await page.waitForFunction(() => document.body.dataset.testReady === "1" && typeof window.wholeRender === "function");
  await page.waitForTimeout(idleBeforeMs);
  return page;
}

async function run({ text, delta }) {
  const page = await idlePage();
  try {
    await page.evaluate(() => {
      window.core.emit("capture://started", { captureId: 1, mode: "fullscreen" });
      window.core.emit("capture://captured", { captureId: 1 });
    });
    await page.waitForFunction(() => window.core.callsOf("capture_ask").length === 1);
    let cdp = null;
    if (process.env.VARNEX_BENCH_PROFILE) {
      cdp = await context.newCDPSession(page);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    const trace = process.env.VARNEX_BENCH_TRACE ? await startTrace() : null;
    let heap = null;
    if (process.env.VARNEX_BENCH_ALLOC) {
      heap = await context.newCDPSession(page);
      await heap.send("HeapProfiler.enable");
      await heap.send("HeapProfiler.startSampling", {
        samplingInterval: 16384,
        includeObjectsCollectedByMajorGC: true,
        includeObjectsCollectedByMinorGC: true,
      });
    }
    const result = await page.evaluate(
      ({ text, delta, giveUpMs, profiling }) =>
        new Promise((done) => {
          const channel = window.core.channel;
          let longestTask = 0;
          let streaming = false;
          const longTasks = [];
          new PerformanceObserver((list) => {
            if (!streaming) return;
            for (const entry of list.getEntries()) {
              longestTask = Math.max(longestTask, entry.duration);
              if (profiling) longTasks.push([entry.startTime, entry.duration]);
            }
          }).observe({ type: "longtask", buffered: false });

          // The main page: a command goes out and its reply comes back, each a task of the process.
          // The window is opened and has answered once before the answer streams: opening it is no
          // task of the answer's.
          const main = window.open("about:blank", "main", "popup");
          let longestTrip = 0;
          let trips = 0;
          let ready = null;
          const command = () => {
            if (!streaming && ready === null) return;
            const sent = performance.now();
            const wire = new main.MessageChannel();
            wire.port2.onmessage = () => {
              wire.port1.onmessage = () => {
                if (ready) {
                  const go = ready;
                  ready = null;
                  go();
                } else {
                  longestTrip = Math.max(longestTrip, performance.now() - sent);
                  trips++;
                }
                main.setTimeout(command, 20);
              };
              wire.port2.postMessage("reply");
            };
            wire.port1.postMessage("request");
          };

          // The answer view in the panel: on screen once it holds the whole answer as Markdown and
          // is laid out.
          const view = () => document.querySelector('[aria-label="Antwort"] [data-slot="markdown-answer"]');
          const shown = () => {
            const v = view();
            if (!v || v.querySelector("[data-answer-raw]") || !(v.lastElementChild?.textContent ?? "").includes("ENDE-DER-ANTWORT")) return false;
            void v.getBoundingClientRect().height;
            return true;
          };
          let began = 0;
          let lastDeltaAt = 0;
          let marked = 0;
          const finish = (figures) => {
            streaming = false;
            main.close();
            done({ ...figures, longestTask, longestTrip, trips, longTasks, marked, lastDeltaAt });
          };
          const watch = () => {
            if (shown()) performance.mark("varnex-shown");
            if (shown()) finish({ shownAfterLastDelta: performance.now() - lastDeltaAt, streamedFor: lastDeltaAt - began });
            else if (performance.now() - lastDeltaAt > giveUpMs) finish({ shownAfterLastDelta: null, streamedFor: lastDeltaAt - began });
            else requestAnimationFrame(watch);
          };
          const stream = () => {
            performance.mark("varnex-stream-began");
            if (profiling) {
              // A mark the profile can be lined up with: a few milliseconds in a function of its own.
              marked = performance.now();
              const benchMark = () => {
                while (performance.now() - marked < 20);
              };
              benchMark();
            }
            streaming = true;
            began = performance.now();
            channel.send({ type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
            // One delta per task, as fast as the page takes them.
            const wire = new MessageChannel();
            let at = 0;
            wire.port1.onmessage = () => {
              if (performance.now() - began > giveUpMs) return finish({ gaveUpAt: at });
              channel.send({ type: "delta", text: text.slice(at, at + delta) });
              // The double keeps each message it delivered; the shell keeps none.
              channel.messages.length = 0;
              at += delta;
              if (at < text.length) return void wire.port2.postMessage(0);
              lastDeltaAt = performance.now();
              performance.mark("varnex-last-delta");
              streaming = false;
              channel.send({ type: "done", text });
              requestAnimationFrame(watch);
            };
            wire.port2.postMessage(0);
          };
          ready = stream;
          main.setTimeout(command, 0);
        }),
      { text, delta, giveUpMs: giveUpS * 1000, profiling: !!cdp },
    );
    if (trace) printTrace(await trace.stop());
    if (heap) {
      const { profile } = await heap.send("HeapProfiler.stopSampling");
      const bytes = new Map();
      const stack = [profile.head];
      for (let node = stack.pop(); node; node = stack.pop()) {
        const f = node.callFrame;
        const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
        bytes.set(key, (bytes.get(key) ?? 0) + node.selfSize);
        stack.push(...node.children);
      }
      console.log("  what the page allocated, by function (MB):");
      for (const [k, v] of [...bytes].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`    ${(v / 1e6).toFixed(1)}  ${k}`);
    }
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      const parents = new Map();
      for (const n of profile.nodes) for (const c of n.children ?? []) parents.set(c, n.id);
      const frameOf = (id) => {
        const f = byId.get(id).callFrame;
        return `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
      };
      // Sample times in the profile's clock; the mark lines them up with the page's.
      const samples = [];
      let time = profile.startTime;
      profile.samples.forEach((id, i) => {
        time += profile.timeDeltas[i] ?? 0;
        samples.push([time / 1000, id]);
      });
      const self = new Map();
      samples.forEach(([, id], i) => {
        const key = frameOf(id);
        self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
      });
      console.log("  where the page spent its time (self time):");
      for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`    ${Math.round(v)} ms  ${k}`);
      const mark = samples.find(([, id]) => byId.get(id).callFrame.functionName === "benchMark");
      if (mark) {
        const offset = mark[0] - result.marked;
        // The frames the samples of a stretch of page time spent most time in, each frame once a sample.
        const within = (start, duration) => {
          const self = new Map();
          for (const [t, id] of samples) {
            if (t < start + offset || t > start + offset + duration) continue;
            self.set(frameOf(id), (self.get(frameOf(id)) ?? 0) + 1);
          }
          const total = Math.max(1, [...self.values()].reduce((a, b) => a + b, 0));
          const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 8);
          return top.map(([k, n]) => `${k} ${Math.round((100 * n) / total)}%`).join(", ");
        };
        console.log("  the longest tasks while it streamed, by the functions they spent most time in (self time):");
        for (const [start, duration] of result.longTasks.sort((a, b) => b[1] - a[1]).slice(0, 5)) {
          console.log(`    ${Math.round(duration)} ms at ${Math.round(start - result.marked)} ms: ${within(start, duration)}`);
        }
        if (result.shownAfterLastDelta) {
          console.log(`  from the last delta until on screen (self time): ${within(result.lastDeltaAt, result.shownAfterLastDelta)}`);
        }
      }
    }
    return { ...result, whole: await wholeRenderTimes(text) };
  } finally {
    await page.close();
  }
}

// One render of the whole text, as the first long render of an idle page, as the view's is. Such a
// render takes from about the same to many times as long from one page to the next (the collector,
// the compiler; a render after others is faster): it is measured in several pages, unless the
// first took long already.
async function wholeRenderTimes(text) {
  const whole = [];
  while (whole.length < wholeRenders && whole.reduce((sum, t) => sum + t, 0) < wholeRendersMs) {
    const page = await idlePage();
    try {
      whole.push(await page.evaluate((t) => window.wholeRender(t), text));
    } finally {
      await page.close();
    }
  }
  return whole.sort((a, b) => a - b);
}

// A trace of the page's process, as the browser's own performance panel records it.
async function startTrace() {
  const cdp = await context.browser()?.newBrowserCDPSession?.() ?? (await context.newCDPSession(context.pages()[0]));
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: {
      includedCategories: process.env.VARNEX_BENCH_TRACE === "gc" ? ["v8", "blink.user_timing"] : process.env.VARNEX_BENCH_TRACE === "3" ? ["*", "disabled-by-default-devtools.timeline"] : ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "v8", "blink", "disabled-by-default-v8.compile", "renderer.scheduler", "sequence_manager"],
    },
  });
  return {
    async stop() {
      const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.end");
      await complete;
      return events;
    },
  };
}

// Self time by kind of work within the tasks of the thread that streamed the answer.
function printTrace(events) {
  const mark = (name) => events.find((e) => e.name === name);
  const began = mark("varnex-stream-began");
  const lastDelta = mark("varnex-last-delta");
  if (!began || !lastDelta) return console.log("  (no marks in the trace)");
  const thread = events.filter((e) => e.pid === began.pid && e.tid === began.tid);
  // Begin/end pairs become complete events.
  const spans = [];
  const open = [];
  for (const e of thread.sort((a, b) => a.ts - b.ts)) {
    if (e.ph === "X" && e.dur !== undefined) spans.push({ name: e.name, ts: e.ts, dur: e.dur, args: e.args });
    else if (e.ph === "B") open.push(e);
    else if (e.ph === "E") {
      const b = open.pop();
      if (b) spans.push({ name: b.name, ts: b.ts, dur: e.ts - b.ts, args: b.args });
    }
  }
  spans.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const label = (s) => {
    const f = s.args?.data?.functionName || s.args?.data?.url?.split("/").pop();
    return s.name === "FunctionCall" && f ? `FunctionCall ${f}` : s.name;
  };
  const within = (from, to) => {
    const self = new Map();
    const stack = [];
    for (const s of spans) {
      if (s.ts < from || s.ts >= to) continue;
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= s.ts) stack.pop();
      const parent = stack.at(-1);
      if (parent) self.set(label(parent), (self.get(label(parent)) ?? 0) - Math.min(s.dur, parent.ts + parent.dur - s.ts));
      self.set(label(s), (self.get(label(s)) ?? 0) + s.dur);
      stack.push(s);
    }
    return [...self].filter(([, us]) => us >= 1000).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, us]) => `${k} ${Math.round(us / 1000)}`).join(", ");
  };
  // (The task of the last delta goes on to take in the complete answer: it is not streaming.)
  if (process.env.VARNEX_BENCH_TRACE === "gc") {
    const pauses = spans.filter((s) => s.name.startsWith("V8.GC") && s.ts >= began.ts && s.ts < lastDelta.ts && s.dur > 5000);
    const top = pauses.sort((a, b) => b.dur - a.dur).slice(0, 12);
    console.log(`  garbage collection on the page's thread while it streamed, longest (ms): ${top.map((s) => `${s.name} ${Math.round(s.dur / 1000)}`).join(", ")}`);
    return;
  }
  const tasks = spans.filter((s) => s.name === "RunTask" && s.ts >= began.ts && s.ts + s.dur < lastDelta.ts && s.dur > 40_000);
  const threadNames = new Map(events.filter((e) => e.ph === "M" && e.name === "thread_name").map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const others = events.filter((e) => e.pid === began.pid && e.tid !== began.tid && e.ph === "X" && e.dur >= 2000);
  console.log("  the longest tasks while it streamed, by what the engine did in them (self ms):");
  for (const t of tasks.sort((a, b) => b.dur - a.dur).slice(0, 6)) {
    console.log(`    ${Math.round(t.dur / 1000)} ms at ${Math.round((t.ts - began.ts) / 1000)} ms: ${within(t.ts, t.ts + t.dur)}`);
    if (process.env.VARNEX_BENCH_TRACE === "3") {
      const stack = [];
      for (const s of spans) {
        if (s.ts < t.ts || s.ts >= t.ts + t.dur) continue;
        while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= s.ts) stack.pop();
        stack.push(s);
        if (s.dur >= 3000) console.log(`      ${"  ".repeat(stack.length)}${label(s)} ${Math.round(s.dur / 1000)} ${JSON.stringify(s.args ?? {}).slice(0, 160)}`);
      }
      const busy = new Map();
      for (const e of others) {
        if (e.ts + e.dur < t.ts || e.ts > t.ts + t.dur) continue;
        const key = `${threadNames.get(`${e.pid}:${e.tid}`) ?? e.tid} ${e.name}`;
        busy.set(key, Math.max(busy.get(key) ?? 0, e.dur));
        if (e.name === "RasterTask" && e.dur > 10000) console.log(`      raster ${Math.round(e.dur / 1000)} ms ${JSON.stringify(e.args).slice(0, 400)}`);
      }
      console.log(`      other threads meanwhile (longest span, ms): ${[...busy].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, us]) => `${k} ${Math.round(us / 1000)}`).join(", ")}`);
    }
  }
  const shown = mark("varnex-shown");
  if (shown) console.log(`  from the last delta until on screen (self ms): ${within(lastDelta.ts, shown.ts)}`);
}

const ms = (value) => `${Math.round(value)} ms`;
const task = (value) => (value > 0 ? ms(value) : "under 50 ms");
try {
  for (const c of cases) {
    const r = await run(c);
    const deltas = Math.ceil(c.text.length / c.delta);
    console.log(`${c.name}: ${c.text.length} characters in ${deltas} deltas`);
    if (r.gaveUpAt !== undefined) {
      console.log(`  gave up after ${giveUpS} s with ${Math.round(r.gaveUpAt / c.delta)} deltas taken`);
    } else {
      console.log(`  deltas taken in ${ms(r.streamedFor)}`);
      console.log(
        r.shownAfterLastDelta === null
          ? `  whole answer not on screen ${giveUpS} s after the last delta`
          : `  whole answer on screen ${ms(r.shownAfterLastDelta)} after the last delta`,
      );
    }
    // (Of an even number of times, the mean of the two in the middle.)
    const middle = r.whole.length / 2;
    const median = r.whole.length % 2 ? r.whole[Math.floor(middle)] : (r.whole[middle - 1] + r.whole[middle]) / 2;
    const spread = r.whole.length > 1 ? ` (median of ${r.whole.length}, ${ms(r.whole[0])} to ${ms(r.whole.at(-1))})` : "";
    console.log(`  one react-markdown render of the whole text: ${ms(median)}${spread}`);
    console.log(`  while it streamed: longest task ${task(r.longestTask)}, longest main-page round trip ${ms(r.longestTrip)} (${r.trips} round trips)`);
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
