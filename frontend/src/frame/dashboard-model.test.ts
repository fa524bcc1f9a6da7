import { describe, expect, it } from "vitest";
import { connectionSummary, greeting, realOrgsConnected } from "./dashboard-model";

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
    [[row("demo", "connected")], "success", "1 org connected", false],
    [[row("a", "error"), row("b", "connected"), row("c", "connected")], "warning", "1 org needs reconnect", true],
    [[row("a", "error"), row("b", "error")], "warning", "2 orgs need reconnect", true],
    [[row("a", "connected"), row("b", "connected")], "success", "2 orgs connected", false],
  ])("summarises %j", (connections, tone, text, link) => {
    expect(connectionSummary(connections)).toEqual({ tone, text, link });
  });

  it("does not count the demo as a real org", () => {
    expect(realOrgsConnected([row("demo", "connected"), row("a", "connected"), row("b", "error")])).toBe(1);
  });
});
