// The one settings structure: defaults, validation with its German messages, migration of older
// and newer stored versions, and the repair of invalid fields. Pure functions only; storing is
// store.ts.
import { z } from "zod";
import defaultsFile from "../../../defaults.json";

export const reasoningEfforts = ["minimal", "low", "medium", "high"] as const;
export type ReasoningEffort = (typeof reasoningEfforts)[number];

export const shortcutActions = ["fullscreen", "region", "toggleOverlay", "interact"] as const;
export type ShortcutAction = (typeof shortcutActions)[number];

export const shortcutActionLabels: Readonly<Record<ShortcutAction, string>> = Object.freeze({
  fullscreen: "Vollbild",
  region: "Bereich",
  toggleOverlay: "Overlay ein/aus",
  interact: "Overlay bedienen",
});

export const opacityRange = Object.freeze({ min: 65, max: 100, step: 5 });

export interface Template {
  id: string;
  name: string;
  instruction: string;
}

export interface Settings {
  version: 1;
  ai: { model: string; reasoningEffort: ReasoningEffort };
  templates: Template[];
  activeTemplateId: string;
  shortcuts: Record<ShortcutAction, string>;
  overlay: { opacity: number };
}

export interface SettingsIssue {
  path: string;
  message: string;
}

export type ValidateResult = { ok: true; settings: Settings } | { ok: false; issues: SettingsIssue[] };

export type MigrateResult =
  | { ok: true; settings: Settings; fresh: boolean }
  | { ok: false; newerVersion: boolean; issues: SettingsIssue[] };

export const texts = {
  notEmpty: (label: string) => `${label} darf nicht leer sein.`,
  model: "Das Modell",
  templateId: "Die Vorlagen-ID",
  templateName: "Der Name der Vorlage",
  templateInstruction: "Die Instruktion der Vorlage",
  shortcut: "Das Kürzel",
  noTemplate: "Mindestens eine Vorlage ist nötig.",
  overlayNotObject: "Die Overlay-Einstellungen müssen ein Objekt sein.",
  opacityNotNumber: "Die Deckkraft muss eine Zahl sein.",
  opacityNotWhole: "Die Deckkraft muss eine ganze Prozentzahl sein.",
  opacityMin: (min: number) => `Die Deckkraft muss mindestens ${min} % sein.`,
  opacityMax: (max: number) => `Die Deckkraft darf höchstens ${max} % sein.`,
  duplicateId: (id: string) => `Die Vorlagen-ID „${id}" kommt doppelt vor.`,
  missingActive: (id: string) => `Die aktive Vorlage „${id}" existiert nicht.`,
  collision: (label: string, other: string) => `${label} hat dasselbe Kürzel wie ${other}.`,
  storedNotObject: "Die gespeicherten Einstellungen sind kein Objekt.",
  badVersion: (json: string) => `Ungültige Schema-Version: ${json}`,
  newerVersion: (version: number) =>
    `Die Einstellungen stammen von einer neueren Version der App (Schema ${version}, diese App kennt 1). Sie werden nicht verändert.`,
  newerFallback: "Einstellungen einer neueren Version",
} as const;

/** A trimmed text that must keep at least one character. */
export const nonEmptyText = (label: string) => z.string().trim().min(1, { error: texts.notEmpty(label) });

// An opacity that is not whole gets only that message; the range is checked on whole numbers.
// The marker lets the cross-field checks tell this failure from an out-of-range one.
const notWholeMarker = "notWhole";

export const overlaySchema = z.object(
  {
    opacity: z.number({ error: texts.opacityNotNumber }).superRefine((value, ctx) => {
      if (!Number.isInteger(value)) {
        ctx.addIssue({ code: "custom", message: texts.opacityNotWhole, params: { [notWholeMarker]: true } });
      } else if (value < opacityRange.min) {
        ctx.addIssue({ code: "custom", message: texts.opacityMin(opacityRange.min) });
      } else if (value > opacityRange.max) {
        ctx.addIssue({ code: "custom", message: texts.opacityMax(opacityRange.max) });
      }
    }),
  },
  { error: texts.overlayNotObject },
);

const templateSchema = z.object({
  id: nonEmptyText(texts.templateId),
  name: nonEmptyText(texts.templateName),
  instruction: nonEmptyText(texts.templateInstruction),
});

