// The draft of the settings in four tabs, saved as a whole by "Speichern".
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { Settings, SettingsIssue } from "../shared/settings";
import { Button, Tabs, TabsContent, TabsList, TabsTrigger } from "../shared/ui";
import { AiTab } from "./ai-tab";
import type { KeyStatusApi } from "./api-key";
import type { ConnectionTestRequest } from "./connection-test";
import { GeneralTab } from "./general-tab";
import { IssueList } from "./issues";
import { useShortcutChecks } from "./shortcut-checks";
import { ShortcutsTab } from "./shortcuts-tab";
import { TemplatesTab } from "./templates-tab";
import type { VersionState } from "./use-app-version";
import { useMounted } from "./use-mounted";

export const settingsTabs = [
  { value: "ai", label: "KI" },
  { value: "templates", label: "Vorlagen" },
  { value: "shortcuts", label: "Kürzel" },
  { value: "general", label: "Allgemein" },
] as const;
export type SettingsTab = (typeof settingsTabs)[number]["value"];

export const formTexts = { save: "Speichern" } as const;

export interface SettingsFormProps {
  saved: Settings;
  save(settings: Settings): Promise<SettingsIssue[]>;
  keyStatus: KeyStatusApi;
  version: VersionState;
  onCheckForUpdates?: () => void;
  /** The build has no update server. */
  updatesOff?: boolean;
  onDirtyChange(dirty: boolean): void;
  tab: SettingsTab;
  onTabChange(tab: SettingsTab): void;
  /** What a save returned after this form was built from its result. */
  carriedIssues?: SettingsIssue[];
  /** A save of an earlier form ends here once that form has been replaced. */
  onOrphanIssues(issues: SettingsIssue[]): void;
}

export function connectionTestRequest(draft: Settings): ConnectionTestRequest | null {
  const active = draft.templates.find((template) => template.id === draft.activeTemplateId);
  if (!active) return null;
  return { model: draft.ai.model.trim(), reasoningEffort: draft.ai.reasoningEffort, instructions: active.instruction };
}

export function SettingsForm({
  saved,
  save,
  keyStatus,
  version,
  onCheckForUpdates,
  updatesOff,
  onDirtyChange,
  tab,
  onTabChange,
  carriedIssues,
  onOrphanIssues,
}: SettingsFormProps) {
  const [draft, setDraft] = useState<Settings>(saved);
  const [issues, setIssues] = useState<SettingsIssue[]>([]);
  const [saving, setSaving] = useState(false);
  // Edits are refused while a save runs: a successful save rebuilds the form from what it wrote,
  // which would throw such edits away without a word.
  const savingNow = useRef(false);
  const mounted = useMounted();

  useEffect(() => {
    if (carriedIssues) setIssues(carriedIssues);
  }, [carriedIssues]);

  const dirty = JSON.stringify(draft) !== JSON.stringify(saved);
  useEffect(() => onDirtyChange(dirty), [dirty, onDirtyChange]);
  useEffect(() => () => onDirtyChange(false), [onDirtyChange]);

  const shortcutChecks = useShortcutChecks(draft.shortcuts, saved.shortcuts);
  const canSave = dirty && !saving && !shortcutChecks.blocking;

  const edit = (partial: Partial<Settings>) => {
    if (savingNow.current) return;
    setDraft((prior) => ({ ...prior, ...partial }));
    setIssues([]);
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!canSave || savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    void save(draft).then((found) => {
      if (!mounted.current) {
        onOrphanIssues(found);
        return;
      }
      savingNow.current = false;
      setSaving(false);
      setIssues(found);
    });
  };

  return (
    <form onSubmit={submit} className="flex min-h-full flex-col gap-4">
      <Tabs value={tab} onValueChange={(value) => onTabChange(value as SettingsTab)} className="flex-1 gap-4">
        <div className="sticky -top-6 z-10 -mx-6 -mt-6 bg-popover px-6 pt-6 pb-1">
          <TabsList className="w-full">
            {settingsTabs.map(({ value, label }) => (
              <TabsTrigger key={value} value={value}>
                {label}
              </TabsTrigger>
            ))}
          </TabsList>
        </div>
        <fieldset disabled={saving} className="flex min-w-0 flex-col">
          <TabsContent value="ai">
            <AiTab
              keyStatus={keyStatus}
              ai={draft.ai}
              onAiChange={(ai) => edit({ ai })}
              testRequest={connectionTestRequest(draft)}
              disabled={saving}
            />
          </TabsContent>
          <TabsContent value="templates">
            <TemplatesTab draft={draft} onChange={edit} />
          </TabsContent>
          <TabsContent value="shortcuts">
            <ShortcutsTab
              draft={draft.shortcuts}
              checks={shortcutChecks.checks}
              onChange={(shortcuts) => edit({ shortcuts })}
            />
          </TabsContent>
          <TabsContent value="general">
            <GeneralTab
              version={version}
              onCheckForUpdates={onCheckForUpdates}
              updatesOff={updatesOff}
              opacity={draft.overlay.opacity}
              onOpacityChange={(opacity) => edit({ overlay: { opacity } })}
              disabled={saving}
            />
          </TabsContent>
        </fieldset>
      </Tabs>
      <IssueList issues={issues} />
      <div className="sticky bottom-0 -mx-6 flex justify-end border-t bg-popover px-6 py-3">
        <Button type="submit" disabled={!canSave}>
          {formTexts.save}
        </Button>
      </div>
    </form>
  );
}
