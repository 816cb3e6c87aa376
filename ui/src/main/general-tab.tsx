import { opacityRange } from "../shared/settings";
import { Button, Slider } from "../shared/ui";
import type { VersionState } from "./use-app-version";

export const generalTexts = {
  section: "Allgemein",
  opacity: "Deckkraft des Overlays",
  percent: (value: number) => `${value} %`,
  // X11 lets every program read every window, so the overlay cannot be kept out of screen captures
  // or a shared screen; the tab says what holds rather than promise a protection.
  protection: "Aufnahmeschutz: unter X11 nicht möglich",
  protectionNote:
    "Bildschirmaufnahmen und geteilte Bildschirme zeigen das Overlay. Seine Anzeige steht daher immer auf „wird übertragen“, und es trägt einen roten Rahmen.",
  version: "Version",
  unknownVersion: (message: string) => `unbekannt (${message})`,
  check: "Nach Updates suchen",
  checkUnavailable: "Update-Prüfung noch nicht verfügbar",
  updatesOff: "Updates sind in diesem Build ausgeschaltet: Es ist kein Update-Server eingerichtet.",
} as const;

export function versionText(version: VersionState): string {
  switch (version.state) {
    case "loading":
      return "…";
    case "ready":
      return version.version;
    case "error":
      return generalTexts.unknownVersion(version.message);
  }
}

export interface GeneralTabProps {
  version: VersionState;
  onCheckForUpdates?: () => void;
  /** The build has no update server: the tab says so instead of offering a check. */
  updatesOff?: boolean;
  opacity: number;
  onOpacityChange(value: number): void;
  /** While the settings are being saved the slider stands still. */
  disabled?: boolean;
}

export function GeneralTab({ version, onCheckForUpdates, updatesOff, opacity, onOpacityChange, disabled }: GeneralTabProps) {
  return (
    <section aria-label={generalTexts.section} className="flex flex-col gap-4">
      <div className="flex flex-col gap-2.5">
        <div className="flex items-baseline justify-between gap-3">
          <span>{generalTexts.opacity}</span>
          <span className="text-muted-foreground tabular-nums">{generalTexts.percent(opacity)}</span>
        </div>
        <Slider
          min={opacityRange.min}
          max={opacityRange.max}
          step={opacityRange.step}
          value={[opacity]}
          disabled={disabled}
          aria-label={generalTexts.opacity}
          aria-valuetext={generalTexts.percent(opacity)}
          onValueChange={(values) => {
            const [value] = values;
            if (typeof value === "number") onOpacityChange(value);
          }}
        />
      </div>
      <div className="flex flex-col gap-1">
        <p>{generalTexts.protection}</p>
        <p className="text-xs text-muted-foreground">{generalTexts.protectionNote}</p>
      </div>
      {updatesOff ? (
        <div className="flex flex-col gap-1">
          <p>
            {generalTexts.version} {versionText(version)}
          </p>
          <p className="text-xs text-muted-foreground">{generalTexts.updatesOff}</p>
        </div>
      ) : (
        <div className="flex items-center justify-between gap-3">
          <span>
            {generalTexts.version} {versionText(version)}
          </span>
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={onCheckForUpdates === undefined}
            title={onCheckForUpdates === undefined ? generalTexts.checkUnavailable : undefined}
            onClick={onCheckForUpdates}
          >
            {generalTexts.check}
          </Button>
        </div>
      )}
    </section>
  );
}
