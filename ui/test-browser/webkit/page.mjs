// A page of a WebDriver session with the part of Playwright's page and locator interface that the
// checks and the bench use, so that one check runs in Chromium (Playwright) and in WebKitGTK
// (WebDriver) alike. Locators wait as Playwright's do: for one element, visible and enabled before
// an action, and fail when a locator that must mean one element means several.
import { writeFileSync } from "node:fs";
import { findInPage } from "./finder.mjs";

const timeoutMs = 15_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const finder = `(${findInPage})`;

// WebDriver's names of the keys the checks press.
const keys = {
  Enter: "\uE007", Escape: "\uE00C", Tab: "\uE004", Backspace: "\uE003", Delete: "\uE017", Space: " ",
  ArrowLeft: "\uE012", ArrowUp: "\uE013", ArrowRight: "\uE014", ArrowDown: "\uE015", Home: "\uE011", End: "\uE010",
  PageUp: "\uE00E", PageDown: "\uE00F", Shift: "\uE008", Control: "\uE009", Alt: "\uE00A", Meta: "\uE03D",
};
const buttons = { left: 0, middle: 1, right: 2 };

function keyActions(combo) {
  const parts = combo === "+" ? ["+"] : combo.split("+");
  const named = parts.map((p) => keys[p] ?? p);
  const main = named.at(-1);
  const modifiers = named.slice(0, -1);
  return [
    ...modifiers.map((value) => ({ type: "keyDown", value })),
    { type: "keyDown", value: main },
    { type: "keyUp", value: main },
    ...modifiers.reverse().map((value) => ({ type: "keyUp", value })),
  ];
}

const textStep = (text, exact) =>
  text instanceof RegExp ? { kind: "text", regex: text.source, flags: text.flags } : { kind: "text", text, exact: !!exact };

