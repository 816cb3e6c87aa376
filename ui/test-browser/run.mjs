// Page behaviour in Chromium and in WebKitGTK, the engine the program ships: builds every test page
// of pages/, serves them on 127.0.0.1 and runs, in each engine, the checks that each module of
// checks/ exports as `checks` (name -> async function of { page, origin, outside, shots, engine }). `node run.mjs WORD` runs only the checks whose name holds WORD; VARNEX_ENGINES
// (e.g. "webkitgtk") picks the engines, both by default. Screenshots go to
// dist-test/screenshots/ENGINE/.
import { createServer } from "node:http";
import { readFileSync, readdirSync, existsSync, mkdirSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { startChromium, startWebKitGtk } from "./engines.mjs";
import { errorRecorder } from "./webkit/page.mjs";

const here = import.meta.dirname;
const ui = resolve(here, "..");
const out = join(ui, "dist-test");
const pages = readdirSync(join(here, "pages"))
  .filter((f) => f.endsWith(".html"))
  .map((f) => f.slice(0, -5));
const filter = process.argv[2] ?? "";
const checks = {};
for (const file of readdirSync(join(here, "checks")).filter((f) => f.endsWith(".mjs")).sort()) {
  const module = await import(join(here, "checks", file));
  for (const [name, check] of Object.entries(module.checks)) {
    if (name.includes(filter)) checks[`${file.slice(0, -4)}: ${name}`] = check;
  }
}

const started = performance.now();
await build({
  configFile: false,
  root: ui,
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: out,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, join(ui, "test-browser/pages", `${p}.html`)])),
    },
  },
});

// The program's own three pages too, as the production build makes them, under /app/.
await build({
  configFile: join(ui, "vite.config.ts"),
  root: ui,
  base: "/app/",
  logLevel: "warn",
  build: { outDir: join(out, "app"), emptyOutDir: true },
});

console.log(`built the test pages in ${Math.round(performance.now() - started)} ms`);

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
};

// Each request served is told to these; pages served to WebKitGTK get its error recorder.
const served = new Set();
let recordErrors = false;
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
  const file = join(out, path);
  for (const listener of served) listener(`${origin}${request.url}`);
  if (!file.startsWith(out) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  let body = readFileSync(file);
  if (recordErrors && extname(file) === ".html") body = body.toString("utf8").replace(/<head>/i, (head) => head + errorRecorder);
  response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  response.end(body);
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const origin = `http://127.0.0.1:${server.address().port}`;

const engines = { chromium: () => startChromium({ origin }), webkitgtk: () => startWebKitGtk({ served }) };
const chosen = (process.env.VARNEX_ENGINES ?? "chromium,webkitgtk").split(",").filter(Boolean);

let passed = 0;
let failed = 0;
const times = [];
try {
  for (const name of chosen) {
    if (!engines[name]) throw new Error(`no engine ${name}: ${Object.keys(engines).join(", ")}`);
    const began = performance.now();
    recordErrors = name === "webkitgtk";
    const engine = await engines[name]();
    const shots = join(out, "screenshots", name);
    mkdirSync(shots, { recursive: true });
    console.log(`== ${name} ${engine.version}`);
    let ran = 0;
    try {
      for (const [check, run] of Object.entries(checks)) {
        const opened = await engine.newPage();
        const { page, outside } = opened;
        const started = performance.now();
        ran++;
        try {
          await run({ page, origin, outside, shots, engine: opened });
          const errors = await opened.takeErrors();
          if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
          passed++;
          console.log(`ok   [${name}] ${check} (${Math.round(performance.now() - started)} ms)`);
        } catch (error) {
          failed++;
          console.log(`FAIL [${name}] ${check}\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
        } finally {
          await opened.close();
        }
      }
    } finally {
      await engine.close();
    }
    times.push(`${name}: ${ran} checks in ${((performance.now() - began) / 1000).toFixed(1)} s`);
  }
} finally {
  server.close();
}

console.log(`screenshots: ${join(out, "screenshots")}`);
for (const line of times) console.log(line);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
