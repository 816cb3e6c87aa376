import { describe, expect, it } from "vitest";
import defaultsFile from "../../../defaults.json";
import defaultsText from "../../../defaults.json?raw";
import {
  defaultSettings,
  mergeOverDefaults,
  migrateSettings,
  normalizeAccelerator,
  overlaySchema,
  repairSettings,
  validateSettings,
  type Settings,
  type SettingsIssue,
} from "./model";

const copy = (): Settings => JSON.parse(JSON.stringify(defaultSettings));
const withChange = (change: (s: Record<string, any>) => void): Record<string, any> => {
  const value = copy() as Record<string, any>;
  change(value);
  return value;
};
const issuesOf = (value: unknown): SettingsIssue[] => {
  const result = validateSettings(value);
  return result.ok ? [] : result.issues;
};

describe("defaultSettings", () => {
  it("is defaults.json without its comment, in the structure's order", () => {
    const { $comment, ...rest } = defaultsFile as Record<string, unknown>;
    expect($comment).toBeTypeOf("string");
    expect(defaultSettings).toEqual(rest);
    expect(Object.keys(defaultSettings)).toEqual([
      "version",
      "ai",
      "templates",
      "activeTemplateId",
      "shortcuts",
      "overlay",
    ]);
  });

  it("comes from one file with Windows line ends and two-space indentation", () => {
    const lines = defaultsText.split("\r\n");
    expect(lines.some((line) => line.includes("\n"))).toBe(false);
    expect(lines.every((line) => /^( {2})*\S/.test(line) || line === "")).toBe(true);
    expect(Object.keys(JSON.parse(defaultsText))[0]).toBe("$comment");
  });

  it("cannot be changed through a shallow copy", () => {
    const shallow = { ...defaultSettings };
    expect(() => {
      (shallow.ai as { model: string }).model = "changed";
    }).toThrow(TypeError);
    expect(() => {
      (shallow.templates as unknown[]).push({});
    }).toThrow(TypeError);
    expect(() => {
      (shallow.templates[0] as { name: string }).name = "x";
    }).toThrow(TypeError);
    expect(defaultSettings.ai.model).toBe("gpt-5-mini");
    expect(defaultSettings.templates).toHaveLength(1);
  });

  it("stays untouched when a merge or repair result is edited", () => {
    const merged = migrateSettings({ shortcuts: { region: "Alt+R" } });
    expect(merged.ok).toBe(true);
    if (merged.ok) merged.settings.templates[0].name = "edited";
    const repaired = repairSettings({ overlay: { opacity: 30 } }, [{ path: "overlay.opacity", message: "" }]);
    repaired.shortcuts.fullscreen = "edited";
    expect(defaultSettings.templates[0].name).toBe("Bildschirm erklären");
    expect(defaultSettings.shortcuts.fullscreen).toBe("CommandOrControl+Shift+1");
  });
});

