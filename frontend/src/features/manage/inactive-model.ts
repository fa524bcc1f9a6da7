// The Inactive Owners tab's rules and texts: the summary line with its owner count and opportunity
// value, and the warning for objects that could not be checked.
import type { InactiveOwnersResult } from "../../bridge/admin";
import { compact, grouped } from "./format";

export const INACTIVE_TEXTS = {
  run: "Find inactive-owner records",
  caption: "Accounts, Contacts & Opportunities owned by deactivated users.",
  before: "Find records that fell into a black hole when someone left.",
  running: "Checking owners…",
  failed: "Inactive-owner audit failed: ",
};

export function distinctOwners(r: InactiveOwnersResult): number {
  return new Set(r.groups.map((g) => g.owner_id)).size;
}

/** The summary line, and whether it is a clean one (shown with a success mark). */
export function inactiveSummary(r: InactiveOwnersResult, locale?: string): { clean: boolean; text: string } {
  if (r.total_records === 0) {
    return {
      clean: true,
      text:
        r.inactive_user_count === 0
          ? "No deactivated users in this org."
          : "No records are owned by deactivated users - nothing to reassign.",
    };
  }
  const users = `deactivated user${r.inactive_user_count === 1 ? "" : "s"}`;
  let text = [grouped(r.total_records, locale), "records owned by", distinctOwners(r), "of"]
    .concat([grouped(r.inactive_user_count, locale), users])
    .join(" ");
  const amounts = r.groups.flatMap((g) =>
    g.total_amount === null || g.total_amount === undefined ? [] : [g.total_amount],
  );
  const value = amounts.reduce((a, b) => a + b, 0);
  if (amounts.length > 0 && value > 0) text += ` · ${compact(value, locale)} in opportunity value`;
  return { clean: false, text: `${text}.` };
}

export function inactiveSkipped(r: InactiveOwnersResult): string | null {
  if (r.skipped_objects.length === 0) return null;
  return `Couldn't check: ${r.skipped_objects.join(", ")} (not accessible in this org).`;
}