class Locator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps;
  }
  #with(step) {
    return new Locator(this.page, [...this.steps, step]);
  }
  locator(selector) {
    return this.#with(selector === ".." ? { kind: "parent" } : { kind: "css", selector });
  }
  getByRole(role, { name, exact, selected, checked } = {}) {
    return this.#with({ kind: "role", role, selected, checked, name: name === undefined ? undefined : textStep(name, exact) });
  }
  getByText(text, { exact } = {}) {
    return this.#with(textStep(text, exact));
  }
  getByTestId(id) {
    return this.#with({ kind: "testid", id });
  }
  getByLabel(text, { exact } = {}) {
    return this.#with({ ...textStep(text, exact), kind: "label" });
  }
  last() {
    return this.#with({ kind: "nth", index: -1 });
  }
  first() {
    return this.#with({ kind: "nth", index: 0 });
  }

  /** Runs `body` (source of a function of the elements and `arg`) on what the locator finds now. */
  #run(body, arg) {
    return this.page.script(`const els = ${finder}(arguments[0]); return (${body})(els, arguments[1]);`, [this.steps, arg]);
  }

  /** Waits until the locator finds one element that `ready` (source) accepts, then runs `fn` on it. */
  async #one(fn, arg, ready = "() => true") {
    const deadline = Date.now() + timeoutMs;
    let last = "";
    for (;;) {
      const outcome = await this.#run(
        `(els, arg) => {
          if (els.length > 1) return { strict: els.length };
          if (els.length === 0) return { wait: "no element" };
          if (!(${ready})(els[0])) return { wait: "not ready" };
          const v = (${fn})(els[0], arg);
          return { value: v === undefined ? null : v, undef: v === undefined };
        }`,
        arg,
      );
      if (outcome.strict) throw new Error(`strict mode violation: ${JSON.stringify(this.steps)} resolved to ${outcome.strict} elements`);
      if (!outcome.wait) return outcome.undef ? undefined : outcome.value;
      last = outcome.wait;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${JSON.stringify(this.steps)}: ${last}`);
      await sleep(50);
    }
  }

  count() {
    return this.#run("(els) => els.length");
  }
  allTextContents() {
    return this.#run("(els) => els.map((e) => e.textContent)");
  }
  evaluateAll(fn, arg) {
    return this.#run(`(els, arg) => (${fn})(els, arg)`, arg);
  }
  evaluate(fn, arg) {
    return this.#one(fn.toString(), arg);
  }
  textContent() {
    return this.#one("(e) => e.textContent");
  }
  getAttribute(name) {
    return this.#one("(e, name) => e.getAttribute(name)", name);
  }
  inputValue() {
    return this.#one("(e) => e.value");
  }
  isDisabled() {
    // Also through a disabled fieldset, or an ancestor that says it is.
    return this.#one("(e) => e.matches(':disabled') || e.closest('[aria-disabled=true]') !== null");
  }
  async isEnabled() {
    return !(await this.isDisabled());
  }
  isChecked() {
    return this.#one("(e) => e.checked === true || e.getAttribute('aria-checked') === 'true' || e.getAttribute('data-state') === 'checked'");
  }

  async waitFor({ state = "visible" } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const facts = await this.#run(`(els) => els.map((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility === "visible";
      })`);
      if (state === "visible" && facts.length > 1) throw new Error(`strict mode violation: ${JSON.stringify(this.steps)} resolved to ${facts.length} elements`);
      const done = { visible: facts[0] === true, attached: facts.length > 0, detached: facts.length === 0, hidden: facts.length === 0 || facts[0] === false }[state];
      if (done) return;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${JSON.stringify(this.steps)} to be ${state}`);
      await sleep(50);
    }
  }

  // Scrolled into view, visible, enabled, not moving and not covered at the point: where a click goes.
  #point(position) {
    return this.#one(
      `(e, position) => {
        e.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
        const r = e.getBoundingClientRect();
        const x = r.left + (position ? position.x : r.width / 2);
        const y = r.top + (position ? position.y : r.height / 2);
        const hit = document.elementFromPoint(x, y);
        if (!hit || (hit !== e && !e.contains(hit))) return null;
        return { x, y };
      }`,
      position,
      `(e) => {
        const r = e.getBoundingClientRect();
        if (!(r.width > 0 && r.height > 0) || getComputedStyle(e).visibility !== "visible" || e.disabled) return false;
        const last = e.__varnexLastRect;
        e.__varnexLastRect = [r.x, r.y, r.width, r.height].join();
        return last === e.__varnexLastRect;
      }`,
    );
  }

  async click({ position, button = "left" } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const point = await this.#point(position);
      if (point) return this.page.mouse.click(point.x, point.y, { button });
      if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms: ${JSON.stringify(this.steps)} is covered by another element`);
      await sleep(50);
    }
  }
  async check() {
    if (!(await this.isChecked())) await this.click();
  }
  focus() {
    return this.#one("(e) => { e.focus(); }");
  }
  async fill(value) {
    // As typing would: the field's text is selected and replaced, so that the page hears input.
    await this.#one(
      `(e, value) => {
        e.focus();
        if (typeof e.select === "function") e.select();
        else document.getSelection().selectAllChildren(e);
        if (value === "") document.execCommand("delete");
        else document.execCommand("insertText", false, value);
      }`,
      value,
      "(e) => !e.disabled && !e.readOnly",
    );
  }
  async press(combo) {
    await this.focus();
    await this.page.keyboard.press(combo);
  }
  async pressSequentially(text) {
    await this.focus();
    await this.page.keyboard.type(text);
  }
}

export class WebDriverPage {
  constructor(session) {
    this.session = session;
    this.pointer = { x: 0, y: 0 };
    /** Whether a button other than the left one was pressed (see engines.mjs). */
    this.pressedOtherButtons = false;
    const page = this;
    this.mouse = {
      async move(x, y, { steps = 1 } = {}) {
        const from = page.pointer;
        const moves = [];
        for (let i = 1; i <= steps; i++) {
          moves.push({ type: "pointerMove", origin: "viewport", duration: 0, x: Math.round(from.x + ((x - from.x) * i) / steps), y: Math.round(from.y + ((y - from.y) * i) / steps) });
        }
        page.pointer = { x, y };
        await page.pointerActions(moves);
      },
      down: ({ button = "left" } = {}) => {
        page.pressedOtherButtons ||= button !== "left";
        return page.pointerActions([{ type: "pointerDown", button: buttons[button] }]);
      },
      up: ({ button = "left" } = {}) => page.pointerActions([{ type: "pointerUp", button: buttons[button] }]),
      async click(x, y, { button = "left" } = {}) {
        page.pointer = { x, y };
        page.pressedOtherButtons ||= button !== "left";
        await page.pointerActions([
          { type: "pointerMove", origin: "viewport", duration: 0, x: Math.round(x), y: Math.round(y) },
          { type: "pointerDown", button: buttons[button] },
          { type: "pointerUp", button: buttons[button] },
        ]);
      },
    };
    this.keyboard = {
      press: (combo) => page.actions([{ type: "key", id: "keyboard", actions: keyActions(combo) }]),
      type: (text) => page.actions([{ type: "key", id: "keyboard", actions: [...text].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]) }]),
    };
  }

  actions(list) {
    return this.session("POST", "/actions", { actions: list });
  }
  pointerActions(list) {
    return this.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: list }]);
  }

  /** Runs script source with `args`; a promise it returns is waited for. */
  script(source, args = []) {
    return this.session("POST", "/execute/sync", { script: source, args });
  }

  async evaluate(fn, arg) {
    const source = typeof fn === "function" ? fn.toString() : `() => (${fn})`;
    const { value, undef } = await this.script(
      `return Promise.resolve((${source})(arguments[0])).then((v) => ({ value: v === undefined ? null : v, undef: v === undefined }));`,
      [arg === undefined ? null : arg],
    );
    return undef ? undefined : value;
  }

  async waitForFunction(fn, arg, { timeout = 30_000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${fn}`);
      await sleep(50);
    }
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  async goto(url) {
    await this.takeErrors();
    await this.session("POST", "/url", { url });
  }

  async waitForLoadState() {
    await this.waitForFunction(() => document.readyState === "complete");
  }

  /** The uncaught errors the page recorded (see `errorRecorder`) since the last call. */
  async takeErrors() {
    return (await this.script("const e = window.__varnexPageErrors ?? []; window.__varnexPageErrors = []; return e;").catch(() => [])) ?? [];
  }

  async setViewportSize({ width, height }) {
    for (let i = 0; i < 3; i++) {
      const [innerWidth, innerHeight, outerWidth, outerHeight] = await this.script("return [innerWidth, innerHeight, outerWidth, outerHeight]");
      if (innerWidth === width && innerHeight === height) return;
      await this.session("POST", "/window/rect", { width: width + outerWidth - innerWidth, height: height + outerHeight - innerHeight });
    }
    const [w, h] = await this.script("return [innerWidth, innerHeight]");
    if (w !== width || h !== height) throw new Error(`the view is ${w} × ${h}, not ${width} × ${height}`);
  }

  async screenshot({ path } = {}) {
    const png = Buffer.from(await this.session("GET", "/screenshot"), "base64");
    if (path) writeFileSync(path, png);
    return png;
  }

  locator(selector) {
    return new Locator(this, [{ kind: "css", selector }]);
  }
  getByRole(role, options) {
    return new Locator(this, []).getByRole(role, options);
  }
  getByText(text, options) {
    return new Locator(this, []).getByText(text, options);
  }
  getByTestId(id) {
    return new Locator(this, []).getByTestId(id);
  }
  getByLabel(text, options) {
    return new Locator(this, []).getByLabel(text, options);
  }
  textContent(selector) {
    return this.locator(selector).textContent();
  }
  $eval(selector, fn, arg) {
    return this.locator(selector).evaluate(fn, arg);
  }
  $$eval(selector, fn, arg) {
    return this.locator(selector).evaluateAll(fn, arg);
  }
  async waitForSelector(selector, { state = "visible" } = {}) {
    await this.locator(selector).first().waitFor({ state });
  }
}

/**
 * A script the test server puts first into each page it serves to WebKitGTK, which tells no
 * WebDriver client of uncaught errors: it keeps them for `takeErrors`, and takes itself out of
 * the document, which the checks read.
 */
export const errorRecorder =
  "<script>(() => { const e = (window.__varnexPageErrors = []); " +
  "addEventListener('error', (event) => e.push(String(event.error ?? event.message))); " +
  "addEventListener('unhandledrejection', (event) => e.push(String(event.reason))); " +
  "document.currentScript.remove(); })()</script>";