describe("validateSettings", () => {
  const opacity = (value: unknown) => withChange((s) => (s.overlay.opacity = value));
  const cases: [string, unknown, SettingsIssue[]][] = [
    ["the defaults", copy(), []],
    [
      "ai null: only its type issue",
      withChange((s) => (s.ai = null)),
      [{ path: "ai", message: "Invalid input: expected object, received null" }],
    ],
    ["opacity 67", opacity(67), []],
    ["opacity 64.5", opacity(64.5), [{ path: "overlay.opacity", message: "Die Deckkraft muss eine ganze Prozentzahl sein." }]],
    ["opacity 64", opacity(64), [{ path: "overlay.opacity", message: "Die Deckkraft muss mindestens 65 % sein." }]],
    ["opacity 101", opacity(101), [{ path: "overlay.opacity", message: "Die Deckkraft darf höchstens 100 % sein." }]],
    ["opacity as text", opacity("75"), [{ path: "overlay.opacity", message: "Die Deckkraft muss eine Zahl sein." }]],
    [
      "opacity missing",
      withChange((s) => delete s.overlay.opacity),
      [{ path: "overlay.opacity", message: "Die Deckkraft muss eine Zahl sein." }],
    ],
    [
      "overlay a list",
      withChange((s) => (s.overlay = [])),
      [{ path: "overlay", message: "Die Overlay-Einstellungen müssen ein Objekt sein." }],
    ],
    [
      "model of blanks",
      withChange((s) => (s.ai.model = "   ")),
      [{ path: "ai.model", message: "Das Modell darf nicht leer sein." }],
    ],
    [
      "unknown reasoning effort",
      withChange((s) => (s.ai.reasoningEffort = "max")),
      [{ path: "ai.reasoningEffort", message: 'Invalid option: expected one of "minimal"|"low"|"medium"|"high"' }],
    ],
    ["version 2", withChange((s) => (s.version = 2)), [{ path: "version", message: "Invalid input: expected 1" }]],
    [
      "a missing member has the received kind undefined",
      withChange((s) => delete s.shortcuts),
      [{ path: "shortcuts", message: "Invalid input: expected object, received undefined" }],
    ],
    [
      "empty texts in rule order",
      withChange((s) => {
        s.templates[0].name = " ";
        s.shortcuts.interact = "";
        s.ai.model = "";
      }),
      [
        { path: "ai.model", message: "Das Modell darf nicht leer sein." },
        { path: "templates.0.name", message: "Der Name der Vorlage darf nicht leer sein." },
        { path: "shortcuts.interact", message: "Das Kürzel darf nicht leer sein." },
      ],
    ],
    [
      "empty template list with a missing active template",
      withChange((s) => {
        s.templates = [];
        s.activeTemplateId = "x";
      }),
      [
        { path: "templates", message: "Mindestens eine Vorlage ist nötig." },
        { path: "activeTemplateId", message: 'Die aktive Vorlage „x" existiert nicht.' },
      ],
    ],
    [
      "duplicate ids after trimming, each later one",
      withChange((s) => {
        const t = s.templates[0];
        s.templates = [{ ...t, id: "a" }, { ...t, id: " a" }, { ...t, id: "a" }];
        s.activeTemplateId = "a";
      }),
      [
        { path: "templates.1.id", message: 'Die Vorlagen-ID „a" kommt doppelt vor.' },
        { path: "templates.2.id", message: 'Die Vorlagen-ID „a" kommt doppelt vor.' },
      ],
    ],
    [
      "the active id is not trimmed",
      withChange((s) => {
        s.templates[0].id = " b ";
        s.activeTemplateId = " b ";
      }),
      [{ path: "activeTemplateId", message: 'Die aktive Vorlage „ b " existiert nicht.' }],
    ],
    [
      "colliding accelerators in different spellings",
      withChange((s) => (s.shortcuts.region = "CmdOrCtrl+Shift+1")),
      [{ path: "shortcuts.region", message: "Bereich hat dasselbe Kürzel wie Vollbild." }],
    ],
    [
      "three actions with one form: each against the one before",
      withChange((s) => {
        s.shortcuts.fullscreen = "Ctrl+Shift+A";
        s.shortcuts.region = "shift + control + a";
        s.shortcuts.toggleOverlay = "CONTROL+SHIFT+A";
      }),
      [
        { path: "shortcuts.region", message: "Bereich hat dasselbe Kürzel wie Vollbild." },
        { path: "shortcuts.toggleOverlay", message: "Overlay ein/aus hat dasselbe Kürzel wie Bereich." },
      ],
    ],
    [
      "an out-of-range opacity does not stop the cross-field checks",
      withChange((s) => {
        s.overlay.opacity = 20;
        s.activeTemplateId = "gone";
      }),
      [
        { path: "overlay.opacity", message: "Die Deckkraft muss mindestens 65 % sein." },
        { path: "activeTemplateId", message: 'Die aktive Vorlage „gone" existiert nicht.' },
      ],
    ],
    [
      "a non-whole opacity stops them",
      withChange((s) => {
        s.overlay.opacity = 70.5;
        s.activeTemplateId = "gone";
      }),
      [{ path: "overlay.opacity", message: "Die Deckkraft muss eine ganze Prozentzahl sein." }],
    ],
    [
      "a type failure stops them",
      withChange((s) => {
        s.templates[0].id = 5;
        s.shortcuts.region = s.shortcuts.fullscreen;
      }),
      [{ path: "templates.0.id", message: "Invalid input: expected string, received number" }],
    ],
    ["not an object", "x", [{ path: "", message: "Invalid input: expected object, received string" }]],
  ];

  it.each(cases)("%s", (_, value, issues) => {
    expect(issuesOf(value)).toEqual(issues);
  });

  it("returns a new, trimmed structure in table order without unknown members", () => {
    const input = withChange((s) => {
      s.ai.model = "  gpt-x  ";
      s.ai.extra = true;
      s.extra = 1;
      s.templates[0].name = " Name ";
      s.templates[0].note = "dropped";
    });
    const reordered = { overlay: input.overlay, extra: 1, ...input };
    const result = validateSettings(reordered);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.settings).not.toBe(reordered);
    expect(JSON.stringify(result.settings)).toBe(
      JSON.stringify({ ...copy(), ai: { model: "gpt-x", reasoningEffort: "low" }, templates: [{ ...copy().templates[0], name: "Name" }] }),
    );
  });

  it("overlaySchema checks the overlay member with the same messages", () => {
    expect(overlaySchema.safeParse({ opacity: 80 }).success).toBe(true);
    const failed = overlaySchema.safeParse({ opacity: 101 });
    expect(failed.success ? [] : failed.error.issues.map((i) => i.message)).toEqual([
      "Die Deckkraft darf höchstens 100 % sein.",
    ]);
  });
});

