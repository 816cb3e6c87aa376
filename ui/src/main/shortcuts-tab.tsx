import { shortcutActionLabels, shortcutActions } from "../shared/settings";
import { Input, Label } from "../shared/ui";
import type { ShortcutCheck, Shortcuts } from "./shortcut-checks";
import type { ShortcutAction } from "../shared/settings";

export const shortcutsTabTexts = {
  section: "Kürzel",
  note: "Geänderte Kürzel wirken sofort nach dem Speichern. Esc bricht eine Bereichsauswahl ab und ist nicht änderbar.",
  checking: "Wird geprüft …",
} as const;

export interface ShortcutsTabProps {
  draft: Shortcuts;
  checks: Readonly<Record<ShortcutAction, ShortcutCheck>>;
  onChange(shortcuts: Shortcuts): void;
}

export function ShortcutsTab({ draft, checks, onChange }: ShortcutsTabProps) {
  return (
    <section aria-label={shortcutsTabTexts.section} className="flex flex-col gap-3">
      <p role="note" className="text-[0.875rem] text-muted-foreground">
        {shortcutsTabTexts.note}
      </p>
      {shortcutActions.map((action) => {
        const check = checks[action];
        const id = `shortcut-${action}`;
        return (
          <div key={action} className="flex flex-col gap-1">
            <Label htmlFor={id}>{shortcutActionLabels[action]}</Label>
            <Input
              id={id}
              spellCheck={false}
              value={draft[action]}
              aria-invalid={check.state === "conflict"}
              aria-describedby={`${id}-check`}
              onChange={(event) => onChange({ ...draft, [action]: event.target.value })}
            />
            <p
              id={`${id}-check`}
              className={
                check.state === "conflict" ? "text-xs text-destructive" : "text-xs text-muted-foreground"
              }
            >
              {check.state === "checking" ? shortcutsTabTexts.checking : check.state === "conflict" ? check.text : ""}
            </p>
          </div>
        );
      })}
    </section>
  );
}
