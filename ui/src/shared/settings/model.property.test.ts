// Properties of reading stored settings, over generated input: whatever the store holds, reading
// it never throws and gives either valid settings or one of the documented refusals, the repair
// of a refused value gives valid settings, and valid settings come through unchanged.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { isPlainObject, migrateSettings, repairSettings, validateSettings, type Settings } from "./model";

// Small values and a few hundred runs keep each property well under a second on an idle machine;
// a failure prints its seed and the smallest value found. The time limit of each test is only
// generous for a busy machine.
const runs = { numRuns: 200 };
const timeLimitMs = 30_000;

const members = ["version", "ai", "templates", "activeTemplateId", "shortcuts", "overlay"];
const efforts = ["minimal", "low", "medium", "high"] as const;

/** Any JSON value, as a damaged or foreign settings file may hold. */
const anyJson = fc.jsonValue({ maxDepth: 4, depthSize: "small", stringUnit: "binary" });

/** Mostly `valid`, sometimes any JSON value in its place. */
const mostly = <T>(valid: fc.Arbitrary<T>) =>
  fc.oneof({ weight: 4, arbitrary: valid as fc.Arbitrary<unknown> }, { weight: 1, arbitrary: anyJson });

// Few distinct texts, so that duplicate ids, a matching active id and colliding shortcuts occur.
const id = fc.constantFrom("default", "a", " a", "b ", "", "  ");
const text = fc.oneof(fc.constantFrom("", " ", " x ", "Bildschirm"), fc.string({ unit: "grapheme", maxLength: 8 }));
const accelerator = fc.constantFrom(
  "CommandOrControl+Shift+1",
  "CmdOrCtrl+Shift+1",
  "Ctrl+Shift+1",
  " Alt + q ",
  "alt+Q",
  "Shift+Shift+A",
  "+",
  "",
);

/** Objects shaped like the settings, each member valid, missing or anything. */
const settingsLike = fc.record(
  {
    version: fc.oneof(fc.constantFrom(0, 1, 1, 2, -1, 1.5, "1", null), anyJson),
    ai: mostly(
      fc.record(
        { model: mostly(text), reasoningEffort: mostly(fc.constantFrom(...efforts, "extreme")) },
        { requiredKeys: [] },
      ),
    ),
    templates: mostly(
      fc.array(mostly(fc.record({ id: mostly(id), name: mostly(text), instruction: mostly(text) }, { requiredKeys: [] })), {
        maxLength: 4,
      }),
    ),
    activeTemplateId: mostly(id),
    shortcuts: mostly(
      fc.record(
        {
          fullscreen: mostly(accelerator),
          region: mostly(accelerator),
          toggleOverlay: mostly(accelerator),
          interact: mostly(accelerator),
        },
        { requiredKeys: [] },
      ),
    ),
    overlay: mostly(
      fc.record({ opacity: mostly(fc.oneof(fc.integer({ min: 60, max: 105 }), fc.double())) }, { requiredKeys: [] }),
    ),
    $comment: text,
  },
  { requiredKeys: [] },
);