describe("normalizeAccelerator", () => {
  it.each([
    ["Shift + Ctrl + A", "control+shift+a"],
    ["control+shift+a", "control+shift+a"],
    ["CmdOrCtrl+Shift+1", "commandorcontrol+shift+1"],
    ["CommandOrControl+Shift+1", "commandorcontrol+shift+1"],
    ["Ctrl+Shift+1", "control+shift+1"],
    ["Cmd+Option+Digit1", "alt+super+digit1"],
    ["shift+shift+a", "shift+shift+a"],
    ["Meta+AltGr+X", "altgr+meta+x"],
    ["", ""],
  ])("%s -> %s", (text, form) => {
    expect(normalizeAccelerator(text)).toBe(form);
  });
});

describe("migrateSettings", () => {
  const invalid = (message: string, path = "version") => ({ ok: false, newerVersion: false, issues: [{ path, message }] });
  it.each<[string, unknown, unknown]>([
    ["absent: the defaults, fresh", undefined, { ok: true, settings: defaultSettings, fresh: true }],
    ["empty object: the defaults, not fresh", {}, { ok: true, settings: copy(), fresh: false }],
    ["version 1", copy(), { ok: true, settings: copy(), fresh: false }],
    ['version "1"', { version: "1" }, invalid('Ungültige Schema-Version: "1"')],
    ["version null", { version: null }, invalid("Ungültige Schema-Version: null")],
    ["version -1", { version: -1 }, invalid("Ungültige Schema-Version: -1")],
    ["version 1.5", { version: 1.5 }, invalid("Ungültige Schema-Version: 1.5")],
    [
      "version 2 is newer and not validated",
      { version: 2, ai: null },
      {
        ok: false,
        newerVersion: true,
        issues: [
          {
            path: "version",
            message:
              "Die Einstellungen stammen von einer neueren Version der App (Schema 2, diese App kennt 1). Sie werden nicht verändert.",
          },
        ],
      },
    ],
    ["a list", [], invalid("Die gespeicherten Einstellungen sind kein Objekt.", "")],
    ["null", null, invalid("Die gespeicherten Einstellungen sind kein Objekt.", "")],
    [
      "only a region accelerator, no version",
      { shortcuts: { region: "Alt+R" } },
      { ok: true, settings: { ...copy(), shortcuts: { ...copy().shortcuts, region: "Alt+R" } }, fresh: false },
    ],
    [
      "comment and unknown members are dropped",
      { $comment: "x", other: 1, ai: { model: "m", extra: 2 } },
      { ok: true, settings: { ...copy(), ai: { model: "m", reasoningEffort: "low" } }, fresh: false },
    ],
    [
      "ai null: one issue",
      { ai: null },
      { ok: false, newerVersion: false, issues: [{ path: "ai", message: "Invalid input: expected object, received null" }] },
    ],
  ])("%s", (_, stored, expected) => {
    expect(migrateSettings(stored)).toEqual(expected);
  });
});

