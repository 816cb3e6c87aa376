// What Chromium's protocol tells of the answer bench's page, on demand: where it spent its time
// (VARNEX_BENCH_PROFILE), what it allocated (VARNEX_BENCH_ALLOC), and a trace of what the engine
// did in its longest tasks (VARNEX_BENCH_TRACE). WebKitGTK's WebDriver offers none of it.

/** Starts what the environment asks for on `page`; `report(result)` prints it once the case ran. */
export async function watchChromium(context, page) {
  let cdp = null;
  if (process.env.VARNEX_BENCH_PROFILE) {
    cdp = await context.newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
  }
  const trace = process.env.VARNEX_BENCH_TRACE ? await startTrace(context) : null;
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
  return {
    profiling: !!cdp,
    async report(result) {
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
    },
  };
}

// A trace of the page's process, as the browser's own performance panel records it.
async function startTrace(context) {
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

