// Page behaviour in headless Chromium: builds every test page of pages/, serves them on 127.0.0.1
// and runs the checks that each module of checks/ exports as `checks` (name -> async function of
// { page, origin, outside, shots, errors }). `node run.mjs WORD` runs only the checks whose name
// holds WORD. Screenshots go to dist-test/screenshots/.
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { chromium } from "playwright-core";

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

const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
  const file = join(out, path);
  if (!file.startsWith(out) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
  response.end(readFileSync(file));
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), "varnex-chromium-"));
// Chromium keeps crash reports and caches under the home folder, whatever the profile: a folder of
// the run's own stands in for the user's.
const home = mkdtempSync(join(tmpdir(), "varnex-chromium-home-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.VARNEX_CHROMIUM ?? "/usr/bin/chromium",
  env: {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_STATE_HOME: join(home, ".local", "state"),
  },
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
  viewport: { width: 800, height: 600 },
});

const shots = join(out, "screenshots");
mkdirSync(shots, { recursive: true });

let passed = 0;
let failed = 0;
try {
  for (const [name, check] of Object.entries(checks)) {
    const page = await context.newPage();
    // Anything not served by the test server counts as a page loading from outside, and is refused.
    const outside = [];
    await page.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + "/")) return route.continue();
      outside.push(url);
      return route.abort();
    });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const began = performance.now();
    try {
      await check({ page, origin, outside, shots, errors });
      if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
      passed++;
      console.log(`ok   ${name} (${Math.round(performance.now() - began)} ms)`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
    } finally {
      await page.close();
    }
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}

console.log(`screenshots: ${shots}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