describe("mergeOverDefaults", () => {
  it("overlays nested objects one level deep and takes lists whole", () => {
    const merged = mergeOverDefaults({ ai: { model: "m" }, templates: [], overlay: 5, extra: 1 });
    expect(merged.ai).toEqual({ model: "m", reasoningEffort: "low" });
    expect(merged.templates).toEqual([]);
    expect(merged.overlay).toBe(5);
    expect(merged.activeTemplateId).toBe("default");
    expect(merged.extra).toBe(1);
  });
});

describe("repairSettings", () => {
  const repair = (raw: unknown) => {
    const result = migrateSettings(raw);
    if (result.ok) throw new Error("expected invalid settings");
    return repairSettings(raw, result.issues);
  };

  it.each<[string, unknown, Settings]>([
    [
      "only the opacity is reset",
      withChange((s) => {
        s.overlay.opacity = 30;
        s.ai.model = "kept";
      }),
      { ...copy(), ai: { model: "kept", reasoningEffort: "low" } },
    ],
    ["a non-object gives the defaults", "x", copy()],
    [
      "an empty model resets the whole ai member",
      withChange((s) => {
        s.ai = { model: "", reasoningEffort: "high" };
      }),
      copy(),
    ],
    [
      "a duplicate id drops the later template",
      withChange((s) => {
        s.templates = [
          { id: "a", name: "A", instruction: "i" },
          { id: " a", name: "B", instruction: "i" },
          { id: "a", name: "C", instruction: "i" },
        ];
        s.activeTemplateId = "a";
      }),
      { ...copy(), templates: [{ id: "a", name: "A", instruction: "i" }], activeTemplateId: "a" },
    ],
    [
      "an untrimmed active id falls to the trimmed template id",
      withChange((s) => {
        s.templates[0].id = " b ";
        s.activeTemplateId = " b ";
      }),
      { ...copy(), templates: [{ ...copy().templates[0], id: "b" }], activeTemplateId: "b" },
    ],
    [
      "a shortcut collision resets all four accelerators",
      withChange((s) => {
        s.shortcuts = { fullscreen: "Alt+1", region: "alt+1", toggleOverlay: "Alt+3", interact: "Alt+4" };
      }),
      copy(),
    ],
    [
      "a broken template is dropped, the active one falls to the first left",
      withChange((s) => {
        s.templates = [{ id: "x", name: "", instruction: "i" }, { id: "y", name: "Y", instruction: "i" }];
        s.activeTemplateId = "x";
      }),
      { ...copy(), templates: [{ id: "y", name: "Y", instruction: "i" }], activeTemplateId: "y" },
    ],
    [
      "an unreadable version with an active id that is no text, but an object with its own toString",
      JSON.parse('{"version":{},"activeTemplateId":{"toString":0}}'),
      copy(),
    ],
  ])("%s", (_, raw, expected) => {
    expect(repair(raw)).toEqual(expected);
  });

  it("throws for a newer version", () => {
    expect(() => repairSettings({ version: 3 }, [])).toThrow(
      "Die Einstellungen stammen von einer neueren Version der App (Schema 3, diese App kennt 1). Sie werden nicht verändert.",
    );
  });
});
