import { describe, expect, it } from "vitest";
import type { OrgUser, TeamMemberState } from "../../bridge/admin";
import {
  filterUsers,
  isOverdue,
  neglectedCell,
  overdueCell,
  readRepLists,
  relativeDate,
  removeMember,
  sortedIds,
  teamRows,
  todayUtc,
  toggleMember,
  wonCell,
} from "./team-model";

// Noon local time, so whole days never straddle a change of clock.
const NOW = new Date(2026, 5, 15, 12, 0, 0).getTime();
function daysAgo(n: number): string {
  const d = new Date(2026, 5, 15 - n);
  const pad = (v: number) => String(v).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

describe("relative dates", () => {
  it("counts whole days from the date's local midnight", () => {
    // clang-format off
    const cases: [string | null, string][] = [
      [null, "never"],
      ["", "never"],
      [daysAgo(0), "today"],
      [daysAgo(-3), "today"],
      [daysAgo(1), "1d ago"],
      [daysAgo(45), "45d ago"],
      [daysAgo(59), "59d ago"],
      [daysAgo(60), "2mo ago"],
      [daysAgo(75), "2mo ago"],
      [daysAgo(364), "12mo ago"],
      [daysAgo(365), "1y ago"],
      [daysAgo(400), "1y ago"],
      [daysAgo(800), "2y ago"],
      ["not a date", "not a date"],
      ["2026-06-01T10:00:00Z", "2026-06-01T10:00:00Z"],
    ];
    // clang-format on
    for (const [iso, text] of cases) expect(relativeDate(iso, NOW), String(iso)).toBe(text);
  });

  it("marks a close date before today's UTC date as overdue", () => {
    const today = todayUtc(Date.UTC(2026, 0, 31, 23, 30));
    expect(today).toBe("2026-01-31");
    expect(isOverdue("2026-01-30", today)).toBe(true);
    expect(isOverdue("2026-01-31", today)).toBe(false);
    expect(isOverdue(null, today)).toBe(false);
  });
});

describe("rep lists", () => {
  it("reads the stored lists, and nothing or something unreadable as none", () => {
    // clang-format off
    const cases: [string | null, object][] = [
      [null, {}],
      ["not json", {}],
      ["[1,2]", {}],
      ['"text"', {}],
      [
        '{"c1":[{"id":"u1","name":"Ann","extra":1},{"id":2},"x"],"c2":"bad"}',
        { c1: [{ id: "u1", name: "Ann" }] },
      ],
    ];
    // clang-format on
    for (const [raw, lists] of cases) expect(readRepLists(raw), String(raw)).toEqual(lists);
  });

  it("adds a ticked user at the end, takes them out again, and keeps other orgs' lists", () => {
    let lists = readRepLists('{"other":[{"id":"x","name":"X"}]}');
    lists = toggleMember(lists, "c1", { id: "u2", name: "Bo" });
    lists = toggleMember(lists, "c1", { id: "u1", name: "Ann" });
    expect(lists.c1).toEqual([
      { id: "u2", name: "Bo" },
      { id: "u1", name: "Ann" },
    ]);
    expect(sortedIds(lists.c1!)).toEqual(["u1", "u2"]);
    lists = toggleMember(lists, "c1", { id: "u2", name: "Bo" });
    expect(lists.c1).toEqual([{ id: "u1", name: "Ann" }]);
    lists = removeMember(lists, "c1", "u1");
    expect(lists).toEqual({ other: [{ id: "x", name: "X" }], c1: [] });
  });
});

function state(owner_id: string, open_value: number, extra: Partial<TeamMemberState> = {}): TeamMemberState {
  return {
    owner_id,
    open_count: 1,
    open_value,
    overdue_count: 0,
    overdue_value: 0,
    won_count: 0,
    won_value: 0,
    neglected_count: 0,
    last_activity: null,
    ...extra,
  };
}

describe("the state of play", () => {
  it("sorts by open value, names members and falls back to the owner id", () => {
    const rows = teamRows(
      [state("u1", 10), state("u2", 5_000), state("gone", 20)],
      [
        { id: "u1", name: "Ann" },
        { id: "u2", name: "Bo" },
      ],
    );
    expect(rows.map((r) => r.name)).toEqual(["Bo", "gone", "Ann"]);
  });

  it("shows amber figures when there are any and a muted 0 otherwise", () => {
    const busy = state("u1", 0, {
      overdue_count: 2,
      overdue_value: 12_500,
      neglected_count: 3,
      won_count: 1,
      won_value: 1_000_000,
    });
    expect(overdueCell(busy, "en-US")).toEqual({ text: "2 · 12.5K", amber: true });
    expect(neglectedCell(busy)).toEqual({ text: "3", amber: true });
    expect(wonCell(busy, "en-US")).toEqual({ text: "1M · 1", amber: null });
    const quiet = state("u2", 0);
    for (const cell of [overdueCell(quiet), neglectedCell(quiet), wonCell(quiet)]) {
      expect(cell).toEqual({ text: "0", amber: false });
    }
  });

  it("searches users by trimmed name or title, ignoring case", () => {
    const users: OrgUser[] = [
      { id: "1", name: "Ann Lee", title: "Account Executive", email: null, is_active: true },
      { id: "2", name: "Bo Chan", title: null, email: null, is_active: true },
    ];
    expect(filterUsers(users, "  ").map((u) => u.id)).toEqual(["1", "2"]);
    expect(filterUsers(users, " EXEC ").map((u) => u.id)).toEqual(["1"]);
    expect(filterUsers(users, "chan").map((u) => u.id)).toEqual(["2"]);
    expect(filterUsers(users, "zed")).toEqual([]);
  });
});
