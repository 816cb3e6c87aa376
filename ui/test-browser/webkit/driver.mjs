// WebKitGTK, the engine the program ships, driven through WebDriver: WebKitWebDriver starts the
// engine's MiniBrowser on an X server of the run's own (Xvfb), with a home folder of its own, and
// this module speaks the W3C WebDriver protocol to it over plain HTTP.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const miniBrowser = process.env.VARNEX_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const driverBinary = process.env.VARNEX_WEBKITWEBDRIVER ?? "/usr/bin/WebKitWebDriver";

// The browser's toolbar would keep its window at least 447 px wide, wider than the overlay's
// panel: the run's own GTK style shrinks it to a few pixels, and the view takes the rest.
const chromeStyle = "* { font-size: 1px; min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; -gtk-icon-transform: scale(0.1); }\n";

// A run that is interrupted still ends through its "exit" handlers.
for (const signal of ["SIGINT", "SIGTERM"]) if (process.listenerCount(signal) === 0) process.once(signal, () => process.exit(130));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// VARNEX_WEBKIT_TRACE=1 tells on standard error how far a start got, and passes on what the driver,
// the browser and the engine's processes print (with JSC_logGC=1, say, the collector's pauses).
const trace = process.env.VARNEX_WEBKIT_TRACE ? (...a) => console.error("webkit:", ...a) : () => {};

/** The environment with `home` for the home folder and the XDG folders under it. */
export function homeEnvironment(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_STATE_HOME: join(home, ".local", "state"),
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function freeDisplay() {
  for (let n = 120; n < 400; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  throw new Error("no free X display number");
}

/** One WebDriver call; rejects with the driver's error (its `error` code on `.code`). */
function call(port, method, path, body, timeoutMs = 0) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(
      { host: "127.0.0.1", port, method, path, headers: data ? { "content-type": "application/json", "content-length": Buffer.byteLength(data) } : {} },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => {
          let parsed;
          try {
            parsed = JSON.parse(Buffer.concat(chunks).toString("utf8"));
          } catch {
            return reject(new Error(`WebDriver ${method} ${path}: HTTP ${response.statusCode}`));
          }
          const value = parsed?.value;
          if (response.statusCode >= 400 || value?.error) {
            const error = new Error(`WebDriver ${method} ${path}: ${value?.error}: ${value?.message}`);
            error.code = value?.error;
            return reject(error);
          }
          resolve(value);
        });
      },
    );
    req.on("error", reject);
    if (timeoutMs) req.setTimeout(timeoutMs, () => req.destroy(new Error(`WebDriver ${method} ${path}: no answer in ${timeoutMs} ms`)));
    if (data) req.write(data);
    req.end();
  });
}

async function startOnce({ proxy, browserArgs = [] }) {
  const home = mkdtempSync(join(tmpdir(), "varnex-webkit-home-"));
  const env = {
    ...homeEnvironment(home),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    // No session bus: nothing is started on one, nor looked for on the user's.
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    // As the program paints its pages (shell/linux/app.cpp).
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
  };
  mkdirSync(join(env.XDG_CONFIG_HOME, "gtk-3.0"), { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  writeFileSync(join(env.XDG_CONFIG_HOME, "gtk-3.0", "gtk.css"), chromeStyle);

  const children = [];
  // Should this process end first, its children end with it.
  const orphaned = () => {
    for (const child of children) {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
    }
  };
  process.on("exit", orphaned);
  const stop = async () => {
    process.off("exit", orphaned);
    for (const child of children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      // The driver's group holds the browser and the engine's processes too.
      const kill = (signal) => {
        try {
          process.kill(-child.pid, signal);
        } catch {
          child.kill(signal);
        }
      };
      kill("SIGTERM");
      for (let i = 0; i < 50 && child.exitCode === null && child.signalCode === null; i++) await sleep(100);
      if (child.exitCode === null && child.signalCode === null) kill("SIGKILL");
    }
    rmSync(home, { recursive: true, force: true });
  };

  try {
    const display = freeDisplay();
    const xvfb = spawn("Xvfb", [`:${display}`, "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore", detached: true });
    children.push(xvfb);
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display}`); i++) await sleep(50);
    if (!existsSync(`/tmp/.X11-unix/X${display}`)) throw new Error("Xvfb did not start");
    env.DISPLAY = `:${display}`;
    trace("Xvfb on", env.DISPLAY);

    const port = await freePort();
    const driver = spawn(driverBinary, [`--port=${port}`], { env, stdio: process.env.VARNEX_WEBKIT_TRACE ? ["ignore", "inherit", "inherit"] : "ignore", detached: true });
    children.push(driver);
    for (let i = 0; ; i++) {
      try {
        await call(port, "GET", "/status");
        break;
      } catch (error) {
        if (i > 100) throw error;
        await sleep(50);
      }
    }
    trace("driver on port", port);
    const capabilities = {
      "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation", ...browserArgs] },
      ...(proxy ? { proxy: { proxyType: "manual", httpProxy: proxy, sslProxy: proxy, noProxy: ["127.0.0.1"] } } : {}),
    };
    // (Now and then the browser never answers the driver: the caller starts again.)
    const { sessionId, capabilities: granted } = await call(port, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, 30_000);
    trace("session", sessionId);
    const session = (method, path, body) => call(port, method, `/session/${sessionId}${path}`, body);
    await session("POST", "/timeouts", { script: 3_600_000, pageLoad: 60_000, implicit: 0 });
    return {
      version: granted.browserVersion,
      display: env.DISPLAY,
      env,
      session,
      async close() {
        await session("DELETE", "").catch(() => {});
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/**
 * Starts Xvfb, WebKitWebDriver and a session. `proxy` (host:port) is where the engine sends every
 * request that is not for 127.0.0.1; `browserArgs` go to the MiniBrowser. The session's `close`
 * ends all of it.
 */
export async function startWebKit({ proxy, browserArgs } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce({ proxy, browserArgs });
    } catch (error) {
      if (attempt === 3) throw error;
      console.error(`WebKitGTK did not start (${error.message}); trying again`);
    }
  }
}
