import { describe, expect, it } from "vitest";
import { filterPalette, groupPalette, moveSelection, paletteEntries } from "./palette-model";

const saved = [
  { id: "q1", name: "Big deals", object_name: "Opportunity" },
  { id: "q/2", name: "Leads this week", object_name: "Lead" },
];

describe("command palette", () => {
  it("lists the entries in order, Quillet only with live sheets and Manage only when enabled", () => {
    expect(paletteEntries(false, []).map((e) => e.label)).toEqual([
      "Dashboard",
      "Sales Data",
      "Data Pools",
      "Update CRM",
      "Vantora",
      "History",
      "Settings",
      "New query",
    ]);
    const live = paletteEntries(false, [], true);
    expect(live.map((e) => e.label).slice(3, 6)).toEqual(["Update CRM", "Quillet", "Vantora"]);
    expect(
      live.filter((e) => ["Data Pools", "Quillet", "Vantora"].includes(e.label)).map((e) => e.to),
    ).toEqual(["/data?tab=pools", "/live", "/assistant"]);
    expect(paletteEntries(true, []).map((e) => e.label)).toContain("Manage");
    expect(
      paletteEntries(false, saved)
        .slice(-2)
        .map((e) => e.to),
    ).toEqual(["/data?q=q1", "/data?q=q%2F2"]);
  });

  it.each([
    ["hist", ["History"]],
    ["HIST", ["History"]],
    ["opport", ["Big deals"]],
    ["zzz", []],
    [
      "",
      [
        "Dashboard",
        "Sales Data",
        "Data Pools",
        "Update CRM",
        "Vantora",
        "History",
        "Settings",
        "New query",
        "Big deals",
        "Leads this week",
      ],
    ],
    ["up", ["Update CRM"]],
  ])("filters %j", (text, labels) => {
    expect(filterPalette(paletteEntries(false, saved), text).map((e) => e.label)).toEqual(labels);
  });

  it("groups runs of one category and keeps positions", () => {
    const groups = groupPalette(filterPalette(paletteEntries(false, saved), "d"));
    expect(groups.map((g) => [g.category, g.entries.map((e) => [e.entry.label, e.index])])).toEqual([
      [
        "Navigate",
        [
          ["Dashboard", 0],
          ["Sales Data", 1],
          ["Data Pools", 2],
          ["Update CRM", 3],
        ],
      ],
      [
        "Saved queries",
        [
          ["Big deals", 4],
          ["Leads this week", 5],
        ],
      ],
    ]);
  });

  it("moves the selection without wrapping", () => {
    expect(moveSelection(4, 5, 1)).toBe(4);
    expect(moveSelection(0, 5, -1)).toBe(0);
    expect(moveSelection(2, 5, 1)).toBe(3);
    expect(moveSelection(6, 3, 0)).toBe(2);
    expect(moveSelection(3, 0, 1)).toBe(0);
  });
});
