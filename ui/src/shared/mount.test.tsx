import { afterEach, describe, expect, it } from "vitest";
import { mountPage } from "./mount";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("mountPage", () => {
  it.each(["index.html", "overlay.html", "selection.html"])("without #root, %s throws and shows nothing", (page) => {
    document.body.innerHTML = '<div id="other"></div>';
    expect(() => mountPage(page, <p>Seite</p>)).toThrow(new Error(`#root element missing in ${page}`));
    expect(document.body.innerHTML).toBe('<div id="other"></div>');
  });
});
