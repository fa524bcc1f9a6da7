import { describe, expect, it } from "vitest";
import type { EnrichmentProposal } from "../../bridge/enrichment";
import {
  afterCount,
  applyReport,
  barFigures,
  confirmTexts,
  crawlComplete,
  defaultObject,
  defaultTargetField,
  defaultUrlField,
  fieldGroups,
  finishedMessage,
  looksLikeWebsite,
  offeredObjects,
  outcomeGroups,
  readSummary,
  selectedLine,
  shortUrl,
  summaryLine,
  toggleGroup,
} from "./model";
import { describeField } from "../../bridge/field-describe-fixture";

const field = (name: string, field_type: string, label = name, updateable = true) =>
  describeField(name, field_type, { label, updateable });

function row(id: string, outcome: string, record_name = id): EnrichmentProposal {
  return {
    id,
    record_id: `001${id}`,
    record_name,
    current_value: null,
    proposed_value: null,
    source_url: "",
    snippet: null,
    outcome,
    created_at: 1,
  };
}

describe("fields offered", () => {
  it("groups URL, text and updateable picklist fields, website-like texts first", () => {
    const groups = fieldGroups([
      field("Zeta", "url"),
      field("Website", "url", "Alpha site"),
      field("Notes", "string", "Notes"),
      field("Domain__c", "string", "Company domain"),
      field("Rating", "picklist"),
      field("Industry", "picklist"),
      field("Locked", "picklist", "Locked", false),
      field("Siteless", "string", "Siteless"),
    ]);
    expect(groups.urlFields.map((f) => f.name)).toEqual(["Website", "Zeta"]);
    expect(groups.textFields.map((f) => f.name)).toEqual(["Domain__c", "Notes", "Siteless"]);
    expect(groups.picklists.map((f) => f.name)).toEqual(["Industry", "Rating"]);
  });

  it.each([
    ["Website", "Website", true],
    ["Home_Page__c", "Home page", true],
    ["LinkedIn__c", "LinkedIn", false],
    ["Company_URL__c", "Company URL", true],
    ["Siteless", "Siteless", false],
    ["Notes", "Web Site", true],
  ])("%s / %s looks like a website: %s", (name, label, expected) => {
    expect(looksLikeWebsite({ name, label })).toBe(expected);
  });

  it("defaults to the first offered object, URL field and Industry", () => {
    expect(defaultObject(["Contact", "Lead", "Account"])).toBe("Account");
    expect(defaultObject(["Lead"])).toBe("Lead");
    expect(defaultObject(["Contact"])).toBe("");
    expect(
      offeredObjects([{ name: "Lead" }, { name: "Contact" }, { name: "Account" }]).map((o) => o.name),
    ).toEqual(["Account", "Lead"]);
    const text = fieldGroups([field("Notes", "string"), field("Web__c", "string", "Web")]);
    expect(defaultUrlField(text)).toBe("Web__c");
    expect(defaultUrlField(fieldGroups([field("Notes", "string")]))).toBe("");
    expect(
      defaultTargetField(fieldGroups([field("Rating", "picklist"), field("Industry", "picklist")])),
    ).toBe("Industry");
    expect(defaultTargetField(fieldGroups([field("Type", "picklist"), field("Rating", "picklist")]))).toBe(
      "Rating",
    );
    expect(defaultTargetField(fieldGroups([]))).toBe("");
  });
});

describe("starting a run", () => {
  it.each([
    [0, "none"],
    [1, "start"],
    [200, "start"],
    [201, "confirm"],
  ] as const)("a count of %i leads to %s", (n, next) => {
    expect(afterCount(n)).toBe(next);
  });

  it("caps the confirmation at 5,000 and estimates the API calls", () => {
    const big = confirmTexts(12_345, "en-US");
    expect(big.title).toBe("Enrich 5,000 records?");
    expect(big.warning).toBe(
      "12,345 records match, but a single run is capped at 5,000. The first 5,000 will be processed - narrow the scope or run again for the rest.",
    );
    expect(big.api).toBe("~3 / up to 25");
    expect(big.button).toBe("Crawl 5,000");
    expect(big.note).toBe(
      "You'll make 5,000 requests to third-party websites - please run large batches considerately.",
    );
    const small = confirmTexts(201, "en-US");
    expect(small.warning).toBeNull();
    expect(small.api).toBe("~1 / up to 2");
  });
});

