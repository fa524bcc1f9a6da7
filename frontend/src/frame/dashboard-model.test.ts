import { describe, expect, it } from "vitest";
import {
  connectionSummary,
  dashboardFigures,
  gettingStartedDue,
  greeting,
  milestones,
  realOrgsConnected,
} from "./dashboard-model";

const row = (id: string, status: string) => ({ id, name: id, status });

describe("dashboard model", () => {
  it.each([
    [0, "Still up"],
    [4, "Still up"],
    [5, "Good morning"],
    [11, "Good morning"],
    [12, "Good afternoon"],
    [17, "Good afternoon"],
    [18, "Good evening"],
    [23, "Good evening"],
  ])("greets at %i:00 with %s", (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  it.each([
    [[], "muted", "No org connected", false],
    [[row("demo", "connected")], "success", "Sample data only", false],
    [[row("demo", "connected"), row("a", "connected")], "success", "1 org connected", false],
    [
      [row("a", "error"), row("b", "connected"), row("c", "connected")],
      "warning",
      "1 org needs reconnect",
      true,
    ],
    [[row("a", "error"), row("b", "error")], "warning", "2 orgs need reconnect", true],
    [[row("a", "connected"), row("b", "connected")], "success", "2 orgs connected", false],
  ])("summarises %j", (connections, tone, text, link) => {
    expect(connectionSummary(connections)).toEqual({ tone, text, link });
  });

  it("does not count the demo as a real org", () => {
    expect(realOrgsConnected([row("demo", "connected"), row("a", "connected"), row("b", "error")])).toBe(1);
  });
});

describe("dashboard figures and getting started", () => {
  const now = 1_800_000_000;
  const day = 86_400;

  it("counts records over every run, and exports and finished updates of the last 30 days", () => {
    const runs = [
      { status: "success", started_at: now - 31 * day, records_modified: 5, records_inserted: 2 },
      { status: "running", started_at: now - day, records_modified: 1, records_inserted: null },
      { status: "partial", started_at: now - 30 * day, records_modified: 1000, records_inserted: 0 },
      { status: "failed", started_at: now },
    ];
    const exports = [
      { exported_at: now - 30 * day },
      { exported_at: now - 30 * day - 1 },
      { exported_at: now },
    ];
    expect(dashboardFigures(exports, runs, now)).toEqual({
      recordsUpdated: 1008,
      exports30d: 2,
      updates30d: 2,
    });
    expect(dashboardFigures([], [], now)).toEqual({ recordsUpdated: 0, exports30d: 0, updates30d: 0 });
  });

  it("marks the milestones done from the connections, the stored query flag and finished runs", () => {
    const open = milestones([row("demo", "connected")], false, [{ status: "running", started_at: now }]);
    expect(open.map((m) => m.done)).toEqual([false, false, false]);
    const done = milestones([row("a", "error")], true, [{ status: "failed", started_at: now }]);
    expect(done.map((m) => m.done)).toEqual([true, true, true]);
    expect(done.map((m) => m.link)).toEqual(["/settings", "/data", "/update"]);
  });

  it("is due only once loaded, not dismissed, not on the demo alone, and with an open milestone", () => {
    const steps = milestones([], false, []);
    expect(gettingStartedDue(true, false, [], steps)).toBe(true);
    expect(gettingStartedDue(false, false, [], steps)).toBe(false);
    expect(gettingStartedDue(true, true, [], steps)).toBe(false);
    expect(gettingStartedDue(true, false, [row("demo", "connected")], steps)).toBe(false);
    const withOrg = [row("demo", "connected"), row("a", "connected")];
    expect(gettingStartedDue(true, false, withOrg, milestones(withOrg, false, []))).toBe(true);
    const allDone = milestones(withOrg, true, [{ status: "success", started_at: now }]);
    expect(gettingStartedDue(true, false, withOrg, allDone)).toBe(false);
  });
});
