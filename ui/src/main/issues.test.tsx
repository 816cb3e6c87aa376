import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { IssueList, issueFieldLabels } from "./issues";

describe("issueFieldLabels", () => {
  it.each([
    ["ai.model", "Modell"],
    ["ai.reasoningEffort", "Modell"],
    ["templates", "Vorlagen"],
    ["templates.1.instruction", "Vorlagen"],
    ["activeTemplateId", "Aktive Vorlage"],
    ["shortcuts.region", "Kürzel"],
    ["overlay.opacity", "Deckkraft"],
    ["version", "Version"],
    ["", "Einstellungen"],
    ["unknown.member", "Einstellungen"],
    ["constructor", "Einstellungen"],
    ["toString", "Einstellungen"],
  ])("%j is labelled %j", (path, label) => {
    expect(issueFieldLabels(path)).toBe(label);
  });

  it("IssueList shows each issue as label: message, in order, and nothing for none", () => {
    const { container, rerender } = render(<IssueList issues={[]} />);
    expect(container.innerHTML).toBe("");
    rerender(
      <IssueList
        issues={[
          { path: "templates.0.instruction", message: "Die Instruktion der Vorlage darf nicht leer sein." },
          { path: "", message: "Zurücksetzen fehlgeschlagen: x" },
        ]}
      />,
    );
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "Vorlagen: Die Instruktion der Vorlage darf nicht leer sein.",
      "Einstellungen: Zurücksetzen fehlgeschlagen: x",
    ]);
  });
});
