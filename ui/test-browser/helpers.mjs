// Shared by the check modules.

/** Opens a test page of pages/ and waits until it has rendered and its fonts are in. */
export async function openPage(page, origin, name, query = "") {
  await page.goto(`${origin}/test-browser/pages/${name}.html${query}`);
  await page.waitForFunction(() => document.body.dataset.testReady === "1");
  await page.evaluate(() => document.fonts.ready);
}
