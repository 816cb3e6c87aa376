// The findings of a save, a load or a repair, each labelled by the field it concerns.
import { useState } from "react";
import type { SettingsIssue } from "../shared/settings";
import { Button } from "../shared/ui";
import { ConfirmDialog } from "./confirm-dialog";
import { useMounted } from "./use-mounted";

const fieldLabels: Readonly<Record<string, string>> = Object.freeze({
  ai: "Modell",
  templates: "Vorlagen",
  activeTemplateId: "Aktive Vorlage",
  shortcuts: "Kürzel",
  overlay: "Deckkraft",
  version: "Version",
});

/** The label in front of an issue, by the first segment of its path. */
export function issueFieldLabels(path: string): string {
  const first = path.split(".")[0];
  return Object.hasOwn(fieldLabels, first) ? fieldLabels[first] : "Einstellungen";
}

export function IssueList({ issues }: { issues: readonly SettingsIssue[] }) {
  if (issues.length === 0) return null;
  return (
    <ul role="alert" className="flex flex-col gap-1 text-sm text-destructive">
      {issues.map((issue, index) => (
        <li key={index} className="wrap-anywhere">
          {issueFieldLabels(issue.path)}: {issue.message}
        </li>
      ))}
    </ul>
  );
}

export const repairTexts = {
  button: "Ungültige Felder zurücksetzen",
  title: "Ungültige Felder zurücksetzen",
  description: "Die oben genannten Felder bekommen ihre Standardwerte; alles andere bleibt.",
  confirm: "Zurücksetzen",
  cancel: "Abbrechen",
} as const;

export function RepairInvalidFields({ repair }: { repair(): Promise<SettingsIssue[]> }) {
  const [confirming, setConfirming] = useState(false);
  const [issues, setIssues] = useState<SettingsIssue[]>([]);
  const mounted = useMounted();

  const run = () => {
    setConfirming(false);
    void repair().then((found) => mounted.current && setIssues(found));
  };

  return (
    <div className="flex flex-col gap-3">
      <Button type="button" variant="destructive" className="self-start" onClick={() => setConfirming(true)}>
        {repairTexts.button}
      </Button>
      <IssueList issues={issues} />
      <ConfirmDialog
        open={confirming}
        title={repairTexts.title}
        description={repairTexts.description}
        confirmLabel={repairTexts.confirm}
        cancelLabel={repairTexts.cancel}
        onConfirm={run}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}