/** Valid settings whose texts are already trimmed and whose ids and shortcuts are distinct. */
const trimmed = fc.string({ unit: "grapheme", minLength: 1, maxLength: 10 }).filter((s) => s.trim() === s && s !== "");
const validSettings: fc.Arbitrary<Settings> = fc
  .record({
    model: trimmed,
    reasoningEffort: fc.constantFrom(...efforts),
    templates: fc.uniqueArray(fc.record({ id: trimmed, name: trimmed, instruction: trimmed }), {
      minLength: 1,
      maxLength: 4,
      selector: (template) => template.id,
    }),
    // Distinct keys make the four accelerators distinct, whatever their modifiers.
    keys: fc.uniqueArray(fc.constantFrom(..."ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), { minLength: 4, maxLength: 4 }),
    modifiers: fc.array(fc.subarray(["Ctrl", "Alt", "Shift", "Super", "CommandOrControl"]), { minLength: 4, maxLength: 4 }),
    active: fc.nat(),
    opacity: fc.integer({ min: 65, max: 100 }),
  })
  .map(({ model, reasoningEffort, templates, keys, modifiers, active, opacity }) => {
    const [fullscreen, region, toggleOverlay, interact] = keys.map((key, i) => [...modifiers[i], key].join("+"));
    return {
      version: 1,
      ai: { model, reasoningEffort },
      templates,
      activeTemplateId: templates[active % templates.length].id,
      shortcuts: { fullscreen, region, toggleOverlay, interact },
      overlay: { opacity },
    };
  });

/** Valid, complete, in the order of the structure, and already in the form validation gives. */
function expectValidSettings(settings: Settings): void {
  expect(Object.keys(settings)).toEqual(members);
  const again = validateSettings(settings);
  expect(again.ok).toBe(true);
  expect(again.ok && JSON.stringify(again.settings)).toBe(JSON.stringify(settings));
}

/** What reading a stored value must give; `stored` is undefined when the key is missing. */
function checkRead(stored: unknown): void {
  const result = migrateSettings(stored);
  if (stored === undefined) {
    expect(result.ok && result.fresh).toBe(true);
    if (result.ok) expectValidSettings(result.settings);
    return;
  }
  if (!isPlainObject(stored)) {
    expect(result).toEqual({
      ok: false,
      newerVersion: false,
      issues: [{ path: "", message: "Die gespeicherten Einstellungen sind kein Objekt." }],
    });
    return;
  }
  if (result.ok) {
    expect(result.fresh).toBe(false);
    expectValidSettings(result.settings);
    return;
  }
  expect(result.issues.length).toBeGreaterThan(0);
  for (const issue of result.issues) {
    expect(typeof issue.path).toBe("string");
    expect(typeof issue.message === "string" && issue.message.length > 0).toBe(true);
  }
  const version = "version" in stored ? stored.version : 0;
  if (typeof version !== "number" || !Number.isInteger(version) || version < 0) {
    expect(result).toEqual({
      ok: false,
      newerVersion: false,
      issues: [{ path: "version", message: `Ungültige Schema-Version: ${JSON.stringify(version)}` }],
    });
  } else if (version > 1) {
    expect(result).toEqual({
      ok: false,
      newerVersion: true,
      issues: [
        {
          path: "version",
          message: `Die Einstellungen stammen von einer neueren Version der App (Schema ${version}, diese App kennt 1). Sie werden nicht verändert.`,
        },
      ],
    });
    expect(() => repairSettings(stored, result.issues)).toThrow(result.issues[0].message);
    return;
  } else {
    expect(result.newerVersion).toBe(false);
    for (const issue of result.issues) expect(members).toContain(issue.path.split(".")[0]);
  }
  expectValidSettings(repairSettings(stored, result.issues));
}

describe("reading stored settings, for generated values", () => {
  it("any JSON value: valid settings or a documented refusal, and a refused value repairs to valid settings", () => {
    fc.assert(fc.property(fc.option(anyJson, { nil: undefined }), checkRead), runs);
  }, timeLimitMs);

  it("values shaped like the settings, each member valid, missing or anything: the same", () => {
    fc.assert(fc.property(settingsLike, checkRead), runs);
  }, timeLimitMs);

  it("validation of any value never throws, and what it accepts is valid as it stands", () => {
    fc.assert(
      fc.property(fc.oneof(anyJson, settingsLike), (value) => {
        const result = validateSettings(value);
        if (result.ok) expectValidSettings(result.settings);
        else expect(result.issues.length).toBeGreaterThan(0);
      }),
      runs,
    );
  }, timeLimitMs);

  it("valid settings come through unchanged, also in the member order the store sends and without a version", () => {
    fc.assert(
      fc.property(validSettings, (settings) => {
        const text = JSON.stringify(settings);
        expect(validateSettings(settings)).toEqual({ ok: true, settings });
        // The store sends members in an order of its own.
        const reordered = JSON.parse(text, (_, value: unknown) =>
          isPlainObject(value) ? Object.fromEntries(Object.entries(value).reverse()) : value,
        ) as Record<string, unknown>;
        for (const stored of [settings, reordered]) {
          const result = migrateSettings(stored);
          expect(result).toEqual({ ok: true, settings, fresh: false });
          expect(result.ok && JSON.stringify(result.settings)).toBe(text);
        }
        const { version: _, ...unversioned } = settings;
        expect(migrateSettings(unversioned)).toEqual({ ok: true, settings, fresh: false });
      }),
      runs,
    );
  }, timeLimitMs);
});
