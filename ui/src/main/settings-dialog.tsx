// The settings dialog: a draft of the saved settings that is written only by "Speichern", and
// never thrown away without asking.
import { SlidersHorizontal } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import type { SettingsApi, SettingsIssue } from "../shared/settings";
import {
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from "../shared/ui";
import { ApiKeySection, useKeyStatus } from "./api-key";
import { ConfirmDialog } from "./confirm-dialog";
import { IssueList, RepairInvalidFields } from "./issues";
import { SettingsForm, type SettingsTab } from "./settings-form";
import type { VersionState } from "./use-app-version";

export const dialogTexts = {
  trigger: "Einstellungen",
  title: "Einstellungen",
  description: "API-Schlüssel, Modell, Vorlagen, Kürzel, Deckkraft und Version",
  loading: "Lädt …",
  unreadable: "Einstellungen nicht lesbar: ",
  discardTitle: "Ungespeicherte Änderungen",
  discardDescription: "Die Änderungen an den Einstellungen gehen verloren.",
  discard: "Verwerfen",
  keepEditing: "Weiter bearbeiten",
} as const;

export interface SettingsDialogProps {
  settings: SettingsApi;
  version: VersionState;
  onCheckForUpdates?: () => void;
  /** The build has no update server. */
  updatesOff?: boolean;
}

export function SettingsDialog({ settings, version, onCheckForUpdates, updatesOff }: SettingsDialogProps) {
  const [open, setOpen] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [tab, setTab] = useState<SettingsTab>("ai");

  const onOpenChange = (next: boolean) => {
    if (next) {
      setOpen(true);
      return;
    }
    if (dirty) {
      setConfirming(true);
      return;
    }
    setOpen(false);
    setDirty(false);
  };

  const discard = () => {
    setConfirming(false);
    setDirty(false);
    setOpen(false);
  };

  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogTrigger asChild>
          <Button type="button" variant="secondary" size="sm">
            <SlidersHorizontal />
            {dialogTexts.trigger}
          </Button>
        </DialogTrigger>
        <DialogContent className="max-h-[calc(100vh-2rem)] min-h-[min(32rem,calc(100vh-2rem))] grid-rows-[auto_1fr] overflow-y-auto pb-0 sm:max-w-[32rem]">
          <DialogHeader>
            <DialogTitle>{dialogTexts.title}</DialogTitle>
            <DialogDescription className="sr-only">{dialogTexts.description}</DialogDescription>
          </DialogHeader>
          {open && (
            <SettingsDialogBody
              api={settings}
              version={version}
              onCheckForUpdates={onCheckForUpdates}
              updatesOff={updatesOff}
              onDirtyChange={setDirty}
              tab={tab}
              onTabChange={setTab}
            />
          )}
        </DialogContent>
      </Dialog>
      <ConfirmDialog
        open={confirming}
        title={dialogTexts.discardTitle}
        description={dialogTexts.discardDescription}
        confirmLabel={dialogTexts.discard}
        cancelLabel={dialogTexts.keepEditing}
        onConfirm={discard}
        onCancel={() => setConfirming(false)}
      />
    </>
  );
}

export interface SettingsDialogBodyProps {
  api: SettingsApi;
  version: VersionState;
  onCheckForUpdates?: () => void;
  /** The build has no update server. */
  updatesOff?: boolean;
  onDirtyChange(dirty: boolean): void;
  tab: SettingsTab;
  onTabChange(tab: SettingsTab): void;
}

export function SettingsDialogBody({
  api,
  version,
  onCheckForUpdates,
  updatesOff,
  onDirtyChange,
  tab,
  onTabChange,
}: SettingsDialogBodyProps) {
  const keyStatus = useKeyStatus();
  const [carried, setCarried] = useState<{ key: string; issues: SettingsIssue[] } | null>(null);
  const { state } = api;
  const savedKey = state.status === "ready" ? JSON.stringify(state.settings) : "";
  // Read when the save ends, by which time the form it started in has been replaced.
  const currentKey = useRef(savedKey);
  currentKey.current = savedKey;
  const onOrphanIssues = useCallback(
    (issues: SettingsIssue[]) => setCarried({ key: currentKey.current, issues }),
    [],
  );

  if (state.status === "loading") {
    return <p className="pb-6 text-sm text-muted-foreground">{dialogTexts.loading}</p>;
  }
  // Until the settings are usable they cannot be edited; the key does not live in them.
  if (state.status !== "ready") {
    return (
      <div className="flex flex-col gap-4 pb-6">
        <ApiKeySection keyStatus={keyStatus} />
        {state.status === "unreadable" ? (
          <p role="alert" className="text-sm wrap-anywhere text-destructive">
            {dialogTexts.unreadable}
            {state.message}
          </p>
        ) : (
          <IssueList issues={state.issues} />
        )}
        {state.status === "invalid" && <RepairInvalidFields repair={api.repair} />}
      </div>
    );
  }
  return (
    <SettingsForm
      key={savedKey}
      saved={state.settings}
      save={api.save}
      keyStatus={keyStatus}
      version={version}
      onCheckForUpdates={onCheckForUpdates}
      updatesOff={updatesOff}
      onDirtyChange={onDirtyChange}
      tab={tab}
      onTabChange={onTabChange}
      carriedIssues={carried?.key === savedKey ? carried.issues : undefined}
      onOrphanIssues={onOrphanIssues}
    />
  );
}
