import { describe, expect, it } from "vitest";
import { quickLoginAvailable } from "./config";
import {
  apiUsageTone,
  connectedConnections,
  dialogMode,
  figureText,
  needsSignIn,
  orgSectionHeading,
  quickLoginTarget,
  seedReport,
  setupAddress,
  statusBadge,
  validateConnectionForm,
} from "./model";

const valid = { name: "Prod", instanceUrl: "https://acme.my.salesforce.com", clientId: "3MVG9abcdefghij" };

describe("the connection form", () => {
  it.each([
    [{}, {}],
    [{ name: "   " }, { name: "Name is required" }],
    [{ name: "x".repeat(100) }, {}],
    [{ name: "x".repeat(101) }, { name: "String must contain at most 100 character(s)" }],
    [{ instanceUrl: "acme.my.salesforce.com" }, { instanceUrl: "Must be a valid URL" }],
    [
      { instanceUrl: "http://example.com" },
      { instanceUrl: "Must be a Salesforce instance URL (https://yourcompany.my.salesforce.com)" },
    ],
    [{ instanceUrl: "https://example.com" }, {}],
    [{ instanceUrl: "https://acme.lightning.force.com" }, {}],
    [{ clientId: "123456789" }, { clientId: "Consumer Key appears too short" }],
    [{ clientId: "k".repeat(501) }, { clientId: "Consumer Key appears too long" }],
  ])("%j gives %j", (change, errors) => {
    expect(validateConnectionForm({ ...valid, ...change })).toEqual(errors);
  });
});

describe("quick login", () => {
  it("names an unnamed org after its environment and signs in at its login host", () => {
    expect(quickLoginTarget("  ", "sandbox")).toEqual({
      name: "Sandbox",
      instanceUrl: "https://test.salesforce.com",
    });
    expect(quickLoginTarget(" Main ", "production")).toEqual({
      name: "Main",
      instanceUrl: "https://login.salesforce.com",
    });
  });

  it("is offered only with a built-in key, and never when editing", () => {
    expect(quickLoginAvailable("")).toBe(false);
    expect(quickLoginAvailable("  ")).toBe(false);
    expect(quickLoginAvailable("KEY")).toBe(true);
    expect(dialogMode(null, true, false)).toBe("quick");
    expect(dialogMode(null, true, true)).toBe("advanced");
    expect(dialogMode(null, false, false)).toBe("advanced");
    expect(dialogMode("id", true, false)).toBe("edit");
  });

  it("opens the org's setup page for an address, else the help article", () => {
    expect(setupAddress("https://acme.my.salesforce.com/")).toBe(
      "https://acme.my.salesforce.com/lightning/setup/ConnectedApplication/home",
    );
    expect(setupAddress("acme")).toMatch(/^https:\/\/help\.salesforce\.com\//);
  });
});

describe("cards and statistics", () => {
  it("badges the status", () => {
    expect(statusBadge("connected")).toEqual({ label: "Connected", tone: "success" });
    expect(statusBadge("error")).toEqual({ label: "Error", tone: "danger" });
    expect(statusBadge("untested").label).toBe("Untested");
    expect(statusBadge("connected", true)).toEqual({ label: "Sign in again", tone: "warning" });
  });

  it("counts a connection whose tokens cannot be read as needing a sign-in, never the demo", () => {
    const rows = [
      { id: "a", status: "connected", needs_sign_in: true },
      { id: "b", status: "connected", needs_sign_in: false },
      { id: "demo", status: "connected", needs_sign_in: true },
      { id: "c", status: "untested", needs_sign_in: true },
    ];
    expect(rows.map(needsSignIn)).toEqual([true, false, false, false]);
    expect(connectedConnections(rows).map((r) => r.id)).toEqual(["b", "demo"]);
  });

  it.each([
    [15000, 1000, "danger"],
    [15000, 4000, "warning"],
    [15000, 5000, "success"],
    [null, 5000, "muted"],
    [0, 0, "muted"],
  ])("max %s and %s left is %s", (max, remaining, tone) => {
    expect(apiUsageTone(max, remaining)).toBe(tone);
  });

  it("shows figures with digit grouping, and - when unknown or failed", () => {
    expect(figureText(1000, false, "en-US")).toBe("1,000");
    expect(figureText(null, false, "en-US")).toBe("-");
    expect(figureText(5, true, "en-US")).toBe("-");
  });

  it("heads the org section by what is connected", () => {
    const demo = { id: "demo", status: "connected" };
    const real = { id: "a", status: "connected" };
    expect(orgSectionHeading([{ id: "a", status: "untested" }])).toBeNull();
    expect(orgSectionHeading([demo])).toBe("Sample data");
    expect(orgSectionHeading([real, { id: "b", status: "error" }])).toBe("Your Salesforce org");
    expect(orgSectionHeading([demo, real])).toBe("Your data sources");
  });
});

describe("loading the sample data", () => {
  it.each([
    [
      "both pools made",
      { made: ["Sample - Accounts", "Sample - Opportunities"], failed: [] },
      "success",
      "Sample data ready - explore Quorvel with no org needed",
    ],
    [
      "already there",
      { made: [], failed: [] },
      "success",
      "Sample data ready - explore Quorvel with no org needed",
    ],
    ["an older back end", undefined, "success", "Sample data ready - explore Quorvel with no org needed"],
    [
      "no pool made",
      {
        made: [],
        failed: [
          { name: "Sample - Accounts", message: "app data dir unavailable." },
          { name: "Sample - Opportunities", message: "app data dir unavailable." },
        ],
      },
      "warning",
      'Sample data connected, but "Sample - Accounts" and "Sample - Opportunities" could not be made: app data dir unavailable. Load the sample data again to retry.',
    ],
  ] as const)("%s", (_name, seeded, tone, text) => {
    expect(
      seedReport(seeded === undefined ? undefined : { made: [...seeded.made], failed: [...seeded.failed] }),
    ).toEqual({
      tone,
      text,
    });
  });
});
