// The two engines the checks run in: Chromium through Playwright, and WebKitGTK, the engine the
// program ships, through WebDriver. Each gives the checks a page with Playwright's interface and
// serves what only one engine's driver offers in a form both can (helpers.mjs hands it to the
// checks): the requests a page makes, a screen of a given size and scale, the clipboard's text, a
// screenshot, and the requests to anywhere but the test server, which are refused and recorded.
import { execFileSync } from "node:child_process";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { homeEnvironment, startWebKit } from "./webkit/driver.mjs";
import { WebDriverPage } from "./webkit/page.mjs";

/** Chromium, headless, with a profile and home folder of the run's own. */
export async function startChromium({ origin }) {
  const profile = mkdtempSync(join(tmpdir(), "varnex-chromium-"));
  // Chromium keeps crash reports and caches under the home folder, whatever the profile: a folder
  // of the run's own stands in for the user's.
  const home = mkdtempSync(join(tmpdir(), "varnex-chromium-home-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VARNEX_CHROMIUM ?? "/usr/bin/chromium",
    env: homeEnvironment(home),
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
  return {
    name: "chromium",
    version: context.browser()?.version() ?? "",
    async newPage() {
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
      let cdp = null;
      return {
        page,
        outside,
        takeErrors: async () => errors.splice(0),
        close: () => page.close(),
        watchRequests() {
          const urls = [];
          page.on("request", (request) => urls.push(request.url()));
          return urls;
        },
        async emulateScreen({ width, height, scale }) {
          cdp ??= await context.newCDPSession(page);
          await cdp.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile: false });
          return scale;
        },
        async screenshot(path) {
          // Through the protocol when the screen is emulated: the driver's own would reset it.
          if (!cdp) return void (await page.screenshot({ path }));
          const { data } = await cdp.send("Page.captureScreenshot", { format: "png" });
          writeFileSync(path, Buffer.from(data, "base64"));
        },
        allowClipboard: () => context.grantPermissions(["clipboard-read", "clipboard-write"], { origin }),
        clipboardText: () => page.evaluate(() => navigator.clipboard.readText()),
      };
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * WebKitGTK's MiniBrowser under WebDriver. `served` is the test server's: it tells each request it
 * serves to the listeners in it. Requests elsewhere go through a proxy of the run's own that
 * records and refuses them, and tells the same listeners. Each check gets a window of its own.
 */
export async function startWebKitGtk({ served }) {
  let outside = [];
  const refused = (url) => {
    outside.push(url);
    for (const listener of served) listener(url);
  };
  const proxy = createServer((request, response) => {
    refused(request.url);
    response.writeHead(403).end();
  });
  proxy.on("connect", (request, socket) => {
    refused(`https://${request.url}`);
    socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
  });
  await new Promise((ready) => proxy.listen(0, "127.0.0.1", ready));
  const proxyAt = `127.0.0.1:${proxy.address().port}`;
  let webkit;
  let base;
  const start = async () => {
    webkit = await startWebKit({ proxy: proxyAt });
    // The first window stays open (a session ends with its last one); each check opens another.
    base = await webkit.session("GET", "/window");
  };
  try {
    await start();
  } catch (error) {
    proxy.close();
    throw error;
  }
  const session = (...args) => webkit.session(...args);
  return {
    name: "webkitgtk",
    version: webkit.version,
    async newPage() {
      const { handle } = await session("POST", "/window/new", { type: "window" });
      await session("POST", "/window", { handle });
      const page = new WebDriverPage(session);
      outside = [];
      const listeners = [];
      return {
        page,
        outside,
        takeErrors: () => page.takeErrors(),
        async close() {
          for (const listener of listeners) served.delete(listener);
          // Keys and buttons that the check left pressed are let go where they were pressed: the
          // engine would hold them for the next window otherwise.
          await session("DELETE", "/actions").catch(() => {});
          await session("DELETE", "/window").catch(() => {});
          await session("POST", "/window", { handle: base });
          // The engine takes the release of a button other than the left one for the left one's,
          // and holds the other one pressed from then on, in every window: only a new session
          // lets it go.
          if (page.pressedOtherButtons) {
            await webkit.close();
            await start();
          }
        },
        watchRequests() {
          const urls = [];
          const listener = (url) => urls.push(url);
          served.add(listener);
          listeners.push(listener);
          return urls;
        },
        async emulateScreen({ width, height }) {
          // The engine draws at the scale of its display, a whole number under X11: 1 here.
          await page.setViewportSize({ width, height });
          return page.evaluate(() => devicePixelRatio);
        },
        screenshot: (path) => page.screenshot({ path }),
        allowClipboard: async () => {},
        // The page's copy is the X server's clipboard selection, owned by the browser.
        clipboardText: async () => execFileSync("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: webkit.display }, encoding: "utf8" }),
      };
    },
    async close() {
      await webkit.close();
      proxy.close();
    },
  };
}
