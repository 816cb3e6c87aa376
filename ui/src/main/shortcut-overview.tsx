import { acceleratorKeys, KbdCombo } from "../shared/keys";
import { shortcutActionLabels, shortcutActions, type Settings } from "../shared/settings";

export const overviewTexts = {
  heading: "Kürzel",
  cancelSelection: "Auswahl abbrechen",
} as const;

// The key that ends a region selection is fixed, so it stands here whatever the settings say.
const cancelRow = { label: overviewTexts.cancelSelection, accelerator: "Escape" };

/** The shortcuts as stored, whether or not the core could register them. */
export function ShortcutOverview({ shortcuts }: { shortcuts: Settings["shortcuts"] }) {
  const rows = [
    ...shortcutActions.map((action) => ({ label: shortcutActionLabels[action], accelerator: shortcuts[action] })),
    cancelRow,
  ];
  return (
    <section aria-labelledby="shortcuts-heading" className="flex flex-col gap-2">
      <h2 id="shortcuts-heading" className="text-xs leading-4 font-medium text-muted-foreground">
        {overviewTexts.heading}
      </h2>
      <ul className="divide-y overflow-hidden rounded-lg border bg-card">
        {rows.map(({ label, accelerator }) => (
          <li key={label} className="flex h-10 items-center justify-between gap-3 px-3">
            <span className="text-[13px]">{label}</span>
            <KbdCombo keys={acceleratorKeys(accelerator)} />
          </li>
        ))}
      </ul>
    </section>
  );
}
