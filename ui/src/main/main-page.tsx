// The page of the main window: name and version, the program-wide alerts, the shortcut overview,
// the settings dialog and the update status.
import { Sparkles } from "lucide-react";
import { useSettings } from "../shared/settings";
import { Badge, ErrorAlert } from "../shared/ui";
import { SettingsDialog } from "./settings-dialog";
import { ShortcutOverview } from "./shortcut-overview";
import { useShortcutFailures } from "./shortcut-failures";
import { useAppVersion, type VersionState } from "./use-app-version";
import { UpdaterStatus } from "./updater-status";
import { useUpdater } from "./updater";
import { sessionTexts, useWaylandSession } from "./display-session";

export const mainPageTexts = {
  name: "Varnex",
  unknownVersion: "Version unbekannt",
  unreadable: (message: string) => `Einstellungen nicht lesbar: ${message}`,
  background: "Läuft im Hintergrund. Über das Tray-Symbol öffnen oder beenden.",
} as const;

export function VersionBadge({ version }: { version: VersionState }) {
  switch (version.state) {
    case "loading":
      return <Badge variant="outline">…</Badge>;
    case "ready":
      return <Badge variant="secondary">v{version.version}</Badge>;
    case "error":
      return (
        <Badge variant="destructive" title={version.message}>
          {mainPageTexts.unknownVersion}
        </Badge>
      );
  }
}

export function MainPage() {
  // The order of these hooks is the order in which the page asks the core at start.
  const version = useAppVersion();
  const shortcutAlerts = useShortcutFailures();
  const settings = useSettings();
  const updater = useUpdater();
  const wayland = useWaylandSession();
  const { state } = settings;

  return (
    <main className="flex min-h-screen flex-col bg-background">
      <header className="flex h-14 shrink-0 items-center gap-3 border-b px-5">
        <span aria-hidden="true" className="keycap-surface flex size-7 items-center justify-center rounded-md">
          <Sparkles className="size-3.5 text-info" />
        </span>
        <h1 className="text-[15px] font-medium tracking-[0.2px]">{mainPageTexts.name}</h1>
        <VersionBadge version={version} />
        <div className="ml-auto">
          <SettingsDialog
            settings={settings}
            version={version}
            onCheckForUpdates={updater.checkNow}
            updatesOff={updater.state.kind === "off"}
          />
        </div>
      </header>
      <div className="flex flex-1 flex-col gap-5 p-5">
        {state.status === "unreadable" && <ErrorAlert text={mainPageTexts.unreadable(state.message)} />}
        {shortcutAlerts.map((text, index) => (
          <ErrorAlert key={index} text={text} />
        ))}
        <p className="text-[13px] leading-relaxed text-muted-foreground">{mainPageTexts.background}</p>
        {wayland && <p className="text-[13px] leading-relaxed text-muted-foreground">{sessionTexts.wayland}</p>}
        {state.status === "ready" && <ShortcutOverview shortcuts={state.settings.shortcuts} />}
      </div>
      {updater.state.kind !== "off" && (
        <footer className="shrink-0 border-t px-5 py-3">
          <UpdaterStatus updater={updater} />
        </footer>
      )}
    </main>
  );
}
