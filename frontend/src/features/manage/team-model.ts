// The Team tab's rules: the rep lists kept per connection (their stored form, ticking and removing), the
// pipeline rows in their order with their cells, the relative dates, the overdue test and the user search.
import type { OrgUser, TeamMemberState } from "../../bridge/admin";
import { compact } from "./format";

export const TEAMS_KEY = "quorvel.teams";

export interface TeamMember {
  id: string;
  name: string;
}

/** Connection id → the members picked there, in the order they were picked. */
export type RepLists = Record<string, TeamMember[]>;

function isMember(v: unknown): v is TeamMember {
  if (typeof v !== "object" || v === null) return false;
  const m = v as Record<string, unknown>;
  return typeof m.id === "string" && typeof m.name === "string";
}

/** The stored lists; nothing stored, unreadable JSON or another shape read as no lists. */
export function readRepLists(raw: string | null): RepLists {
  if (raw === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return {};
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
  const out: RepLists = {};
  for (const [connectionId, list] of Object.entries(parsed)) {
    if (Array.isArray(list)) out[connectionId] = list.filter(isMember).map(({ id, name }) => ({ id, name }));
  }
  return out;
}

export function membersOf(lists: RepLists, connectionId: string): TeamMember[] {
  return lists[connectionId] ?? [];
}

/** Ticking a user adds them at the end; ticking a member again takes them out. */
export function toggleMember(lists: RepLists, connectionId: string, user: TeamMember): RepLists {
  const members = membersOf(lists, connectionId);
  if (members.some((m) => m.id === user.id)) return removeMember(lists, connectionId, user.id);
  return { ...lists, [connectionId]: [...members, { id: user.id, name: user.name }] };
}

export function removeMember(lists: RepLists, connectionId: string, id: string): RepLists {
  return { ...lists, [connectionId]: membersOf(lists, connectionId).filter((m) => m.id !== id) };
}

/** The ids the state of play is asked for (and cached under): sorted as text. */
export function sortedIds(members: readonly TeamMember[]): string[] {
  return members.map((m) => m.id).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export interface TeamRow extends TeamMemberState {
  /** The member's stored name, or the owner id once the member left the list. */
  name: string;
}

export function teamRows(state: readonly TeamMemberState[], members: readonly TeamMember[]): TeamRow[] {
  const names = new Map(members.map((m) => [m.id, m.name]));
  return state
    .map((s) => ({ ...s, name: names.get(s.owner_id) ?? s.owner_id }))
    .sort((a, b) => b.open_value - a.open_value);
}

/** A cell's text, and whether it is shown in amber (true) or as a muted zero (false), or plainly (null). */
export interface Cell {
  text: string;
  amber: boolean | null;
}

export function overdueCell(r: TeamMemberState, locale?: string): Cell {
  return r.overdue_count > 0
    ? { text: `${r.overdue_count} · ${compact(r.overdue_value, locale)}`, amber: true }
    : { text: "0", amber: false };
}

export function neglectedCell(r: TeamMemberState): Cell {
  return r.neglected_count > 0
    ? { text: String(r.neglected_count), amber: true }
    : { text: "0", amber: false };
}

export function wonCell(r: TeamMemberState, locale?: string): Cell {
  return r.won_count > 0
    ? { text: `${compact(r.won_value, locale)} · ${r.won_count}`, amber: null }
    : { text: "0", amber: false };
}

const DAY_MS = 86_400_000;

/**
 * How long ago an ISO 8601 date was, from that day's local midnight: "never", "today", "1d ago", "{}d ago"
 * below 60 days, "{}mo ago" below 365, else "{}y ago". A text that is not a date is shown unchanged.
 */
export function relativeDate(iso: string | null, nowMs: number = Date.now()): string {
  if (iso === null || iso === "") return "never";
  const midnight = new Date(`${iso}T00:00:00`).getTime();
  if (Number.isNaN(midnight)) return iso;
  const days = Math.floor((nowMs - midnight) / DAY_MS);
  if (days <= 0) return "today";
  if (days === 1) return "1d ago";
  if (days < 60) return `${days}d ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`;
  return `${Math.floor(days / 365)}y ago`;
}

/** Today's date in UTC, as the org writes dates. */
export function todayUtc(nowMs: number = Date.now()): string {
  return new Date(nowMs).toISOString().slice(0, 10);
}

/** A close date before today (compared as text) marks an overdue deal. */
export function isOverdue(closeDate: string | null, today: string): boolean {
  return closeDate !== null && closeDate !== "" && closeDate < today;
}

/** The users whose name or title holds the trimmed query, ignoring case. */
export function filterUsers(users: readonly OrgUser[], query: string): OrgUser[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...users];
  return users.filter((u) => u.name.toLowerCase().includes(q) || (u.title ?? "").toLowerCase().includes(q));
}
