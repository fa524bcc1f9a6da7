import { describe, expect, it } from "vitest";
import type { SObjectListItem } from "../../bridge/data";
import { keptOrFirst, objectChoices } from "./picker-model";

const obj = (name: string, label = name): SObjectListItem => ({ name, label, queryable: true });

const ORG = [
  obj("Opportunity"),
  obj("OpportunityLineItem", "Opportunity Product"),
  obj("Account"),
  obj("Invoice__c", "Invoice"),
  obj("Case", "Support Case"),
  obj("Zeta__c", "Apple Tree"),
];

describe("the object drop-down", () => {
  it("lists the common objects in their order, then the others by label", () => {
    const all = objectChoices(ORG, "");
    expect(all.kind).toBe("search");
    if (all.kind !== "search") return;
    expect(all.common).toEqual([
      { name: "Account", label: "Account" },
      { name: "Contact", label: null },
      { name: "Opportunity", label: "Opportunity" },
      { name: "Lead", label: null },
      { name: "Case", label: "Support Case" },
      { name: "Task", label: null },
      { name: "Event", label: null },
      { name: "User", label: null },
    ]);
    expect(all.all.map((o) => o.name)).toEqual(["Zeta__c", "Invoice__c", "OpportunityLineItem"]);
  });

  it("matches a search by API name or label, ignoring case", () => {
    // clang-format off
    const cases: [string, string[], string[]][] = [
      ["opp", ["Opportunity"], ["OpportunityLineItem"]],
      ["PRODUCT", [], ["OpportunityLineItem"]],
      ["support", ["Case"], []],
      ["invoice__", [], ["Invoice__c"]],
      ["ev", ["Event"], []],
      ["nothing", [], []],
    ];
    // clang-format on
    for (const [search, common, all] of cases) {
      const c = objectChoices(ORG, search);
      if (c.kind !== "search") throw new Error("search form expected");
      expect(
        c.common.map((o) => o.name),
        search,
      ).toEqual(common);
      expect(
        c.all.map((o) => o.name),
        search,
      ).toEqual(all);
    }
  });

  it("offers only the allowed objects the org has, in the allowed order", () => {
    expect(objectChoices(ORG, "ignored", ["Lead", "Account", "Case"])).toEqual({
      kind: "allowed",
      objects: [obj("Account"), obj("Case", "Support Case")],
    });
  });
});

describe("the org choice", () => {
  const orgs = [
    { id: "a", name: "A", status: "connected" },
    { id: "b", name: "B", status: "error" },
  ];
  it("keeps a chosen org while it is offered, else takes the first, else none", () => {
    expect(keptOrFirst(orgs, "")).toBe("a");
    expect(keptOrFirst(orgs, "b")).toBe("b");
    expect(keptOrFirst(orgs, "gone")).toBe("a");
    expect(keptOrFirst([], "b")).toBe("");
  });
});
