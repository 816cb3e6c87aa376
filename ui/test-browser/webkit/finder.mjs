// The elements a locator's steps lead to, found in the page itself: CSS, the parent, the last
// match, a test id, text, and role with its accessible name, as the checks' locators mean them in
// Chromium (visible elements only for roles; text matched without case unless exact; the innermost
// element that holds a text). Sent to the page as source: it must use nothing from outside.
export function findInPage(steps) {
  const normal = (text) => (text ?? "").replace(/\s+/g, " ").trim();
  const hidden = (el) => {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (e.getAttribute("aria-hidden") === "true" || e.hidden) return true;
      const style = getComputedStyle(e);
      if (style.display === "none") return true;
      if (e === el && style.visibility !== "visible") return true;
    }
    return false;
  };
  const implicitRole = (el) => {
    const tag = el.localName;
    const type = (el.getAttribute("type") ?? "").toLowerCase();
    if (tag === "button") return "button";
    if (tag === "input") {
      if (["button", "submit", "reset", "image"].includes(type)) return "button";
      if (type === "checkbox") return "checkbox";
      if (type === "radio") return "radio";
      if (type === "range") return "slider";
      if (["", "text", "email", "tel", "url", "search"].includes(type)) return type === "search" ? "searchbox" : "textbox";
      return null;
    }
    if (tag === "textarea") return "textbox";
    if (/^h[1-6]$/.test(tag)) return "heading";
    if (tag === "img") return el.getAttribute("alt") === "" ? "presentation" : "img";
    if (tag === "a" && el.hasAttribute("href")) return "link";
    if (tag === "ul" || tag === "ol") return "list";
    if (tag === "li") return "listitem";
    if (tag === "table") return "table";
    if (tag === "dialog") return "dialog";
    if (tag === "main") return "main";
    if (tag === "nav") return "navigation";
    if (tag === "select") return "combobox";
    if ((tag === "section" || tag === "form") && (el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby"))) return tag === "form" ? "form" : "region";
    return null;
  };
  const roleOf = (el) => (el.getAttribute("role") ?? "").trim().split(/\s+/)[0] || implicitRole(el);
  const fromContent = (el, seen) => {
    let text = "";
    for (const child of el.childNodes) {
      if (child.nodeType === 3) text += child.textContent;
      else if (child.nodeType === 1 && !seen.has(child)) {
        if (child.getAttribute("aria-hidden") === "true" || getComputedStyle(child).display === "none") continue;
        seen.add(child);
        const label = child.getAttribute("aria-label");
        if (label) text += ` ${label} `;
        else if (child.localName === "img") text += ` ${child.getAttribute("alt") ?? ""} `;
        else {
          const block = getComputedStyle(child).display !== "inline";
          text += (block ? " " : "") + fromContent(child, seen) + (block ? " " : "");
        }
      }
    }
    return text;
  };
  const nameFromContent = new Set(["button", "tab", "heading", "link", "radio", "checkbox", "option", "menuitem", "cell", "columnheader", "row", "switch", "tooltip", "treeitem", "listitem", "note"]);
  const nameOf = (el) => {
    const by = el.getAttribute("aria-labelledby");
    if (by) {
      const parts = by.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean);
      if (parts.length) return normal(parts.map((p) => p.getAttribute("aria-label") || fromContent(p, new Set())).join(" "));
    }
    const label = el.getAttribute("aria-label");
    if (label && normal(label)) return normal(label);
    if (["input", "textarea", "select"].includes(el.localName)) {
      const labels = el.labels ? [...el.labels] : [];
      if (labels.length) return normal(labels.map((l) => fromContent(l, new Set([el]))).join(" "));
      if (el.localName === "input" && ["button", "submit", "reset"].includes(el.type)) return normal(el.value);
      return normal(el.getAttribute("title") ?? el.getAttribute("placeholder") ?? "");
    }
    if (el.localName === "img") return normal(el.getAttribute("alt") ?? el.getAttribute("title") ?? "");
    if (nameFromContent.has(roleOf(el))) {
      const text = normal(fromContent(el, new Set()));
      if (text) return text;
    }
    return normal(el.getAttribute("title") ?? "");
  };
  const matches = (value, { text, regex, flags, exact }) => {
    if (regex !== undefined) return new RegExp(regex, flags).test(value);
    return exact ? value === normal(text) : value.toLowerCase().includes(normal(text).toLowerCase());
  };
  const textOf = (el) => normal(el.localName === "input" && ["button", "submit"].includes(el.type) ? el.value : el.textContent);
  const skipped = new Set(["script", "style", "noscript", "template", "head", "title"]);
  // What text, roles and labels are looked for in: the root itself too, as in Chromium's locators.
  const below = (root) => (root.nodeType === 9 ? [root.documentElement, ...root.documentElement.querySelectorAll("*")] : [root, ...root.querySelectorAll("*")]);
  const within = (root, step) => {
    switch (step.kind) {
      case "css":
        return [...root.querySelectorAll(step.selector)];
      case "testid":
        return [...root.querySelectorAll(`[data-testid="${CSS.escape(step.id)}"]`)];
      case "text": {
        const hits = below(root).filter((el) => !skipped.has(el.localName) && matches(textOf(el), step));
        const hit = new Set(hits);
        // The innermost: an element whose child holds the text too is not itself the match.
        return hits.filter((el) => ![...el.children].some((c) => hit.has(c)));
      }
      case "label":
        return below(root).filter((el) => ["input", "textarea", "select"].includes(el.localName) && matches(nameOf(el), step));
      case "role":
        return below(root).filter((el) => {
          if (roleOf(el) !== step.role || hidden(el)) return false;
          if (step.selected !== undefined && (el.getAttribute("aria-selected") === "true") !== step.selected) return false;
          if (step.checked !== undefined && (el.getAttribute("aria-checked") === "true" || el.checked === true) !== step.checked) return false;
          return step.name === undefined || matches(nameOf(el), step.name);
        });
      default:
        throw new Error(`unknown step ${step.kind}`);
    }
  };
  let found = [document];
  for (const step of steps) {
    if (step.kind === "parent") found = found.map((el) => el.parentElement).filter(Boolean);
    else if (step.kind === "nth") found = found.length ? [found.at(step.index)].filter(Boolean) : [];
    else found = found.flatMap((root) => within(root, step));
    found = [...new Set(found)];
  }
  // In the order of the document.
  return found.filter((el) => el.nodeType === 1).sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}
