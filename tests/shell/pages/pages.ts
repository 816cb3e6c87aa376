// The shell's checks as seen from inside its pages. Every page learns from the harness what to
// run; results go back with the harness's own commands, and the harness decides pass or fail.
import { bridge, createChannel, invoke, listen } from "../../../ui/src/shared/bridge";

interface Config {
  scenario: "test" | "bench";
  port: number;
  matrix: string[];
  floodThreads: number;
  floodPerThread: number;
  bodyLimit: number;
  depthLimit: number;
}

interface MatrixResult {
  command: string;
  outcome: "ok" | "rejected";
  text: string;
}

const label = bridge.currentWindow().label;
const logElement = document.getElementById("log");

function log(line: string): void {
  if (logElement) logElement.textContent += line + "\n";
}

function describe(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return JSON.stringify(error);
}

async function report(name: string, ok: boolean, detail = ""): Promise<void> {
  log(`${ok ? "PASS" : "FAIL"} ${name} ${detail}`);
  await invoke("report", { name, ok, detail });
}

async function check(name: string, body: () => Promise<string | null>): Promise<void> {
  let problem: string | null;
  try {
    problem = await body();
  } catch (error) {
    problem = `threw ${describe(error)}`;
  }
  await report(name, problem === null, problem ?? "");
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

// Arguments for every facility command of the matrix. The labels in it are forged: the shell must
// take the caller from the web view, never from here.
const forged = {
  label: "main",
  windowLabel: "main",
  window: "main",
  target: "main",
  event: "test://matrix",
  handler: 999999,
  eventId: 999999,
  value: false,
  x: 0,
  y: 0,
  key: "k",
  rid: 987654,
  path: "matrix.json",
};

async function runMatrix(config: Config): Promise<void> {
  const results: MatrixResult[] = [];
  for (const command of config.matrix) {
    try {
      await invoke(command, forged);
      results.push({ command, outcome: "ok", text: "" });
    } catch (error) {
      results.push({ command, outcome: "rejected", text: describe(error) });
    }
  }
  await invoke("matrix_result", { ...forged, results });
}

async function listenForPing(): Promise<void> {
  await listen<{ n: number }>("test://ping", ({ payload }) => {
    invoke("saw_event", { event: "test://ping", n: payload.n }).catch(() => {});
  });
}

// JSON text with object keys sorted, so that key order does not count.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : 1));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v)}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

function equalBytes(buffer: ArrayBuffer, expected: number[]): string | null {
  const got = new Uint8Array(buffer);
  if (got.length !== expected.length) return `length ${got.length}, expected ${expected.length}`;
  for (let i = 0; i < got.length; i++) if (got[i] !== expected[i]) return `byte ${i} is ${got[i]}`;
  return null;
}

async function flood(threads: number, perThread: number): Promise<string | null> {
  const next = new Array<number>(threads).fill(0);
  let received = 0;
  let problem: string | null = null;
  let finished: () => void = () => {};
  const complete = new Promise<void>((done) => (finished = done));
  const channel = createChannel<{ thread: number; n: number }>(({ thread, n }) => {
    if (problem === null && n !== next[thread]) problem = `thread ${thread}: got ${n}, expected ${next[thread]}`;
    next[thread] = n + 1;
    received += 1;
    if (received === threads * perThread) finished();
  });
  await invoke("flood", { onEvent: channel, threads, perThread });
  await Promise.race([complete, sleep(20000)]);
  if (problem) return problem;
  if (received !== threads * perThread) return `received ${received} of ${threads * perThread}`;
  return null;
}

// Messages that come while the page is busy reach it together once it is free, not one call each:
// each call would be a task of the web process ahead of the other pages' replies.
async function busyPageTakesMessagesTogether(): Promise<string | null> {
  const seen: number[] = [];
  let deliveries = 0;
  let inDelivery = false;
  let finished: () => void = () => {};
  const complete = new Promise<void>((done) => (finished = done));
  const channel = createChannel<{ n: number }>(({ n }) => {
    // The messages of one delivery arrive within one task, before its microtasks.
    if (!inDelivery) {
      inDelivery = true;
      deliveries += 1;
      queueMicrotask(() => (inDelivery = false));
    }
    seen.push(n);
    if (n === 0) {
      const busyUntil = performance.now() + 600;
      while (performance.now() < busyUntil);
    }
    if (n === 100) finished();
  });
  await invoke("burst", { onEvent: channel });
  await Promise.race([complete, sleep(10000)]);
  if (seen.length !== 101 || seen.some((n, i) => n !== i)) return `messages ${JSON.stringify(seen)}`;
  return deliveries <= 3 ? null : `${deliveries} deliveries for a page that was busy while 100 messages came`;
}

// A call with a body written by hand: the bridge could not even build these values.
async function post(command: string, body: string): Promise<{ status: number; value: unknown }> {
  const response = await fetch(`ipc://localhost/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body,
  });
  return { status: response.status, value: await response.json() };
}

async function bodyLimits(config: Config): Promise<string | null> {
  const nested = (depth: number) => "[".repeat(depth) + "]".repeat(depth);
  const deep = nested(200000);
  const cases: { command: string; body: string; status: number; value: unknown }[] = [
    { command: "echo", body: deep, status: 400, value: "invalid JSON arguments for command echo" },
    {
      command: "event:emit",
      body: `{"event":"test://deep","payload":${deep}}`,
      status: 400,
      value: "invalid JSON arguments for command event:emit",
    },
    {
      command: "echo",
      body: `{"a":${nested(config.depthLimit - 1)}}`,
      status: 200,
      value: { a: JSON.parse(nested(config.depthLimit - 1)) },
    },
    {
      command: "echo",
      body: `"${"a".repeat(config.bodyLimit - 1)}"`,
      status: 413,
      value: `the arguments of command echo are larger than ${config.bodyLimit} bytes`,
    },
  ];
  for (const c of cases) {
    const got = await post(c.command, c.body);
    if (got.status !== c.status || canonical(got.value) !== canonical(c.value))
      return `${c.command} (${c.body.length} bytes): ${got.status} ${JSON.stringify(got.value).slice(0, 200)}`;
  }
  return null;
}

// References written into the arguments by hand: none of them is a channel this page made, so the
// shell refuses each before the command's body runs.
async function foreignChannels(): Promise<string | null> {
  for (const id of [1, 999999]) {
    try {
      await invoke("ordered", { onEvent: `__CHANNEL__:${id}` });
      return `__CHANNEL__:${id} was accepted`;
    } catch (error) {
      if (error !== `channel __CHANNEL__:${id} was not created by the calling page`) return `${id}: ${describe(error)}`;
    }
  }
  return null;
}

// A channel serves the one call that it was announced for.
async function channelServesOneCall(): Promise<string | null> {
  const channel = createChannel<unknown>(() => {});
  await invoke("ordered", { onEvent: channel });
  try {
    await invoke("ordered", { onEvent: `__CHANNEL__:${channel.id}` });
    return "a second call took the channel again";
  } catch (error) {
    return error === `channel __CHANNEL__:${channel.id} was not created by the calling page` ? null : describe(error);
  }
}

// Calls refused before their channel is read leave nothing behind: far more of them than a page
// could hold open at once, and an ask still gets its answer.
async function refusedCallsKeepNoChannel(): Promise<string | null> {
  const refusals: [string, Record<string, unknown>, string][] = [
    ["ask", {}, "invalid args `question` for command `ask`: command ask missing required key question"],
    ["window:show", {}, "Command window:show not allowed by ACL"],
    ["no_such_command", {}, "Command no_such_command not found"],
  ];
  for (let i = 0; i < 1100; i++) {
    const [command, args, text] = refusals[i % refusals.length];
    try {
      await invoke(command, { ...args, onEvent: createChannel<unknown>(() => {}) });
      return `call ${i} (${command}) was answered`;
    } catch (error) {
      if (error !== text) return `call ${i} (${command}): ${describe(error)}`;
    }
  }
  const messages: unknown[] = [];
  const channel = createChannel<unknown>((message) => messages.push(message));
  await invoke("ask", { question: "noch da?", onEvent: channel });
  for (let i = 0; i < 100 && messages.length === 0; i++) await sleep(20);
  const got = JSON.stringify(messages);
  return got === JSON.stringify([{ text: "noch da?", type: "done" }]) ? null : `the ask's channel got ${got}`;
}

async function mainTests(config: Config): Promise<void> {
  await check("json reply", async () => {
    const sent = { a: 1, text: "Grüße „zitiert“ …", nested: [1, null, true, { deep: "x" }] };
    const got = await invoke<unknown>("echo", sent);
    return canonical(got) === canonical(sent) ? null : `got ${JSON.stringify(got)}`;
  });
  await check("bytes reply as ArrayBuffer", async () => {
    const got = await invoke<unknown>("bytes");
    if (!(got instanceof ArrayBuffer)) return `got ${Object.prototype.toString.call(got)}`;
    const expected = [...Array(256).keys(), ...[...Array(256).keys()].reverse()];
    return equalBytes(got, expected);
  });
  await check("rejection value", async () => {
    try {
      await invoke("reject_me");
      return "resolved";
    } catch (error) {
      return JSON.stringify(error) === JSON.stringify({ kind: "keychain", message: "nein" })
        ? null
        : `rejected with ${JSON.stringify(error)}`;
    }
  });
  await check("unknown command", async () => {
    try {
      await invoke("no_such_command");
      return "resolved";
    } catch (error) {
      return error === "Command no_such_command not found" ? null : `rejected with ${describe(error)}`;
    }
  });
  await check("dropped responder rejects", async () => {
    try {
      await invoke("drop_me");
      return "resolved";
    } catch {
      return null;
    }
  });
  await check("arguments too deep or too large are refused before the command", () => bodyLimits(config));
  await check("channel messages from four threads", () => flood(config.floodThreads, config.floodPerThread));
  await check("channel message keeps its member order; written texts arrive as data", async () => {
    const messages: Record<string, unknown>[] = [];
    const channel = createChannel<Record<string, unknown>>((message) => messages.push(message));
    await invoke("ordered", { onEvent: channel });
    await sleep(200);
    const keys = messages[0] ? Object.keys(messages[0]) : [];
    if (JSON.stringify(keys) !== JSON.stringify(["type", "requestId", "model"])) return `keys ${keys}`;
    const expected = [
      { type: "delta", delta: "</script>\"'`${1}\u2028\ufffd\ufffd" },
      { type: "done", n: 3 },
    ];
    const rest = JSON.stringify(messages.slice(1));
    return rest === JSON.stringify(expected) ? null : `messages ${rest}`;
  });
  await check("a channel serves the one call it was announced for", channelServesOneCall);
  await check("a busy page takes the messages that came meanwhile together", busyPageTakesMessagesTogether);
  await check("calls refused before their channel is read keep none", refusedCallsKeepNoChannel);
  await check("other pages ready", async () => {
    await invoke("await_pages");
    return null;
  });
  await check("event reaches only overlay", async () => {
    const seen = await invoke<string[]>("trigger_overlay_event");
    return JSON.stringify(seen) === JSON.stringify(["overlay"]) ? null : `seen by ${JSON.stringify(seen)}`;
  });
  await check("fetch to loopback blocked by the policy", async () => {
    const violations: string[] = [];
    const onViolation = (event: SecurityPolicyViolationEvent) => violations.push(event.effectiveDirective);
    document.addEventListener("securitypolicyviolation", onViolation);
    try {
      await fetch(`http://127.0.0.1:${config.port}/`, { method: "GET" });
      return "fetch succeeded";
    } catch {
      await sleep(200);
      return violations.includes("connect-src") ? null : `no connect-src violation (${violations.join(", ")})`;
    } finally {
      document.removeEventListener("securitypolicyviolation", onViolation);
    }
  });
  await check("page has secure-context features", async () =>
    typeof crypto.randomUUID === "function" && window.isSecureContext ? null : "no secure context",
  );
  await runMatrix(config);
  await invoke("main_done");
}

async function bench(): Promise<void> {
  const rounds = 2000;
  for (let i = 0; i < 100; i++) await invoke("echo", { i });
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    await invoke("echo", { i });
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const messages = 100000;
  const start = performance.now();
  const problem = await flood(1, messages);
  const elapsed = performance.now() - start;
  await invoke("bench_result", {
    rounds,
    medianMs: times[Math.floor(rounds / 2)],
    p99Ms: times[Math.floor(rounds * 0.99)],
    meanMs: times.reduce((a, b) => a + b, 0) / rounds,
    messages,
    channelMs: elapsed,
    problem,
  });
}

async function start(): Promise<void> {
  const config = await invoke<Config>("config");
  if (config.scenario === "bench") {
    if (label === "main") await bench();
    return;
  }
  // A window the grants do not know (the probe) may not even listen.
  if (label !== "probe") await listenForPing();
  if (label === "main") {
    await mainTests(config);
  } else {
    await runMatrix(config);
    // Channel 1 is the main page's first; the selection page makes none of its own.
    if (label === "selection") await check("another page's or an unknown channel is refused", foreignChannels);
    await invoke("page_ready");
  }
}

start().catch((error) => {
  log(`FAIL start ${describe(error)}`);
  invoke("report", { name: `start of ${label}`, ok: false, detail: describe(error) }).catch(() => {});
});