/** The field rules; `validateSettings` adds the cross-field checks. */
export const settingsSchema = z.object({
  version: z.literal(1),
  ai: z.object({
    model: nonEmptyText(texts.model),
    reasoningEffort: z.enum(reasoningEfforts),
  }),
  templates: z.array(templateSchema).min(1, { error: texts.noTemplate }),
  activeTemplateId: z.string(),
  shortcuts: z.object(
    Object.fromEntries(shortcutActions.map((action) => [action, nonEmptyText(texts.shortcut)])) as Record<
      ShortcutAction,
      ReturnType<typeof nonEmptyText>
    >,
  ),
  overlay: overlaySchema,
});

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

/** `normalizeAccelerator`: the form in which two spellings of one accelerator compare equal. */
export function normalizeAccelerator(text: string): string {
  const aliases: Record<string, string> = {
    cmdorctrl: "commandorcontrol",
    cmdorcontrol: "commandorcontrol",
    commandorctrl: "commandorcontrol",
    ctrl: "control",
    cmd: "super",
    command: "super",
    option: "alt",
  };
  const parts = text.split("+").map((part) => {
    const word = part.trim().toLowerCase();
    return Object.hasOwn(aliases, word) ? aliases[word] : word;
  });
  const key = parts.pop() ?? "";
  // Code-unit order, not locale order.
  const modifiers = parts.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return [...modifiers, key].join("+");
}

interface CrossFieldView {
  templateIds: string[];
  activeTemplateId: string;
  shortcuts: Record<ShortcutAction, string>;
}

function crossFieldIssues(view: CrossFieldView): SettingsIssue[] {
  const issues: SettingsIssue[] = [];
  view.templateIds.forEach((id, index) => {
    if (view.templateIds.slice(0, index).includes(id)) {
      issues.push({ path: `templates.${index}.id`, message: texts.duplicateId(id) });
    }
  });
  if (!view.templateIds.includes(view.activeTemplateId)) {
    issues.push({ path: "activeTemplateId", message: texts.missingActive(view.activeTemplateId) });
  }
  const seen = new Map<string, ShortcutAction>();
  for (const action of shortcutActions) {
    const form = normalizeAccelerator(view.shortcuts[action]);
    const earlier = seen.get(form);
    if (earlier !== undefined) {
      issues.push({
        path: `shortcuts.${action}`,
        message: texts.collision(shortcutActionLabels[action], shortcutActionLabels[earlier]),
      });
    }
    seen.set(form, action);
  }
  return issues;
}

// Type, option and version failures, and a non-whole opacity, leave the structure too unsure for
// the cross-field checks; empty texts, an empty list and an out-of-range opacity do not.
function stopsCrossChecks(issue: z.core.$ZodIssue): boolean {
  if (issue.code === "invalid_type" || issue.code === "invalid_value") return true;
  return issue.code === "custom" && issue.params?.[notWholeMarker] === true;
}

/** `validateSettings`: a new, trimmed structure without unknown members, or the issues in rule order. */
export function validateSettings(value: unknown): ValidateResult {
  const parsed = settingsSchema.safeParse(value);
  if (parsed.success) {
    const settings = parsed.data as Settings;
    const issues = crossFieldIssues({
      templateIds: settings.templates.map((t) => t.id),
      activeTemplateId: settings.activeTemplateId,
      shortcuts: settings.shortcuts,
    });
    return issues.length ? { ok: false, issues } : { ok: true, settings };
  }
  const issues: SettingsIssue[] = parsed.error.issues.map((issue) => ({
    path: issue.path.map(String).join("."),
    message: issue.message,
  }));
  if (!parsed.error.issues.some(stopsCrossChecks)) {
    // Every member has its type here, so the raw value can be read as the structure, trimmed.
    const raw = value as Settings;
    issues.push(
      ...crossFieldIssues({
        templateIds: raw.templates.map((t) => t.id.trim()),
        activeTemplateId: raw.activeTemplateId,
        shortcuts: Object.fromEntries(shortcutActions.map((a) => [a, raw.shortcuts[a].trim()])) as Record<
          ShortcutAction,
          string
        >,
      }),
    );
  }
  return { ok: false, issues };
}

