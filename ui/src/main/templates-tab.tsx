// The instruction templates of the draft: one card each, the active one chosen by its radio
// button. The tab keeps nothing itself; every change goes back to the form as a partial draft.
import { Plus, Trash2 } from "lucide-react";
import type { Settings, Template } from "../shared/settings";
import { Button, Input, Label, Textarea } from "../shared/ui";

export type TemplatesChange = Partial<Pick<Settings, "templates" | "activeTemplateId">>;

export const templateTexts = {
  section: "Vorlagen",
  legend: "Aktive Vorlage",
  active: (name: string) => `„${name}" aktiv`,
  remove: (name: string) => `„${name}" löschen`,
  name: "Name",
  instruction: "Instruktion",
  instructionPlaceholder: "Instruktion an die KI",
  add: "Vorlage",
  newName: "Neue Vorlage",
} as const;

export function newTemplateId(): string {
  return `t-${crypto.randomUUID()}`;
}

export function editTemplate(templates: readonly Template[], id: string, members: Partial<Omit<Template, "id">>): TemplatesChange {
  return { templates: templates.map((template) => (template.id === id ? { ...template, ...members } : template)) };
}

export function addTemplate(templates: readonly Template[]): TemplatesChange {
  return { templates: [...templates, { id: newTemplateId(), name: templateTexts.newName, instruction: "" }] };
}

/** Deleting the active template makes the first remaining one active. */
export function deleteTemplate(templates: readonly Template[], activeTemplateId: string, id: string): TemplatesChange {
  const remaining = templates.filter((template) => template.id !== id);
  const active = activeTemplateId === id ? (remaining[0]?.id ?? "") : activeTemplateId;
  return { templates: remaining, activeTemplateId: active };
}

export interface TemplatesTabProps {
  draft: Settings;
  onChange(partial: TemplatesChange): void;
}

export function TemplatesTab({ draft, onChange }: TemplatesTabProps) {
  const { templates, activeTemplateId } = draft;
  const single = templates.length === 1;
  return (
    <section aria-label={templateTexts.section} className="flex flex-col gap-3">
      <fieldset className="flex min-w-0 flex-col gap-3">
        <legend className="sr-only">{templateTexts.legend}</legend>
        {templates.map((template, index) => (
          <div key={template.id} className="flex flex-col gap-2 rounded-lg border p-3">
            <div className="flex items-center gap-2">
              <input
                type="radio"
                name="active-template"
                className="size-4 shrink-0 accent-info"
                checked={template.id === activeTemplateId}
                aria-label={templateTexts.active(template.name)}
                onChange={() => onChange({ activeTemplateId: template.id })}
              />
              <Label htmlFor={`template-name-${index}`} className="sr-only">
                {templateTexts.name}
              </Label>
              <Input
                id={`template-name-${index}`}
                value={template.name}
                onChange={(event) => onChange(editTemplate(templates, template.id, { name: event.target.value }))}
              />
              <Button
                type="button"
                variant="ghost"
                size="icon-sm"
                aria-label={templateTexts.remove(template.name)}
                disabled={single}
                onClick={() => onChange(deleteTemplate(templates, activeTemplateId, template.id))}
              >
                <Trash2 />
              </Button>
            </div>
            <Label htmlFor={`template-instruction-${index}`} className="sr-only">
              {templateTexts.instruction}
            </Label>
            <Textarea
              id={`template-instruction-${index}`}
              rows={3}
              placeholder={templateTexts.instructionPlaceholder}
              value={template.instruction}
              onChange={(event) => onChange(editTemplate(templates, template.id, { instruction: event.target.value }))}
            />
          </div>
        ))}
      </fieldset>
      <Button type="button" variant="outline" size="sm" className="self-start" onClick={() => onChange(addTemplate(templates))}>
        <Plus />
        {templateTexts.add}
      </Button>
    </section>
  );
}