describe("progress and outcomes", () => {
  it("shows counts and whole percentages", () => {
    expect(barFigures(0, 0)).toEqual({ count: "0", percent: 0 });
    expect(barFigures(1, 3)).toEqual({ count: "1 / 3", percent: 33 });
    expect(crawlComplete(3, 3)).toBe(true);
    expect(crawlComplete(0, 0)).toBe(false);
  });

  it("words summaries and notices with their plurals", () => {
    expect(summaryLine({ total: 5, proposed: 1, skipped: 3, failed: 1 })).toBe(
      "Done: 1 proposal, 3 unchanged/unknown, 1 couldn't be read.",
    );
    expect(summaryLine({ total: 5, proposed: 2, skipped: 0, failed: 0 })).toBe(
      "Done: 2 proposals, 0 unchanged/unknown, 0 couldn't be read.",
    );
    expect(finishedMessage(1)).toBe("Enrichment finished: 1 proposal to review.");
    expect(finishedMessage(0)).toBe("Enrichment finished: 0 proposals to review.");
    expect(selectedLine(2, 1)).toBe("2 of 1 proposal selected");
    expect(selectedLine(1, 3)).toBe("1 of 3 proposals selected");
    expect(readSummary({ total: 2, proposed: "x" })).toEqual({
      total: 2,
      proposed: 0,
      skipped: 0,
      failed: 0,
    });
  });

  it.each([
    ["all written", { succeeded: 1234, failed: 0, errors: [] }, 1234, "success", "Applied 1,234 values."],
    ["one written", { succeeded: 1, failed: 0, errors: [] }, 1, "success", "Applied 1 value."],
    [
      "refusals with their reasons, each once",
      { succeeded: 1, failed: 3, errors: ["bad value", "bad value", "locked"] },
      4,
      "warning",
      "Applied 1 value, 3 failed (bad value; locked).",
    ],
    [
      "nothing written",
      { succeeded: 0, failed: 2, errors: ["bad value"] },
      2,
      "error",
      "Nothing was applied, 2 failed (bad value).",
    ],
    [
      "a write that stopped part-way",
      {
        succeeded: 200,
        failed: 0,
        errors: [],
        not_written: 50,
        stopped: { code: "SESSION_EXPIRED", message: "Salesforce has signed out this org." },
      },
      250,
      "warning",
      "Applied 200 values, 50 not sent because the write stopped: Salesforce has signed out this org.",
    ],
    [
      "a write stopped before any value",
      {
        succeeded: 0,
        failed: 0,
        errors: [],
        not_written: 3,
        stopped: { code: "API_ERROR", message: "down" },
      },
      3,
      "error",
      "Nothing was applied, 3 not sent because the write stopped: down.",
    ],
    [
      "proposals no longer pending",
      { succeeded: 1, failed: 0, errors: [] },
      3,
      "warning",
      "Applied 1 value, 2 no longer pending.",
    ],
  ] as const)("reports an apply: %s", (_name, summary, requested, tone, text) => {
    expect(applyReport({ ...summary, errors: [...summary.errors] }, requested, "en-US")).toEqual({
      tone,
      text,
    });
  });

  it("shortens addresses without their scheme", () => {
    expect(shortUrl("https://www.example.com/a", 40)).toBe("www.example.com/a");
    expect(shortUrl("http://x.test", 40)).toBe("x.test");
    expect(shortUrl(`ftp://${"a".repeat(50)}`, 40)).toBe(`ftp://${"a".repeat(34)}`);
    expect(shortUrl(`https://${"b".repeat(50)}`, 32)).toBe("b".repeat(32));
  });

  it("groups other outcomes in order, leaving out proposals and empty groups", () => {
    const groups = outcomeGroups([
      row("1", "unreadable"),
      row("2", "proposed"),
      row("3", "parked"),
      row("4", "unchanged"),
      row("5", "unreadable"),
    ]);
    expect(groups.map((g) => [g.label, g.rows.length])).toEqual([
      ["Unchanged", 1],
      ["Parked / for sale", 1],
      ["Unreadable", 2],
    ]);
    expect(toggleGroup(null, "parked")).toBe("parked");
    expect(toggleGroup("parked", "parked")).toBeNull();
    expect(toggleGroup("parked", "unknown")).toBe("unknown");
  });
});