function loadDefaults(): Settings {
  const result = validateSettings(defaultsFile);
  if (!result.ok) {
    throw new Error(`defaults.json: ${result.issues.map((i) => `${i.path}: ${i.message}`).join("; ")}`);
  }
  // Frozen all the way down: a caller that copies it shallowly and edits a nested member must not
  // change the defaults of every later merge and repair.
  return deepFreeze(result.settings);
}

export const defaultSettings: Readonly<Settings> = loadDefaults();

const nestedMembers = ["ai", "shortcuts", "overlay"] as const;

/** `mergeOverDefaults`: the defaults overlaid by a stored value, the nested objects one level deep. */
export function mergeOverDefaults(value: Record<string, unknown>): Record<string, unknown> {
  const merged: Record<string, unknown> = { ...defaultSettings, ...value };
  for (const member of nestedMembers) {
    if (isPlainObject(value[member])) {
      merged[member] = { ...defaultSettings[member], ...value[member] };
    }
  }
  if (!("templates" in value)) merged.templates = defaultSettings.templates;
  if (!("activeTemplateId" in value)) merged.activeTemplateId = "default";
  return merged;
}

/** `migrateSettings`: reads a stored value (undefined when the key is missing); never writes. */
export function migrateSettings(stored: unknown): MigrateResult {
  if (stored === undefined) {
    return { ok: true, settings: defaultSettings as Settings, fresh: true };
  }
  if (!isPlainObject(stored)) {
    return { ok: false, newerVersion: false, issues: [{ path: "", message: texts.storedNotObject }] };
  }
  const version = "version" in stored ? stored.version : 0;
  if (typeof version !== "number" || !Number.isInteger(version) || version < 0) {
    return {
      ok: false,
      newerVersion: false,
      issues: [{ path: "version", message: texts.badVersion(JSON.stringify(version) ?? String(version)) }],
    };
  }
  if (version > 1) {
    return { ok: false, newerVersion: true, issues: [{ path: "version", message: texts.newerVersion(version) }] };
  }
  const result = validateSettings(mergeOverDefaults({ ...stored, version: 1 }));
  return result.ok
    ? { ok: true, settings: result.settings, fresh: false }
    : { ok: false, newerVersion: false, issues: result.issues };
}

/** `repairSettings`: replaces or drops what the issues name until the structure is valid. */
export function repairSettings(raw: unknown, issues: SettingsIssue[]): Settings {
  let current = raw;
  let currentIssues = issues;
  for (;;) {
    const migrated = migrateSettings(current);
    if (!migrated.ok && migrated.newerVersion) {
      throw new Error(migrated.issues[0]?.message ?? texts.newerFallback);
    }
    const base = mergeOverDefaults({ ...(isPlainObject(current) ? current : {}), version: 1 });
    const fields = new Set(currentIssues.map((issue) => issue.path.split(".")[0]));
    if (fields.has("")) return defaultSettings as Settings;

    const repaired: Record<string, unknown> = { ...base };
    for (const field of fields) {
      if (Object.hasOwn(defaultSettings, field)) {
        repaired[field] = defaultSettings[field as keyof Settings];
      }
    }
    const bad = new Set<number>();
    for (const issue of currentIssues) {
      const [first, second] = issue.path.split(".");
      if (first === "templates" && second !== undefined && /^\d+$/.test(second)) bad.add(Number(second));
    }
    if (bad.size > 0 && Array.isArray(base.templates)) {
      const kept = base.templates.filter((_, index) => !bad.has(index));
      repaired.templates = kept.length > 0 ? kept : defaultSettings.templates;
    }
    const ids = (Array.isArray(repaired.templates) ? repaired.templates : [])
      .filter((t): t is { id: string } => isPlainObject(t) && typeof t.id === "string")
      .map((t) => t.id.trim());
    // Not String(): a stored object may bring its own toString, and then it throws.
    const active = repaired.activeTemplateId;
    if (ids.length > 0 && (typeof active !== "string" || !ids.includes(active))) {
      repaired.activeTemplateId = ids[0];
    }
    const result = validateSettings(repaired);
    if (result.ok) return result.settings;
    current = repaired;
    currentIssues = result.issues;
  }
}
