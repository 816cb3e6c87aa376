// Shared by the check modules: opening a test page, and what only one engine's driver offers, in
// a form that both engines serve (engines.mjs).

/** Opens a test page of pages/ and waits until it has rendered and its fonts are in. */
export async function openPage(page, origin, name, query = "") {
  await page.goto(`${origin}/test-browser/pages/${name}.html${query}`);
  await page.waitForFunction(() => document.body.dataset.testReady === "1");
  await page.evaluate(() => document.fonts.ready);
}

/**
 * The text of `locator` once it reads `expected`, or as it reads after `timeout` ms: what follows
 * input the driver has sent may be drawn a frame or two after the driver's call returns.
 */
export async function settledText(locator, expected, timeout = 2000) {
  const end = Date.now() + timeout;
  let text = await locator.textContent();
  while (text !== expected && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    text = await locator.textContent();
  }
  return text;
}

/** The addresses of the requests the page makes from now on, filled in as they are made. */
export const watchRequests = ({ engine }) => engine.watchRequests();

/**
 * Gives the page a screen of `width` × `height` at device scale `scale` where the engine can
 * emulate one; answers the scale the page has (WebKitGTK draws at its display's, 1 here).
 */
export const emulateScreen = ({ engine }, screen) => engine.emulateScreen(screen);

/** A screenshot of the view, into the file `path`. */
export const screenshot = ({ engine }, path) => engine.screenshot(path);

/** Lets the page write and read the clipboard where the engine asks for leave. */
export const allowClipboard = ({ engine }) => engine.allowClipboard();

/** The clipboard's text. */
export const clipboardText = ({ engine }) => engine.clipboardText();
