import { describe, expect, it } from "vitest";
import type { Template } from "../shared/settings";
import { addTemplate, deleteTemplate, newTemplateId } from "./templates-tab";

const t = (id: string): Template => ({ id, name: id.toUpperCase(), instruction: `do ${id}` });
const abc = [t("a"), t("b"), t("c")];

describe("template changes", () => {
  it.each<[string, string, string, string[], string]>([
    ["the active one makes the first remaining active", "b", "b", ["a", "c"], "a"],
    ["the first and active one passes on to the next", "a", "a", ["b", "c"], "b"],
    ["another one keeps the active one", "b", "c", ["a", "b"], "b"],
  ])("deleting %s", (_, active, removed, ids, nextActive) => {
    const change = deleteTemplate(abc, active, removed);
    expect(change.templates?.map((x) => x.id)).toEqual(ids);
    expect(change.activeTemplateId).toBe(nextActive);
  });

  it("adding appends an empty Neue Vorlage with a fresh id", () => {
    const change = addTemplate(abc);
    expect(change.templates?.slice(0, 3)).toEqual(abc);
    expect(change.templates?.[3]).toMatchObject({ name: "Neue Vorlage", instruction: "" });
    expect(change).not.toHaveProperty("activeTemplateId");
  });

  it("new ids are t- and a version-4 UUID, never twice the same", () => {
    const ids = [newTemplateId(), newTemplateId()];
    for (const id of ids) expect(id).toMatch(/^t-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(ids[0]).not.toBe(ids[1]);
  });
});
